#include "view/listing_decoder.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace talvoren {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// The first byte at or after `from` that may begin a line end or a code, or
// `end`. Most of a listing is text between the two, so it is passed over
// sixteen bytes at a time where the processor can.
const char* nextMark(const char* from, const char* end) {
#if defined(__SSE2__)
  const __m128i carriageReturns = _mm_set1_epi8('\r');
  const __m128i ats = _mm_set1_epi8('@');
  while (end - from >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i marks =
        _mm_or_si128(_mm_cmpeq_epi8(block, carriageReturns), _mm_cmpeq_epi8(block, ats));
    const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(marks));
    if (found != 0) return from + __builtin_ctz(found);
    from += 16;
  }
#endif
  while (from < end && *from != '\r' && *from != '@') ++from;
  return from;
}

// A hexadecimal digit's value, or -1, by byte.
constexpr std::array<std::int8_t, 256> kHexValues = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int c = '0'; c <= '9'; ++c)
    values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) {
    values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
    values[static_cast<std::size_t>(c - 'A' + 'a')] = static_cast<std::int8_t>(c - 'A' + 10);
  }
  return values;
}();

int hexValue(char c) { return kHexValues[static_cast<unsigned char>(c)]; }

// The code that the `size` bytes at `at` begin with ("@" first). The colour
// codes, by far the most frequent, are read here; the screen-control codes
// are left to the listing's own reading of codes.
std::optional<DisplayCode> codeAt(const char* at, std::size_t size) {
  if (size >= 4 && at[3] == '@') {
    const int background = hexValue(at[1]);
    const int foreground = hexValue(at[2]);
    if ((background | foreground) >= 0) {
      return DisplayCode{DisplayCodeKind::kColour,
                         static_cast<std::uint8_t>(background * 16 + foreground), 4};
    }
  }
  return displayCodeAt(std::string_view(at, size));
}

// Whether a line end lies in [from, end).
bool holdsLineEnd(const char* from, const char* end) {
  for (; from + 1 < end; ++from) {
    if (from[0] == kLineEnd[0] && from[1] == kLineEnd[1]) return true;
  }
  return false;
}

}  // namespace

void ListingDecoder::feed(std::string_view bytes) {
  if (pending_.empty()) {
    decode(bytes, false);
    return;
  }
  work_.assign(pending_);
  work_.append(bytes);
  pending_.clear();
  decode(work_, false);
}

void ListingDecoder::finish() {
  work_.swap(pending_);
  pending_.clear();
  decode(work_, true);
  if (!atLineStart_ && !inRipLine_) events_.lineEnd();
  atLineStart_ = true;
  inRipLine_ = false;
}

void ListingDecoder::decode(std::string_view bytes, bool last) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    if (atLineStart_) {
      // One byte "!" may yet become the RIP start.
      if (!last && n - i < kRipLineStart.size() && bytes[i] == kRipLineStart[0]) break;
      atLineStart_ = false;
      inRipLine_ = bytes.substr(i).starts_with(kRipLineStart);
      if (inRipLine_) {
        events_.ripLine();
      } else {
        events_.lineStart();
      }
    }
    if (inRipLine_) {
      const std::size_t end = bytes.find(kLineEnd, i);
      if (end == std::string_view::npos) {
        // A carriage return at the end may begin the line end.
        i = !last && bytes[n - 1] == kLineEnd[0] ? n - 1 : n;
        break;
      }
      inRipLine_ = false;
      atLineStart_ = true;
      i = end + kLineEnd.size();
      continue;
    }
    i = lineText(bytes, i, last);
    if (!atLineStart_) break;
  }
  pending_.assign(bytes.substr(i));
}

std::size_t ListingDecoder::lineText(std::string_view bytes, std::size_t from, bool last) {
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  // A code is decided only once all of it can be seen: with the longest
  // code's length in hand (short of a carriage return that ends the piece),
  // or the line's end, or the listing's. Any "@" before this one is.
  const char* decided = end;
  if (!last) {
    const std::size_t stop = end[-1] == kLineEnd[0] ? bytes.size() - 1 : bytes.size();
    decided = begin + (stop >= kLongestCode - 1 ? stop - (kLongestCode - 1) : 0);
  }
  const char* run = begin + from;
  const char* at = run;
  const auto showRun = [&](const char* upTo) {
    if (upTo > run) events_.text(std::string_view(run, static_cast<std::size_t>(upTo - run)));
  };
  for (;;) {
    at = nextMark(at, end);
    if (at == end) {
      showRun(end);
      return bytes.size();
    }
    if (*at == kLineEnd[0]) {
      if (at + 1 == end) {
        if (last) {
          ++at;
          continue;
        }
        // The line end may be completed by the next piece.
        showRun(at);
        return static_cast<std::size_t>(at - begin);
      }
      if (at[1] != kLineEnd[1]) {
        ++at;  // a carriage return of its own is a character
        continue;
      }
      showRun(at);
      events_.lineEnd();
      at += kLineEnd.size();
      // The next line goes on here unless it is a RIP line or its first
      // bytes are yet to come; those are the caller's.
      if (end - at < static_cast<std::ptrdiff_t>(kRipLineStart.size()) ||
          (at[0] == kRipLineStart[0] && at[1] == kRipLineStart[1])) {
        atLineStart_ = true;
        return static_cast<std::size_t>(at - begin);
      }
      events_.lineStart();
      run = at;
      continue;
    }
    if (at >= decided && !holdsLineEnd(at, end)) {
      showRun(at);
      return static_cast<std::size_t>(at - begin);
    }
    showRun(at);
    if (const std::optional<DisplayCode> code = codeAt(at, static_cast<std::size_t>(end - at))) {
      events_.code(*code);
      at += code->length;
    } else {
      events_.text(std::string_view(at, 1));
      ++at;
    }
    run = at;
  }
}

}  // namespace talvoren

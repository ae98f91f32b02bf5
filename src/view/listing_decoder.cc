#include "view/listing_decoder.h"

namespace talvoren {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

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
    const std::size_t end = bytes.find(kLineEnd, i);
    if (end == std::string_view::npos) {
      // The line goes on in the next piece: a carriage return at the end
      // may begin its line end, and a code is decided only once all of it
      // can be seen.
      std::size_t stop = n;
      if (!last && bytes[n - 1] == kLineEnd[0]) stop = n - 1;
      i += inRipLine_ ? stop - i : lineText(bytes.substr(i, stop - i), last);
      break;
    }
    if (!inRipLine_) {
      lineText(bytes.substr(i, end - i), true);
      events_.lineEnd();
    }
    inRipLine_ = false;
    atLineStart_ = true;
    i = end + kLineEnd.size();
  }
  pending_.assign(bytes.substr(i));
}

std::size_t ListingDecoder::lineText(std::string_view text, bool complete) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = text.find('@', i);
    if (at == std::string_view::npos) {
      events_.text(text.substr(i));
      return text.size();
    }
    if (at > i) events_.text(text.substr(i, at - i));
    if (!complete && text.size() - at < kLongestCode) return at;
    if (const std::optional<DisplayCode> code = displayCodeAt(text.substr(at))) {
      events_.code(*code);
      i = at + code->length;
    } else {
      events_.text(text.substr(at, 1));
      i = at + 1;
    }
  }
  return text.size();
}

}  // namespace talvoren

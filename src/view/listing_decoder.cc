#include "view/listing_decoder.h"

#include <algorithm>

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
      std::size_t stop = n;
      if (!last) {
        // Keep back what may begin a line end or a code.
        if (bytes[n - 1] == kLineEnd[0]) stop = n - 1;
        const std::size_t tail = n - std::min(n - i, kLongestCode - 1);
        if (const std::size_t at = bytes.find('@', tail); at != std::string_view::npos) {
          stop = std::min(stop, at);
        }
      }
      if (!inRipLine_) lineText(bytes.substr(i, stop - i));
      i = stop;
      break;
    }
    if (!inRipLine_) {
      lineText(bytes.substr(i, end - i));
      events_.lineEnd();
    }
    inRipLine_ = false;
    atLineStart_ = true;
    i = end + kLineEnd.size();
  }
  pending_.assign(bytes.substr(i));
}

void ListingDecoder::lineText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = text.find('@', i);
    if (at == std::string_view::npos) {
      events_.text(text.substr(i));
      return;
    }
    if (at > i) events_.text(text.substr(i, at - i));
    if (const std::optional<DisplayCode> code = displayCodeAt(text.substr(at))) {
      events_.code(*code);
      i = at + code->length;
    } else {
      events_.text(text.substr(at, 1));
      i = at + 1;
    }
  }
}

}  // namespace talvoren

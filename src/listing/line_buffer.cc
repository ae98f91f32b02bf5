#include "listing/line_buffer.h"

#include <utility>

#include "services/errors.h"

namespace talvoren {

void LineBuffer::add(std::string line) {
  setSlot(next_, std::move(line));
  ++next_;
}

void LineBuffer::setSlot(int n, std::string line) {
  // The slots are a fixed array: a line beyond slot 100 is a subscript out of
  // range, as it is for a RIP template of more than 100 lines.
  if (n < 1 || n > kSlots) throw RunError{kSubscriptOutOfRange};
  slots_[static_cast<std::size_t>(n - 1)] = std::move(line);
}

void LineBuffer::flushLines(ListingFile& out) {
  for (const std::string& line : slots_) {
    if (!line.empty()) out.writeLine(line);
  }
  for (std::string& line : slots_) line.clear();
  next_ = 1;
}

}  // namespace talvoren

#include "listing/line_buffer.h"

#include "services/errors.h"

namespace talvoren {

std::string& LineBuffer::slot(int n) {
  // The slots are a fixed array: a line beyond slot 100 is a subscript out of
  // range, as it is for a RIP template of more than 100 lines.
  if (n < 1 || n > kSlots) throw RunError{kSubscriptOutOfRange};
  return slots_[static_cast<std::size_t>(n - 1)];
}

std::string& LineBuffer::nextLine() {
  std::string& line = slot(next_);
  line.clear();
  ++next_;
  return line;
}

void LineBuffer::add(std::string_view line) { nextLine().assign(line); }

void LineBuffer::setSlot(int n, std::string_view line) { slot(n).assign(line); }

void LineBuffer::flushLines(ListingFile& out) {
  for (const std::string& line : slots_) {
    if (!line.empty()) out.writeLine(line);
  }
  // clear() keeps each slot's room for the next lines.
  for (std::string& line : slots_) line.clear();
  next_ = 1;
}

}  // namespace talvoren

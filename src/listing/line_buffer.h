// The 100 output-line slots that the listing writer and the RIP template copy
// fill and flush.
#pragma once

#include <array>
#include <string>

#include "services/text_file.h"

namespace talvoren {

class LineBuffer {
 public:
  static constexpr int kSlots = 100;

  // Stores the line in the next slot; a 101st line raises RunError 9.
  void add(std::string line);
  // Stores a line in slot n (1..100).
  void setSlot(int n, std::string line);
  int nextSlot() const { return next_; }
  void setNextSlot(int n) { next_ = n; }
  // Writes the non-empty slots in order, each with CR LF, then empties all.
  void flushLines(ListingFile& out);

 private:
  std::array<std::string, kSlots> slots_;
  int next_ = 1;
};

}  // namespace talvoren

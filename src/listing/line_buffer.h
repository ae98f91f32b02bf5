// The 100 output-line slots that the listing writer and the RIP template copy
// fill and flush.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "services/listing_file.h"

namespace talvoren {

class LineBuffer {
 public:
  static constexpr int kSlots = 100;

  // The next slot, emptied, for the caller to build its line in; a 101st
  // line raises RunError 9. A slot keeps its room from one flush to the
  // next, so that building lines in place costs no allocation.
  std::string& nextLine();
  // Stores the line in the next slot; a 101st line raises RunError 9.
  void add(std::string_view line);
  // Stores a line in slot n (1..100).
  void setSlot(int n, std::string_view line);
  int nextSlot() const { return next_; }
  void setNextSlot(int n) { next_ = n; }
  // Writes the non-empty slots in order, each with CR LF, then empties all.
  void flushLines(ListingFile& out);

 private:
  std::string& slot(int n);

  std::array<std::string, kSlots> slots_;
  int next_ = 1;
};

}  // namespace talvoren

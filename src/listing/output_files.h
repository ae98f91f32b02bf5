// Writes every configured output file from the ordered store.
#pragma once

#include <functional>
#include <string>

#include "listing/entry_store.h"
#include "listing/line_buffer.h"
#include "services/run.h"

namespace talvoren {

// The name of a file area, for the headings of a by-area listing.
using AreaNameLookup = std::function<std::string(int area)>;

// What a run would do with one OUTFILE= value, found by the rules the run
// applies before a listing's first byte, without writing anything.
struct ListingPlan {
  std::string name;     // the listing's DOS name
  std::string options;  // the text after the name, blanks at both ends removed
  std::string hostPath;
  bool displayCodes = false;  // "@" codes: .BBS or .RIP stands in the line
  bool rip = false;           // the name ends in .RIP: the template goes first
  bool replacing = false;     // an existing file would be replaced
  // What would end the run at this listing; 0 when nothing would.
  int runError = 0;
  int hostError = 0;
  std::string refusal;  // why talvoren itself would refuse it
};
ListingPlan examineOutputFile(const Run& run, const std::string& spec);

// Orders the store once, then writes each output file of run.settings.
void writeOutputFiles(Run& run, EntryStore& store, LineBuffer& lines,
                      const AreaNameLookup& areaName);

}  // namespace talvoren

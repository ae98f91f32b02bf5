// Writes every configured output file from the ordered store.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "listing/entry_store.h"
#include "listing/line_buffer.h"
#include "services/run.h"

namespace talvoren {

// The name of a file area, for the headings of a by-area listing.
using AreaNameLookup = std::function<std::string(int area)>;

// The options of an OUTFILE= value, from the upper-case text after its
// name. Each is a plain test for its word anywhere in the text, so that
// order, separators and repetitions do not matter; any other word is
// ignored.
struct ListingOptions {
  bool clearScreen = false;  // /CLS: "@CLS@" before the listing
  bool pause = false;        // /PAUSE: "@PAUSE@" after it
  bool enter = false;        // /ENTER: "@ENTER@" after that
  bool totals = false;       // /TOTALS: the number of files and bytes at the end
  // /NEW=N, N from 0 to kMostNewDays: only the files of the last N days.
  std::optional<int> newDays;
  // The /NEW option as written when its N is not such a number; the listing
  // is then a full one.
  std::optional<std::string> badNewDays;
};

inline constexpr int kMostNewDays = 3650;

ListingOptions listingOptions(std::string_view optionText);

// True when a listing of `settings` picks new files or gives totals, for
// which the scan keeps each file's date and size.
bool listingsNeedEntryFacts(const RunSettings& settings);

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

// After a scan that stopped at the capacity: a note for each listing of new
// files that misses some past it, and for each with totals that count only
// the files listed.
void noteListingsPastCapacity(Run& run);

}  // namespace talvoren

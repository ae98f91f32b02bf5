// The listing itself: the boxed BBS name, the title, and every stored entry
// in store order, one line or a two-line block per file, optionally under
// file-area headings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "listing/entry_store.h"
#include "listing/output_files.h"
#include "services/listing_file.h"
#include "services/run.h"

namespace talvoren {

// The seven Wildcat! display codes of a listing: all empty for a plain text
// listing, all set for a display (.BBS) or RIP listing.
struct ListingColours {
  std::string frameCode;    // around each name-box line
  std::string boxCode;      // before the box characters
  std::string textCode;     // title, file names, descriptions
  std::string sizeCode;     // after the file name
  std::string dateCode;     // start of the second line of a two-line entry
  std::string ruleCode;     // underline, area rules, " | " separators
  std::string headingCode;  // area heading text, "DL's: "

  // Set when the output entry text (name and options) holds ".BBS" or ".RIP"
  // anywhere.
  static ListingColours forOutput(std::string_view outputEntry);
  static bool setFor(std::string_view outputEntry);
};

// The two parts of a description, as views into it.
struct DescriptionParts {
  std::string_view first;
  std::string_view second;
};

// A description of 45 characters or more is split at the last blank in
// positions 44 down to 20 (the blank dropped), else after character 44.
DescriptionParts splitDescription(std::string_view description);

// The 9-character size field as a 6-character size in thousands: its first
// five characters and "k"; "    1k" for anything below 1,000 bytes. A field
// in thousands or millions ("  12,345k", "   2,147M") gives the millions,
// right-justified: "   12M", "2,147M".
std::string kilobyteText(std::string_view sizeField);

// "File Area #" with the number (and " - " and the name when it has one),
// centred in 79 columns by leading blanks.
std::string areaHeadingText(int area, const AreaNameLookup& areaName);

// Which of the stored files a listing holds, and whether it ends with totals.
struct ListingScope {
  std::optional<int> newDays;  // only the files of the last N days
  bool totals = false;         // the number of files and their bytes at the end
  std::int64_t today = 0;      // today's day number, for newDays
  // The facts of the stored entries in store order, entry i at i - 1; without
  // them the listing holds every entry and no totals.
  const std::vector<EntryFacts>* facts = nullptr;
};

// The day number of a file that has no date ("00/00/00"): never new.
inline constexpr std::uint16_t kNoDate = 65535;

// True when a file of `dayNumber` is no more than `newDays` days before
// `today`, or later.
bool isNewFile(std::uint16_t dayNumber, int newDays, std::int64_t today);

// The title of a listing: of every free file, or of the new ones.
std::string listingTitle(std::optional<int> newDays);

// The line of a listing of new files that holds none.
std::string noNewFilesText(int newDays);

// "12,999 files, 23,456,789,012 bytes".
std::string totalsText(std::uint64_t files, std::uint64_t bytes);

// What the listings of a run have found out about their bodies so far: a
// body of a scope gone through once, with its entries read back and its
// area names looked up, is not gone through again for another listing.
class ListingOutlines {
 public:
  ListingOutlines();
  ~ListingOutlines();
  ListingOutlines(const ListingOutlines&) = delete;
  ListingOutlines& operator=(const ListingOutlines&) = delete;

  struct Kept;
  // The outline kept for a body of these new days and totals, as the body
  // has them; nullptr when none is kept yet.
  const Kept* keptFor(std::optional<int> newDays, bool totals) const;
  // `then` is called once, on the run's thread, as soon as the next listing
  // written has the outline of its body and before its lines are written:
  // bodies of its scope can then be written beside it (BodyBeside).
  void whenOutlined(std::function<void()> then);

 private:
  friend void writeListing(Run&, EntryStore&, ListingFile&, const AreaNameLookup&, std::string_view,
                           const ListingScope&, ListingOutlines*);
  std::vector<std::unique_ptr<Kept>> kept_;
  std::function<void()> outlined_;
  // The run's thread's buffers, reused from listing to listing.
  std::string bytes_;
  std::string entry_;
};

// Writes the listing for the output entry text (the whole OUTFILE= value)
// to `out`, reading elements 1 to entryCount back from the
// store. A positive store code ends the run through the ECode report. In a
// run, the listing of every output entry text with the same setFor() is the
// same bytes, for the same scope. With `outlines`, what another listing of
// the run found out about a body of the same scope is used, and what this
// one finds out is kept there.
void writeListing(Run& run, EntryStore& store, ListingFile& out, const AreaNameLookup& areaName,
                  std::string_view outputEntry, const ListingScope& scope = {},
                  ListingOutlines* outlines = nullptr);

// The body of a listing written on a thread beside the run's, from the
// outline that an earlier listing of the run keeps for the same scope: the
// same bytes as writeListing() writes for it there. It reads only the store
// and that outline, which stay until it is written.
class BodyBeside {
 public:
  // Taken on the run's thread; empty when `outlines` keeps no outline of the
  // scope yet.
  BodyBeside(const Run& run, const EntryStore& store, std::string_view outputEntry,
             const ListingScope& scope, const ListingOutlines& outlines);
  explicit operator bool() const { return kept_ != nullptr; }
  // Writes the body to `out`, on any one thread; a failure raises as the
  // listing's writes raise.
  void write(ListingFile& out) const;

 private:
  ListingColours colours_;
  bool byArea_;
  bool singleColumn_;
  ListingScope scope_;
  int entryCount_;
  int entryLength_;
  std::string bbsName_;
  const EntryStore& store_;
  const ListingOutlines::Kept* kept_ = nullptr;
};

// What writing a body from a kept outline leaves in the run's state, for a
// listing whose body was written beside the run: its entries gone through.
void noteEntriesGoneThrough(RunState& state);

// A long listing's entries are made into lines in pieces of this many, side
// by side; 0 puts back the usual size. For tests, which make the pieces
// small to meet every way one can start.
void setEntriesPerListingPiece(int entries);

}  // namespace talvoren

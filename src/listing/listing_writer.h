// The listing itself: the boxed BBS name, the title, and every stored entry
// in store order, one line or a two-line block per file, optionally under
// file-area headings.
#pragma once

#include <string>
#include <string_view>

#include "listing/entry_store.h"
#include "listing/line_buffer.h"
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

// Writes the listing for the output entry text (the whole OUTFILE= value)
// through `lines` to `out`, reading elements 1 to entryCount back from the
// store. A positive store code ends the run through the ECode report. In a
// run, the listing of every output entry text with the same setFor() is the
// same bytes.
void writeListing(Run& run, EntryStore& store, LineBuffer& lines, ListingFile& out,
                  const AreaNameLookup& areaName, std::string_view outputEntry);

}  // namespace talvoren

/*
 * Checks listings from two sides: whole runs through a ListingRun, and the parsing of option text
 * alone. A whole-run test puts OUTFILE= values into the run's settings, adds entries, a template
 * or a display where it needs them, and then calls write(). Afterwards it compares file bytes, the
 * names in the output directory, progress rows on the console and the error state. The failure
 * tests look at the directory as well as the error, since a listing is either replaced whole or
 * left as it was.
 */
#include "listing/output_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "listing/listing_test_support.h"
#include "services/errors.h"
#include "services/listing_file.h"

namespace talvoren {
namespace {

using testing::crlfLines;
using testing::doubles;
using testing::listingEntry;
using testing::ListingRun;
using testing::spaces;

// The listing of an empty store without a BBS name.
std::string emptyListing(bool codes) {
  // The title is 21 characters wide, so 29 blanks centre it on 80 columns: (80 - 21) / 2, rounded
  // down. Colour codes come after the blanks and leave their number unchanged, so one helper
  // serves both kinds of listing.
  return crlfLines({
      " ",
      spaces(29) + (codes ? "@0E@" : "") + "Listing of Free Files",
      spaces(29) + (codes ? "@0C@" : "") + doubles(21),
      " ",
  });
}

// The control lines come out in a fixed order whatever the order in the spec: /PAUSE/CLS still
// puts @CLS@ first, and /ENTER /PAUSE still ends with @ENTER@. /CLSX counts as /CLS because the
// word is looked for anywhere in the text. In the last case the file is FREE.TXT, yet .BBS among
// the options is enough to turn the colour codes on.
TEST(OutputFiles, OptionsAddControlLinesAroundTheListing) {
  const struct {
    std::string spec;
    std::string file;
    std::string expected;
  } cases[] = {
      {"C:\\OUT\\FREE.BBS", "OUT/FREE.BBS", emptyListing(true)},
      {"C:\\OUT\\FREE.BBS /PAUSE/CLS", "OUT/FREE.BBS",
       "@CLS@\r\n" + emptyListing(true) + "@PAUSE@\r\n"},
      {"C:\\OUT\\FREE.BBS /CLSX", "OUT/FREE.BBS", "@CLS@\r\n" + emptyListing(true)},
      {"C:\\OUT\\FREE.BBS /ENTER /PAUSE", "OUT/FREE.BBS",
       emptyListing(true) + "@PAUSE@\r\n@ENTER@\r\n"},
      {"C:\\OUT\\FREE.BBS /ENTER/ENTER", "OUT/FREE.BBS", emptyListing(true) + "@ENTER@\r\n"},
      {"C:\\OUT\\FREE.TXT /CLS /PAUSE /ENTER", "OUT/FREE.TXT",
       "@CLS@\r\n" + emptyListing(false) + "@PAUSE@\r\n@ENTER@\r\n"},
      {"C:\\OUT\\FREE.TXT /WAIT", "OUT/FREE.TXT", emptyListing(false)},
      // the options follow the first blank only; the name ends there
      {"C:\\OUT\\FREE.TXT /CLS.BBS", "OUT/FREE.TXT", "@CLS@\r\n" + emptyListing(true)},
  };
  for (const auto& c : cases) {
    // A new ListingRun for each case keeps the directory count below to the files of that case.
    ListingRun t;
    t.run->settings.outputFiles = {c.spec};
    t.write();
    EXPECT_EQ(t.file(c.file), c.expected) << c.spec;
    // One name in the directory means that no temporary file stayed behind and that the option
    // text did not become part of a second file name.
    EXPECT_EQ(t.outputDirectory().size(), 1u) << c.spec;
  }
}

// Both specs are carried out, which is why two progress rows show the same name. The result has
// @PAUSE@ but no @CLS@: the second listing replaces the first one whole, and neither its bytes nor
// its options are merged.
TEST(OutputFiles, TheLaterOfTwoSpecsForOneFileWins) {
  ListingRun t;
  t.run->settings.outputFiles = {"C:\\OUT\\FREE.BBS /CLS", "C:\\OUT\\FREE.BBS /PAUSE"};
  t.write();
  EXPECT_EQ(t.file("OUT/FREE.BBS"), emptyListing(true) + "@PAUSE@\r\n");
  EXPECT_EQ(t.outputDirectory(), (std::vector<std::string>{"FREE.BBS"}));
  EXPECT_EQ(t.run->console.rowText(11), spaces(32) + "C:\\OUT\\FREE.BBS");
  EXPECT_EQ(t.run->console.rowText(12), spaces(32) + "C:\\OUT\\FREE.BBS");
}

// Two separate rules meet here. FREE.RIP.TXT has .RIP somewhere in the line and so gets colour
// codes, but only a name that ends in .RIP also gets the template in front.
TEST(OutputFiles, OnlyANameEndingInRipGetsTheTemplate) {
  ListingRun t;
  t.host.drive.write("TALVOREN.RIP", "!|1K|*\r\n");
  t.run->settings.outputFiles = {"C:\\OUT\\FREE.RIP.TXT", "C:\\OUT\\FREE.RIP"};
  t.write();
  EXPECT_EQ(t.file("OUT/FREE.RIP.TXT"), emptyListing(true));
  EXPECT_EQ(t.file("OUT/FREE.RIP"), "!|1K|*\r\n" + emptyListing(true));
}

// A colour display, where a finished step (11 on 0) shows apart from one in
// progress (15 on 0, which the display shows as yellow on blue).
void useColourDisplay(ListingRun& t) {
  t.host.terminal.tty = true;
  t.host.terminal.colour = true;
  t.host.terminal.rows = 25;
  t.host.terminal.columns = 80;
}
// The high four bits of an attribute are the background and the low four the foreground: 0x1B is
// 11 on 1, 0x1E is 14 on 1.
constexpr std::uint8_t kFinished = 0x1B;    // light cyan on blue
constexpr std::uint8_t kInProgress = 0x1E;  // yellow on blue

// File i belongs on row 10 + i, so the tenth lands on row 20. The empty rows 10 and 21 show that
// the block neither starts early nor runs over.
TEST(OutputFiles, TenFilesShowTheirProgressOnRows11To20) {
  ListingRun t;
  useColourDisplay(t);
  for (int i = 1; i <= 10; ++i) {
    t.run->settings.outputFiles.push_back("C:\\OUT\\FREE" + std::to_string(i) + ".TXT");
  }
  t.write();
  EXPECT_EQ(t.run->console.rowText(10), "");
  for (int i = 1; i <= 10; ++i) {
    const std::string name = "C:\\OUT\\FREE" + std::to_string(i) + ".TXT";
    EXPECT_EQ(t.run->console.rowText(10 + i), spaces(32) + name);
    // Column 24 is where "Writing: " starts while a file is in progress, after 23 blanks; the
    // label is 9 characters long, so the name starts in column 33. A finished row has lost the
    // label, but both places must carry the finished colour.
    EXPECT_EQ(t.run->console.cell(10 + i, 24).attr, kFinished);
    EXPECT_EQ(t.run->console.cell(10 + i, 33).attr, kFinished);
    EXPECT_EQ(t.file("OUT/FREE" + std::to_string(i) + ".TXT"), emptyListing(false));
  }
  EXPECT_EQ(t.run->console.rowText(21), "");
  EXPECT_EQ(t.outputDirectory().size(), 10u);
}

// The second of three listings fails because its directory does not exist. The error must leave
// write() with the screen as it stood: row 11 finished, row 12 still in progress, row 13 empty
// because the third listing was not begun.
TEST(OutputFiles, FailureToCreateLeavesTheFileBeingWrittenOnScreen) {
  ListingRun t;
  useColourDisplay(t);
  t.run->settings.outputFiles = {"C:\\OUT\\ONE.TXT", "C:\\NOPE\\TWO.TXT", "C:\\OUT\\THREE.TXT"};
  try {
    t.write();
    // Without this line the test would pass the catch block by when write() returns normally.
    ADD_FAILURE() << "no run error";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number, kPathNotFound);
  }
  EXPECT_EQ(t.run->state.errorContext, "ERROR preparing: C:\\NOPE\\TWO.TXT");
  EXPECT_EQ(t.run->console.rowText(11), spaces(32) + "C:\\OUT\\ONE.TXT");
  EXPECT_EQ(t.run->console.rowText(12), spaces(23) + "Writing: C:\\NOPE\\TWO.TXT");
  EXPECT_EQ(t.run->console.cell(11, 33).attr, kFinished);
  EXPECT_EQ(t.run->console.cell(12, 24).attr, kInProgress);
  EXPECT_EQ(t.run->console.rowText(13), "");
  // The listings are put in place together, once all are complete: the one
  // finished before the failure is not, and leaves no temporary behind.
  EXPECT_EQ(t.outputDirectory(), std::vector<std::string>{});
  EXPECT_EQ(t.run->openListing, nullptr);
}

// A listing that fails half-way leaves the previous one as it was, and no
// temporary file behind.
TEST(OutputFiles, FailedStoreReadKeepsThePreviousListing) {
  ListingRun t(1000);
  t.host.drive.write("OUT/FREE.BBS", "THE PREVIOUS LISTING\r\n");
  // By-area headings are what make the run call the lookup, and the lookup is where this test
  // breaks the store.
  t.run->settings.byArea = true;
  t.run->settings.outputFiles = {"C:\\OUT\\FREE.BBS"};
  // Each entry has an area of its own, so area numbers keep step with element numbers and the
  // failure point can be given exactly.
  for (int i = 1; i <= 200; ++i) {
    // Appended, not "F" + ...: GCC 12 at -O3 takes that for an overlapping copy.
    std::string name = "F";
    name += std::to_string(i) + ".ZIP";
    t.put(listingEntry(i, name, "1,000", "01/01/95", "1", "x"));
  }
  // The heading of area 150 gives the store back, so element 151 cannot be
  // read, long after the first lines have gone to the file.
  bool listingOpenDuringLookup = false;
  t.lookup = [&t, &listingOpenDuringLookup](int area) {
    if (area == 150) {
      // Noted here and checked after write(), because only during the lookup can the test see that
      // the listing was open when the store went away.
      listingOpenDuringLookup = t.run->openListing != nullptr;
      t.store.release(StorePool::kConventional);
    }
    return std::string();
  };
  // A store failure ends the run with RunEnded after its report on row 22, unlike the RunError of
  // a path that cannot be created.
  EXPECT_THROW(t.write(), RunEnded);
  EXPECT_TRUE(listingOpenDuringLookup);
  EXPECT_NE(t.run->console.rowText(22).find("ECode error: 3, Element: 151"), std::string::npos)
      << t.run->console.rowText(22);
  EXPECT_EQ(t.file("OUT/FREE.BBS"), "THE PREVIOUS LISTING\r\n");
  EXPECT_EQ(t.outputDirectory(), (std::vector<std::string>{"FREE.BBS"}));
  EXPECT_EQ(t.run->openListing, nullptr);
}

// The store is ordered once before the first listing is begun. Releasing it beforehand makes that
// step fail, so the output directory must stay empty.
TEST(OutputFiles, FailedSortCreatesNoFile) {
  ListingRun t;
  t.run->settings.outputFiles = {"C:\\OUT\\FREE.BBS"};
  t.put(listingEntry(1, "A.ZIP", "1,000", "01/01/95", "1", "x"));
  t.store.release(StorePool::kConventional);
  // Set by hand so that a change would show: the context becomes "ERROR preparing: ..." only once
  // a listing is being prepared, and a failed sort comes before that.
  t.run->state.errorContext = "Error writing output file - check TALVOREN.CFG";
  EXPECT_THROW(t.write(), RunEnded);
  EXPECT_NE(t.run->console.rowText(22).find("ECode error: 3, Element:"), std::string::npos)
      << t.run->console.rowText(22);
  EXPECT_EQ(t.run->state.errorContext, "Error writing output file - check TALVOREN.CFG");
  EXPECT_TRUE(t.outputDirectory().empty());
}

}  // namespace
}  // namespace talvoren

namespace talvoren {
namespace {

// A /NEW value is accepted from 0 to 3650, leading zeros included, so 007 gives 7. Anything else
// is kept as written up to the next slash: /NEW=X/CLS yields "/NEW=X" and still clears the screen.
// The twenty-digit number must end up there too, not wrap round to some valid count. /NEWS is
// passed over without hiding a real /NEW=5 after it.
TEST(ListingOptions, EachWordOfTheOptionText) {
  const struct {
    std::string text;
    bool clearScreen, pause, enter, totals;
    std::optional<int> newDays;
    std::optional<std::string> bad;
  } cases[] = {
      {"", false, false, false, false, std::nullopt, std::nullopt},
      {" /CLS/PAUSE /ENTER", true, true, true, false, std::nullopt, std::nullopt},
      {" /TOTALS", false, false, false, true, std::nullopt, std::nullopt},
      {" /NEW=10", false, false, false, false, 10, std::nullopt},
      {" /NEW=0/TOTALS", false, false, false, true, 0, std::nullopt},
      {" /PAUSE/NEW=3650 /CLS", true, true, false, false, 3650, std::nullopt},
      {" /NEW=007", false, false, false, false, 7, std::nullopt},
      // Words that were never options stay ignored.
      {" /NEWS /TOTAL", false, false, false, false, std::nullopt, std::nullopt},
      {" /NEWS/NEW=5", false, false, false, false, 5, std::nullopt},
      // A slip: the words as written, and no days.
      {" /NEW=", false, false, false, false, std::nullopt, "/NEW="},
      {" /NEW", false, false, false, false, std::nullopt, "/NEW"},
      {" /NEW/PAUSE", false, true, false, false, std::nullopt, "/NEW"},
      {" /NEW=-1", false, false, false, false, std::nullopt, "/NEW=-1"},
      {" /NEW=X/CLS", true, false, false, false, std::nullopt, "/NEW=X"},
      {" /NEW=3651", false, false, false, false, std::nullopt, "/NEW=3651"},
      {" /NEW=99999999999999999999", false, false, false, false, std::nullopt,
       "/NEW=99999999999999999999"},
      {" /NEW=1.5", false, false, false, false, std::nullopt, "/NEW=1.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ListingOptions options = listingOptions(c.text);
    EXPECT_EQ(options.clearScreen, c.clearScreen);
    EXPECT_EQ(options.pause, c.pause);
    EXPECT_EQ(options.enter, c.enter);
    EXPECT_EQ(options.totals, c.totals);
    // Compared as optionals, so /NEW=0, which holds 0, stays distinct from a text without the
    // option.
    EXPECT_EQ(options.newDays, c.newDays);
    EXPECT_EQ(options.badNewDays, c.bad);
  }
}

// The list of specs grows step by step, and the answer turns true as soon as one of them needs
// dates or sizes.
TEST(ListingOptions, OnlyNewFilesAndTotalsNeedTheFilesFacts) {
  RunSettings settings;
  settings.outputFiles = {"C:\\OUT\\FREE.TXT", "C:\\OUT\\FREE.BBS /CLS /NEWS"};
  EXPECT_FALSE(listingsNeedEntryFacts(settings));
  settings.outputFiles.push_back("C:\\OUT\\NEW.TXT /NEW=X");
  EXPECT_FALSE(listingsNeedEntryFacts(settings)) << "a slip is a full listing";
  settings.outputFiles.push_back("C:\\OUT\\SUM.TXT /TOTALS");
  EXPECT_TRUE(listingsNeedEntryFacts(settings));
  // Replaces the /TOTALS spec, so that /NEW=1 alone has to give the answer.
  settings.outputFiles.back() = "C:\\OUT\\NEW.TXT /NEW=1";
  EXPECT_TRUE(listingsNeedEntryFacts(settings));
}

}  // namespace
}  // namespace talvoren

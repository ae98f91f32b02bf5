#include "listing/output_files.h"

#include <gtest/gtest.h>

#include <cstdint>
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
  return crlfLines({
      " ",
      spaces(29) + (codes ? "@0E@" : "") + "Listing of Free Files",
      spaces(29) + (codes ? "@0C@" : "") + doubles(21),
      " ",
  });
}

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
    ListingRun t;
    t.run->settings.outputFiles = {c.spec};
    t.write();
    EXPECT_EQ(t.file(c.file), c.expected) << c.spec;
    EXPECT_EQ(t.outputDirectory().size(), 1u) << c.spec;
  }
}

TEST(OutputFiles, TheLaterOfTwoSpecsForOneFileWins) {
  ListingRun t;
  t.run->settings.outputFiles = {"C:\\OUT\\FREE.BBS /CLS", "C:\\OUT\\FREE.BBS /PAUSE"};
  t.write();
  EXPECT_EQ(t.file("OUT/FREE.BBS"), emptyListing(true) + "@PAUSE@\r\n");
  EXPECT_EQ(t.outputDirectory(), (std::vector<std::string>{"FREE.BBS"}));
  EXPECT_EQ(t.run->console.rowText(11), spaces(32) + "C:\\OUT\\FREE.BBS");
  EXPECT_EQ(t.run->console.rowText(12), spaces(32) + "C:\\OUT\\FREE.BBS");
}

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
constexpr std::uint8_t kFinished = 0x1B;    // light cyan on blue
constexpr std::uint8_t kInProgress = 0x1E;  // yellow on blue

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
    EXPECT_EQ(t.run->console.cell(10 + i, 24).attr, kFinished);
    EXPECT_EQ(t.run->console.cell(10 + i, 33).attr, kFinished);
    EXPECT_EQ(t.file("OUT/FREE" + std::to_string(i) + ".TXT"), emptyListing(false));
  }
  EXPECT_EQ(t.run->console.rowText(21), "");
  EXPECT_EQ(t.outputDirectory().size(), 10u);
}

TEST(OutputFiles, FailureToCreateLeavesTheFileBeingWrittenOnScreen) {
  ListingRun t;
  useColourDisplay(t);
  t.run->settings.outputFiles = {"C:\\OUT\\ONE.TXT", "C:\\NOPE\\TWO.TXT", "C:\\OUT\\THREE.TXT"};
  try {
    t.write();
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
  t.run->settings.byArea = true;
  t.run->settings.outputFiles = {"C:\\OUT\\FREE.BBS"};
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
      listingOpenDuringLookup = t.run->openListing != nullptr;
      t.store.release(StorePool::kConventional);
    }
    return std::string();
  };
  EXPECT_THROW(t.write(), RunEnded);
  EXPECT_TRUE(listingOpenDuringLookup);
  EXPECT_NE(t.run->console.rowText(22).find("ECode error: 3, Element: 151"), std::string::npos)
      << t.run->console.rowText(22);
  EXPECT_EQ(t.file("OUT/FREE.BBS"), "THE PREVIOUS LISTING\r\n");
  EXPECT_EQ(t.outputDirectory(), (std::vector<std::string>{"FREE.BBS"}));
  EXPECT_EQ(t.run->openListing, nullptr);
}

TEST(OutputFiles, FailedSortCreatesNoFile) {
  ListingRun t;
  t.run->settings.outputFiles = {"C:\\OUT\\FREE.BBS"};
  t.put(listingEntry(1, "A.ZIP", "1,000", "01/01/95", "1", "x"));
  t.store.release(StorePool::kConventional);
  t.run->state.errorContext = "Error writing output file - check TALVOREN.CFG";
  EXPECT_THROW(t.write(), RunEnded);
  EXPECT_NE(t.run->console.rowText(22).find("ECode error: 3, Element:"), std::string::npos)
      << t.run->console.rowText(22);
  EXPECT_EQ(t.run->state.errorContext, "Error writing output file - check TALVOREN.CFG");
  EXPECT_TRUE(t.outputDirectory().empty());
}

}  // namespace
}  // namespace talvoren

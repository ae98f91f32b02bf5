/*
 * Checks the RIP template at two levels: the line cutter on raw bytes, and whole runs that put the
 * template before a .RIP listing. The run tests mostly write a .BBS listing beside the .RIP one
 * and expect the .RIP file to be the template lines followed by exactly those bytes, so they do
 * not depend on the listing's layout. The failure tests place an earlier FREE.RIP first and
 * require it to survive, which holds because the template is read in full before any of it is
 * written.
 */
#include "listing/rip_template.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "listing/listing_test_support.h"
#include "listing/rip_template_test_support.h"
#include "services/errors.h"

namespace talvoren {
namespace {

using testing::ripTemplateLines;

using Lines = std::vector<std::string>;

// The carriage return cases follow the cutter's flags. In "one\n\r\rtwo" the line feed is kept, so
// the first carriage return is kept as well and clears that state; the second one ends the line
// "one\n\r", and finish() delivers "two".
TEST(RipTemplateLines, ReadAsASequentialTextFile) {
  struct Case {
    std::string bytes;
    Lines lines;
  };
  using namespace std::string_literals;
  // The s suffix on the case with zero bytes matters: a plain literal would end at its first zero
  // byte when turned into a string.
  const Case cases[] = {
      {"", {}},
      {"!|1K|*\r\n!|c0F\r\n", {"!|1K|*", "!|c0F"}},
      {"one\r\ntwo", {"one", "two"}},                      // last line without an end
      {"one\rtwo\r", {"one", "two"}},                      // carriage return alone
      {"one\r\n\r\n\r\ntwo\r\n", {"one", "", "", "two"}},  // empty lines are lines
      {"one\ntwo\nthree\n", {"one\ntwo\nthree\n"}},        // line feeds alone: one line
      {"one\n\rtwo\r\n", {"one\n\rtwo"}},                  // CR after a kept LF stays
      {"one\n\r\rtwo", {"one\n\r", "two"}},                // ...but the next CR ends it
      {"one\r\n\ntwo\r\n", {"one", "\ntwo"}},              // only one LF is dropped
      {"o\0ne\r\n\0\0\r\n"s, {"one", ""}},                 // zero bytes dropped
      {"one\r\ntwo\x1Athree\r\n", {"one", "two"}},         // byte 26 ends the file
      {"\x1A\r\nmore\r\n", {}},
      {"one\r\n\x1A", {"one"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ripTemplateLines(c.bytes), c.lines) << ::testing::PrintToString(c.bytes);
    // Read byte by byte, as a chunk may end anywhere.
    RipTemplateLineCutter cutter;
    Lines lines;
    // One cutter takes every byte in a call of its own, so its state must last between calls: a
    // line feed at the start of one chunk is dropped because the chunk before ended in a carriage
    // return.
    for (const char byte : c.bytes) cutter.feed(std::string_view(&byte, 1), lines);
    // Needed for a line still open at the end. The text with line feeds alone has no carriage
    // return, so its single line comes out only here.
    cutter.finish(lines);
    EXPECT_EQ(lines, c.lines) << ::testing::PrintToString(c.bytes);
  }
}

using testing::listingEntry;
using testing::ListingRun;

void storeTwoEntries(ListingRun& t) {
  t.run->bbs.bbsName = "Harbour Light BBS";
  t.storeEntries({
      listingEntry(1, "B.ZIP", "2,000", "01/01/95", "1", "Bee"),
      listingEntry(1, "A.ZIP", "1,000", "01/01/95", "1", "Ay"),
  });
}

// Template lines "L001" to "L<count>", each with CR LF.
std::string numberedTemplate(int count) {
  std::string bytes;
  for (int i = 1; i <= count; ++i) {
    // Room to spare: "L101" with CR, LF and the closing zero takes 7 of the 16 bytes.
    char line[16];
    std::snprintf(line, sizeof line, "L%03d\r\n", i);
    bytes += line;
  }
  return bytes;
}

// A missing template is no error. The two specs differ only in the extension, so the files must be
// equal byte for byte.
TEST(RipOutput, WithoutATemplateARipFileIsTheDisplayFile) {
  ListingRun t;
  storeTwoEntries(t);
  t.run->settings.outputFiles = {"C:\\OUT\\FREE.RIP /CLS /PAUSE", "C:\\OUT\\FREE.BBS /CLS /PAUSE"};
  t.write();
  EXPECT_EQ(t.file("OUT/FREE.RIP"), t.file("OUT/FREE.BBS"));
  // Guards against two files that are equal only because both are empty.
  EXPECT_EQ(t.file("OUT/FREE.RIP").substr(0, 7), "@CLS@\r\n");
}

TEST(RipOutput, TemplateLinesComeFirstInEveryRipFile) {
  ListingRun t;
  storeTwoEntries(t);
  using namespace std::string_literals;
  t.host.drive.write("TALVOREN.RIP",
                     "!|1K|*\r\n"
                     "\r\n"          // empty: not copied
                     "one\ntwo\r\n"  // a line feed alone stays in the line
                     "A\0B\r\n"s     // zero bytes dropped
                     "last"          // no line end before the byte 26
                     "\x1A\r\nafter the end\r\n");
  t.run->settings.outputFiles = {"C:\\OUT\\FREE.RIP /CLS", "C:\\OUT\\FREE.BBS /CLS",
                                 "C:\\OUT\\MORE.RIP /CLS"};
  t.write();
  // The .BBS listing begins with @CLS@, so this also fixes the order: template first, then the
  // clear-screen line. The second .RIP file must get the full template again.
  const std::string expected = "!|1K|*\r\none\ntwo\r\nAB\r\nlast\r\n" + t.file("OUT/FREE.BBS");
  EXPECT_EQ(t.file("OUT/FREE.RIP"), expected);
  EXPECT_EQ(t.file("OUT/MORE.RIP"), expected);
}

// The line buffer has 100 slots. A blank 101st line would not be copied to the listing, but it
// still needs a slot, so it fails like any other.
TEST(RipOutput, TemplateOf100LinesFitsAndOf101Fails) {
  {
    ListingRun t;
    storeTwoEntries(t);
    t.host.drive.write("TALVOREN.RIP", numberedTemplate(100));
    t.run->settings.outputFiles = {"C:\\OUT\\FREE.RIP", "C:\\OUT\\FREE.BBS"};
    t.write();
    EXPECT_EQ(t.file("OUT/FREE.RIP"), numberedTemplate(100) + t.file("OUT/FREE.BBS"));
  }
  // The 101st line counts even when it is empty.
  for (const std::string& tooLong : {numberedTemplate(101), numberedTemplate(100) + "\r\n"}) {
    ListingRun t;
    storeTwoEntries(t);
    t.host.drive.write("OUT/FREE.RIP", "THE PREVIOUS LISTING\r\n");
    t.host.drive.write("TALVOREN.RIP", tooLong);
    t.run->settings.outputFiles = {"C:\\OUT\\FREE.RIP"};
    try {
      t.write();
      ADD_FAILURE() << "no run error";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number, kSubscriptOutOfRange);
    }
    // The context names the listing being prepared, although the template is what did not fit.
    EXPECT_EQ(t.run->state.errorContext, "ERROR preparing: C:\\OUT\\FREE.RIP");
    EXPECT_EQ(t.file("OUT/FREE.RIP"), "THE PREVIOUS LISTING\r\n");
    EXPECT_EQ(t.outputDirectory(), (std::vector<std::string>{"FREE.RIP"}));
    EXPECT_EQ(t.run->openListing, nullptr);
  }
}

// A template line longer than 64 KiB does not fit a line of text: the
// template is not read further and the previous listing stays.
TEST(RipOutput, AnOverlongTemplateLineFails) {
  // The limit is 65,536 bytes. A line of just that length passes because the carriage return ends
  // it before the length is tested; one more x finds the line full and raises the error.
  constexpr std::size_t kMax = RipTemplateLineCutter::kMaxLineBytes;
  for (const std::size_t length : {kMax, kMax + 1}) {
    ListingRun t;
    storeTwoEntries(t);
    t.host.drive.write("OUT/FREE.RIP", "THE PREVIOUS LISTING\r\n");
    t.host.drive.write("TALVOREN.RIP", "!|1K\r\n" + std::string(length, 'x') + "\r\n");
    t.run->settings.outputFiles = {"C:\\OUT\\FREE.RIP", "C:\\OUT\\FREE.BBS"};
    try {
      t.write();
      // Each branch checks the length that led to it, so a run that succeeds or fails at the wrong
      // length is caught without a separate failure call.
      EXPECT_EQ(length, kMax);
      EXPECT_EQ(t.file("OUT/FREE.RIP"),
                "!|1K\r\n" + std::string(length, 'x') + "\r\n" + t.file("OUT/FREE.BBS"));
    } catch (const RunError& error) {
      EXPECT_EQ(length, kMax + 1);
      EXPECT_EQ(error.number, kOutOfStringSpace);
      EXPECT_EQ(t.file("OUT/FREE.RIP"), "THE PREVIOUS LISTING\r\n");
    }
  }
}

TEST(RipOutput, UnreadableTemplateFailsAndKeepsThePreviousListing) {
  ListingRun t;
  // A directory under the template's name is found but cannot be read as a file. That must count
  // as an error, not as a missing template, which would let the listing go ahead without one.
  std::filesystem::create_directories(t.host.drive.path() / "TALVOREN.RIP");
  t.host.drive.write("OUT/FREE.RIP", "THE PREVIOUS LISTING\r\n");
  t.run->settings.outputFiles = {"C:\\OUT\\FREE.RIP"};
  try {
    t.write();
    ADD_FAILURE() << "no run error";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number, kPathFileAccessError);
  }
  EXPECT_EQ(t.file("OUT/FREE.RIP"), "THE PREVIOUS LISTING\r\n");
  EXPECT_EQ(t.outputDirectory(), (std::vector<std::string>{"FREE.RIP"}));
}

TEST(RipOutput, TemplateIsLookedForInTheCurrentDirectoryOnly) {
  ListingRun t;
  t.host.drive.write("TALVOREN.RIP", "!|1K|*\r\n");
  t.host.chdir("BBS");
  // The run is built again after the change of directory, so that it starts in BBS while the
  // template stays in the directory above.
  t.run = t.host.makeRun();
  t.run->settings.outputFiles = {"C:\\OUT\\FREE.RIP", "C:\\OUT\\FREE.BBS"};
  t.write();
  // No entries are needed: had the template been found, its line would make the two files differ.
  EXPECT_EQ(t.file("OUT/FREE.RIP"), t.file("OUT/FREE.BBS"));
}

}  // namespace
}  // namespace talvoren

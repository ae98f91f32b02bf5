/*
 * Checks the listing writer at two levels: its text helpers called directly with chosen strings,
 * and whole listings written through a ListingRun and read back as bytes. A listing test sets the
 * run's settings and output entries, stores its entries, calls write() and then compares files, so
 * whatever the listing depends on must be in place before write(). linesOf() and afterTitle() turn
 * the bytes into lines, with or without the name box and title, while withoutCodes() lets a
 * display listing be held against its plain twin. Expected lines are mostly spelled out or built
 * by hand from the column widths, so a change of one blank in the layout shows up here. The last
 * test compares listings with each other, not with fixed text, while it varies the global piece
 * size.
 */
#include "listing/listing_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "listing/listing_test_support.h"

namespace talvoren {
namespace {

// A text of `length` characters: letters, with blanks at the given 1-based
// positions.
std::string textWithBlanks(std::size_t length, std::vector<std::size_t> blanks) {
  // The letters repeat with period 26, so a cut one character off gives different text and fails
  // the comparison. Positions count from 1 to match the rule of splitDescription(); each must lie
  // between 1 and `length`, because p - 1 is used as an index unchecked.
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
  for (std::size_t p : blanks) text[p - 1] = ' ';
  return text;
}

// The lengths and blank positions sit on both sides of each limit: 44 against 45 characters, and a
// blank at 20 against one at 19. A blank at position p leaves p - 1 characters in the first part
// and starts the second at index p, which is why the expected pairs are substr(0, 43) with
// substr(44), and substr(0, 19) with substr(20).
TEST(SplitDescription, BreaksAtTheLastBlankFrom44DownTo20) {
  struct Case {
    std::string description;
    std::string first;
    std::string second;
  };
  // Blank 30 would be a valid break, so this text shows that the length is tested before a blank
  // is looked for.
  const std::string t44 = textWithBlanks(44, {10, 30});
  const std::string t45at44 = textWithBlanks(45, {10, 44});
  const std::string t60at20 = textWithBlanks(60, {20, 45, 50});
  const std::string t60at19 = textWithBlanks(60, {19, 45});
  // Four blanks, three of them in range: 25, 38 and 44. The search runs downwards, so 44 is taken
  // and 52 is never considered; the parts are 43 and 26 characters long.
  const std::string t70 = textWithBlanks(70, {25, 38, 44, 52});
  // 11 characters and 64 blanks make 75. The blank at 44 is dropped and the other 31 after the
  // first part remain as the second part, so trailing blanks are kept and not trimmed.
  const std::string padded = std::string("A short one") + std::string(64, ' ');
  const Case cases[] = {
      {"", "", ""},
      {t44, t44, ""},                                        // 44: never split
      {t45at44, t45at44.substr(0, 43), t45at44.substr(44)},  // blank at 44 dropped
      {t60at20, t60at20.substr(0, 19), t60at20.substr(20)},  // lowest break position
      {t60at19, t60at19.substr(0, 44), t60at19.substr(44)},  // none in 20..44: after 44
      {t70, t70.substr(0, 43), t70.substr(44)},              // last blank wins
      {padded, padded.substr(0, 43), std::string(31, ' ')},  // read-back blanks
  };
  for (const Case& c : cases) {
    // The parts are views into c.description, which outlives them here; passing a temporary string
    // would leave them dangling before the comparison.
    const DescriptionParts parts = splitDescription(c.description);
    EXPECT_EQ(parts.first, c.first) << '"' << c.description << '"';
    EXPECT_EQ(parts.second, c.second) << '"' << c.description << '"';
  }
}

TEST(KilobyteText, ThousandsFromTheSizeFieldAndOneForSmallFiles) {
  // The fields are exactly 9 characters, right-justified, because the result is cut by position
  // and not by reading a number. In "   10,500" the first five characters are "   10", giving "
  // 10k". Thousands are cut and not rounded: 1,999 stays 1k. Below 1,000 the first five characters
  // would be blank, hence the fixed "    1k", which an empty file gets too.
  const std::pair<const char*, const char*> cases[] = {
      {"        0", "    1k"}, {"      999", "    1k"}, {"    1,000", "    1k"},
      {"    1,999", "    1k"}, {"    2,000", "    2k"}, {"   10,500", "   10k"},
      {"  123,456", "  123k"}, {"1,234,567", "1,234k"}, {"9,999,999", "9,999k"},
  };
  for (const auto& [size, expected] : cases) EXPECT_EQ(kilobyteText(size), expected) << size;
}

// Fields of 10,000,000 bytes and more, in thousands or millions, give the
// millions: 10,000,000, 12,345,678, 999,999,999, 1,000,000,000 and
// 2,147,483,647 bytes.
TEST(KilobyteText, MillionsFromFieldsInThousandsOrMillions) {
  // The final letter decides how the field is read. "  12,345k" is already in thousands, so the
  // part before its comma is the millions, 12, while "   2,147M" is in millions and keeps all its
  // digits. The result stays 6 characters wide in both cases, so the columns of a one-line listing
  // do not move.
  const std::pair<const char*, const char*> cases[] = {
      {"  10,000k", "   10M"}, {"  12,345k", "   12M"}, {" 999,999k", "  999M"},
      {"   1,000M", "1,000M"}, {"   2,147M", "2,147M"},
  };
  for (const auto& [size, expected] : cases) EXPECT_EQ(kilobyteText(size), expected) << size;
}

// The indent is half of what 79 columns leave over, rounded down: "File Area # 5 - Games" has 21
// characters, so (79 - 21) / 2 = 29 blanks, and without the name 13 characters give 33.
TEST(AreaHeadingText, NumberWithSignBlankAndNameCentredIn79) {
  std::vector<int> asked;
  std::string name;
  // The lookup holds `name` by reference, so assigning to it below changes the answer of the next
  // call without building a new lookup.
  const AreaNameLookup lookup = [&](int area) {
    asked.push_back(area);
    return name;
  };
  name = "Games";
  EXPECT_EQ(areaHeadingText(5, lookup), std::string(29, ' ') + "File Area # 5 - Games");
  name = "";
  EXPECT_EQ(areaHeadingText(5, lookup), std::string(33, ' ') + "File Area # 5");
  EXPECT_EQ(areaHeadingText(32760, lookup), std::string(31, ' ') + "File Area # 32760");
  // One lookup per heading, made even when the answer is an empty name. The calls further down
  // also add to `asked`, so this check has to stay ahead of them.
  EXPECT_EQ(asked, (std::vector<int>{5, 5, 32760}));

  // "File Area # 1 - " is 16 characters; the name fills the rest.
  name = std::string(61, 'N');  // 77 in all: one blank in front
  // 77 characters leave 2 columns and so 1 blank; the 78 of the next case leave 1, which halves to
  // 0. At 86 characters the difference is negative and must not become a huge blank count.
  EXPECT_EQ(areaHeadingText(1, lookup), " File Area # 1 - " + name);
  name = std::string(62, 'N');  // 78: none
  EXPECT_EQ(areaHeadingText(1, lookup), "File Area # 1 - " + name);
  name = std::string(70, 'N');  // longer than the line: none, nothing cut
  EXPECT_EQ(areaHeadingText(1, lookup), "File Area # 1 - " + name);
}

TEST(ListingColours, SetWhenTheWholeOutputEntryNamesBbsOrRip) {
  const std::pair<const char*, bool> cases[] = {
      {"C:\\OUT\\FREE.BBS", true},        {"C:\\OUT\\FREE.RIP /CLS", true},
      {"C:\\OUT\\FREE.TXT", false},       {"C:\\OUT\\FREE.RIP.TXT", true},
      {"C:\\OUT\\FREE.TXT /X.BBS", true},  // the options count too
      {"C:\\OUT.BBS\\FREE.LST", true},    {"C:\\OUT\\FREE.BB", false},
  };
  for (const auto& [spec, set] : cases) {
    const ListingColours c = ListingColours::forOutput(spec);
    if (set) {
      // Joining the seven codes in field order checks them all at once: a code that is missing, or
      // swapped with another, changes the string. In the other branch the joined text is empty
      // only if all seven fields are.
      EXPECT_EQ(c.frameCode + c.boxCode + c.textCode + c.sizeCode + c.dateCode + c.ruleCode +
                    c.headingCode,
                "@07@@1F@@0E@@0A@@0B@@0C@@0F@")
          << spec;
    } else {
      EXPECT_EQ(c.frameCode + c.boxCode + c.textCode + c.sizeCode + c.dateCode + c.ruleCode +
                    c.headingCode,
                "")
          << spec;
    }
  }
}

using testing::crlfLines;
using testing::doubles;
using testing::listingEntry;
using testing::ListingRun;
using testing::spaces;
using testing::withoutCodes;

// The lines of a listing file, without their carriage return and line feed.
std::vector<std::string> linesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // `start` moves past each line end found, so after the loop it equals the size exactly when the
  // file ends with a carriage return and line feed. Anything after the last line end is left out
  // of the result and reported by the check below; an empty file gives no lines and passes.
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(bytes.substr(start, end - start));
  }
  EXPECT_EQ(start, bytes.size()) << "bytes after the last line end";
  return lines;
}

// Lines from the first after the title block (blank, title, underline, blank).
std::vector<std::string> afterTitle(const std::string& bytes) {
  std::vector<std::string> lines = linesOf(bytes);
  // `i` stands on the blank line before the title, so the body begins at i + 4. The bound i + 3 <
  // size keeps that at or before the end, and a listing without entries gives an empty result. The
  // search looks inside the line, so a leading colour code does no harm, but the titles of
  // new-file listings do not match.
  for (std::size_t i = 0; i + 3 < lines.size(); ++i) {
    if (lines[i + 1].find("Listing of Free Files") != std::string::npos) {
      return {lines.begin() + static_cast<std::ptrdiff_t>(i + 4), lines.end()};
    }
  }
  ADD_FAILURE() << "no title";
  return {};
}

// The box with the BBS's name and the title, as a display file begins when
// the BBS is "Harbour Light BBS".
std::string harbourLightHeader() {
  // The name has 17 characters and a blank on either side, which makes the 19 double lines. The
  // title has 21 characters and so an indent of (79 - 21) / 2 = 29. In the string literals a "\x"
  // escape takes in all hex digits that follow; here an '@', a blank or the end of the literal
  // stops it.
  return crlfLines({
      "@07@" + spaces(30) + "@1F@\xC9" + doubles(19) + "\xBB@07@",
      "@07@" + spaces(30) + "@1F@\xBA Harbour Light BBS \xBA@07@",
      "@07@" + spaces(30) + "@1F@\xC8" + doubles(19) + "\xBC@07@",
      " ",
      spaces(29) + "@0E@Listing of Free Files",
      spaces(29) + "@0C@" + doubles(21),
      " ",
  });
}

TEST(Listing, DisplayFileByAreaInTheTwoLineFormAndTheSameAsPlainText) {
  ListingRun t;
  t.run->bbs.bbsName = "Harbour Light BBS";
  t.run->settings.byArea = true;
  t.run->settings.outputFiles = {"C:\\OUT\\FREE.BBS", "C:\\OUT\\FREE.TXT"};
  t.areaNames = {{1, "Utilities"}};  // area 2 has no name
  // The entries go in with their areas and names out of order; the expected text has area 1 first,
  // then area 2 with BETA before ZED.
  t.storeEntries({
      listingEntry(2, "ZED.ZIP", "10,500", "03/15/94", "12", "Zed the game"),
      listingEntry(1, "ALPHA.ARJ", "1,000", "01/02/93", "0", "Alpha tools"),
      listingEntry(2, "BETA.LZH", "999", "11/30/92", "1,024", "Beta archiver 2"),
  });
  t.write();

  // Every description is read back as long as the longest one (15).
  const std::string expected =
      harbourLightHeader() + crlfLines({
                                 "@0C@" + doubles(79),
                                 "@0F@" + spaces(27) + "File Area # 1 - Utilities",
                                 "@0C@" + doubles(79),
                                 "@0E@ALPHA.ARJ   @0A@ Size:     1,000@0C@ | @0E@Alpha tools    ",
                                 "@0B@Date: 01/02/93  @0F@DL's:      0@0C@ | @0E@",
                                 " ",
                                 "@0C@" + doubles(79),
                                 "@0F@" + spaces(33) + "File Area # 2",
                                 "@0C@" + doubles(79),
                                 "@0E@BETA.LZH    @0A@ Size:       999@0C@ | @0E@Beta archiver 2",
                                 "@0B@Date: 11/30/92  @0F@DL's:  1,024@0C@ | @0E@",
                                 " ",
                                 "@0E@ZED.ZIP     @0A@ Size:    10,500@0C@ | @0E@Zed the game   ",
                                 "@0B@Date: 03/15/94  @0F@DL's:     12@0C@ | @0E@",
                                 " ",
                             });
  EXPECT_EQ(t.file("OUT/FREE.BBS"), expected);

  const std::string plain = t.file("OUT/FREE.TXT");
  // Plain and display listings may differ in nothing but the codes. The entries themselves contain
  // no '@', so the next check proves that no code got into the plain file.
  EXPECT_EQ(plain, withoutCodes(expected));
  EXPECT_EQ(plain.find('@'), std::string::npos);
}

// Area headings are switched on, yet none may appear: a heading comes with the first entry of an
// area, and there is none. Nor is there a line saying that the listing is empty.
TEST(Listing, EmptyStoreGivesTheBoxAndTitleOnly) {
  ListingRun t;
  t.run->bbs.bbsName = "Harbour Light BBS";
  t.run->settings.byArea = true;
  t.run->settings.outputFiles = {"C:\\OUT\\FREE.BBS"};
  t.write();
  EXPECT_EQ(t.file("OUT/FREE.BBS"), harbourLightHeader());
}

TEST(Listing, WithoutABbsNameTheListingStartsWithABlankLine) {
  ListingRun t;
  t.run->settings.outputFiles = {"C:\\OUT\\FREE.TXT"};
  t.storeEntries({listingEntry(1, "A.ZIP", "5,000", "01/01/95", "3", "An archive")});
  t.write();
  // Without a name the three box lines go, but the blank line that otherwise parts the box from
  // the title stays. The single description is also the longest one, so it gets no padding.
  EXPECT_EQ(t.file("OUT/FREE.TXT"), crlfLines({
                                        " ",
                                        spaces(29) + "Listing of Free Files",
                                        spaces(29) + doubles(21),
                                        " ",
                                        "A.ZIP        Size:     5,000 | An archive",
                                        "Date: 01/01/95  DL's:      3 | ",
                                        " ",
                                    }));
}

// The indents fit (80 - w) / 2 rounded down, where w is the name plus its two inner blanks: 30 + 2
// = 32 gives 24, and 1 + 2 = 3 gives 38. The corners are not counted in w.
TEST(Listing, NameBoxIsCentredOnItsWidth) {
  const struct {
    std::string name;
    std::size_t indent;
  } cases[] = {
      {"The Thirty Character Name BBS!", 24},  // w = 32
      {"X", 38},                               // w = 3
  };
  for (const auto& c : cases) {
    ListingRun t;
    t.run->bbs.bbsName = c.name;
    t.run->settings.outputFiles = {"C:\\OUT\\FREE.TXT"};
    t.write();
    const std::size_t w = c.name.size() + 2;
    const std::vector<std::string> lines = linesOf(t.file("OUT/FREE.TXT"));
    // ASSERT, not EXPECT: the three index accesses below would read past the end of a shorter
    // file.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], spaces(c.indent) + "\xC9" + doubles(w) + "\xBB") << c.name;
    EXPECT_EQ(lines[1], spaces(c.indent) + "\xBA " + c.name + " \xBA") << c.name;
    EXPECT_EQ(lines[2], spaces(c.indent) + "\xC8" + doubles(w) + "\xBC") << c.name;
  }
}

// An entry is 40 characters plus its description, so 44 gives 84 and 45 gives 85. All descriptions
// are read back as long as the longest, so one long entry changes how the others are split, even a
// four-letter one.
TEST(Listing, DescriptionOf44StaysWholeUntilSomeEntryReaches85) {
  const std::string d44 = "Disk catalogue and label printer for DOS 3.3";
  const std::string d45 = "Tools: grep,sed,awk,sort,uniq,tr,wc,head,tail";  // one blank, at 7
  // The case turns on exactly these two lengths; editing either text without keeping its length
  // would test something else.
  ASSERT_EQ(d44.size(), 44u);
  ASSERT_EQ(d45.size(), 45u);
  {
    ListingRun t;  // longest entry 84 characters
    t.run->settings.outputFiles = {"C:\\OUT\\FREE.TXT"};
    t.storeEntries({listingEntry(1, "DISKCAT.ZIP", "20,000", "02/02/94", "9", d44)});
    t.write();
    EXPECT_EQ(afterTitle(t.file("OUT/FREE.TXT")), (std::vector<std::string>{
                                                      "DISKCAT.ZIP  Size:    20,000 | " + d44,
                                                      "Date: 02/02/94  DL's:      9 | ",
                                                      " ",
                                                  }));
  }
  {
    ListingRun t;  // longest entry 85: every description is 45 and split
    t.run->settings.outputFiles = {"C:\\OUT\\FREE.TXT"};
    t.storeEntries({
        listingEntry(1, "DISKCAT.ZIP", "20,000", "02/02/94", "9", d44),
        listingEntry(1, "TOOLS.ZIP", "30,000", "03/03/94", "4", d45),
        listingEntry(1, "TINY.ZIP", "100", "04/04/94", "1", "Tiny"),
    });
    t.write();
    // The 44-character text comes back with one blank added, 45 in all. Its last blank in range is
    // at 41, before "3.3", so the first part ends at "DOS" and the second is "3.3" with the
    // padding blank.
    EXPECT_EQ(afterTitle(t.file("OUT/FREE.TXT")),
              (std::vector<std::string>{
                  "DISKCAT.ZIP  Size:    20,000 | Disk catalogue and label printer for DOS",
                  "Date: 02/02/94  DL's:      9 | 3.3 ",
                  " ",
                  // "Tiny" and 41 blanks: split at the blank in position 44
                  "TINY.ZIP     Size:       100 | Tiny" + spaces(39),
                  "Date: 04/04/94  DL's:      1 |  ",
                  " ",
                  // no blank in positions 20 to 44: cut after 44
                  "TOOLS.ZIP    Size:    30,000 | Tools: grep,sed,awk,sort,uniq,tr,wc,head,tai",
                  "Date: 03/03/94  DL's:      4 | l",
                  " ",
              }));
  }
}

TEST(Listing, OneLineFormShowsKilobytes) {
  ListingRun t;
  t.run->settings.singleColumn = true;
  t.run->settings.outputFiles = {"C:\\OUT\\FREE.TXT"};
  t.storeEntries({
      listingEntry(1, "E12M.ZIP", "12,345k", "01/01/95", "1", "big"),
      listingEntry(1, "A0.ZIP", "0", "01/01/95", "1", "zero"),
      listingEntry(1, "C1000.ZIP", "1,000", "01/01/95", "1", "1000"),
      listingEntry(1, "B999.ZIP", "999", "01/01/95", "1", "999"),
      listingEntry(1, "D10500.ZIP", "10,500", "01/01/95", "1", "10.5"),
  });
  t.write();
  // The name takes 12 columns and the size 6 with nothing between them, then one blank and the
  // description. The one-line form has no blank line after an entry. Descriptions are padded to
  // the longest, here 4, which gives "999" and "big" a trailing blank.
  EXPECT_EQ(afterTitle(t.file("OUT/FREE.TXT")), (std::vector<std::string>{
                                                    "A0.ZIP          1k zero",
                                                    "B999.ZIP        1k 999 ",
                                                    "C1000.ZIP       1k 1000",
                                                    "D10500.ZIP     10k 10.5",
                                                    "E12M.ZIP       12M big ",
                                                }));
}

TEST(Listing, OneLineFormIsCutAt79VisibleCharacters) {
  const std::string d75 =
      "A description of seventy-five characters, which is the longest one allowed!";
  ASSERT_EQ(d75.size(), 75u);
  // 12 columns of name, 6 of size and 1 blank make 19, which leaves 79 - 19 = 60 for the
  // description.
  const std::string cut = d75.substr(0, 60);
  for (const bool codes : {true, false}) {
    ListingRun t;
    t.run->settings.singleColumn = true;
    t.run->settings.outputFiles = {codes ? "C:\\OUT\\FREE.BBS" : "C:\\OUT\\FREE.TXT"};
    t.storeEntries({
        listingEntry(3, "SHORT.ZIP", "123,456", "05/05/95", "7", "Short"),
        listingEntry(3, "LONG.ZIP", "1,234,567", "05/05/95", "7", d75),
    });
    t.write();
    const std::vector<std::string> lines =
        afterTitle(t.file(codes ? "OUT/FREE.BBS" : "OUT/FREE.TXT"));
    if (codes) {
      EXPECT_EQ(lines, (std::vector<std::string>{
                           "@0E@LONG.ZIP    @0A@1,234k @0E@" + cut,
                           "@0E@SHORT.ZIP   @0A@  123k @0E@Short" + spaces(55),
                       }));
      // Three codes of 4 characters add 12 to the 79 visible ones. Cutting the raw line at 79
      // would take 12 characters of description away from display files. "Short" is padded to 75
      // first and then cut, hence its 55 blanks.
      for (const std::string& line : lines) EXPECT_EQ(line.size(), 91u);
    } else {
      EXPECT_EQ(lines, (std::vector<std::string>{
                           "LONG.ZIP    1,234k " + cut,
                           "SHORT.ZIP     123k Short" + spaces(55),
                       }));
      for (const std::string& line : lines) EXPECT_EQ(line.size(), 79u);
    }
  }
}

// Both files are plain and have the same scope, so their bodies must be equal. If the last area of
// the first listing were still remembered, the second would start in area 7 without its heading.
TEST(Listing, EveryListingOfAByAreaRunStartsWithAHeading) {
  ListingRun t;
  t.run->settings.byArea = true;
  t.run->settings.outputFiles = {"C:\\OUT\\ONE.TXT", "C:\\OUT\\TWO.TXT"};
  t.areaNames = {{7, "Games"}};
  t.storeEntries({
      listingEntry(7, "B.ZIP", "2,000", "01/01/95", "1", "Bee"),
      listingEntry(7, "A.ZIP", "1,000", "01/01/95", "1", "Ay!"),
  });
  t.write();
  const std::vector<std::string> expected = {
      doubles(79),
      spaces(29) + "File Area # 7 - Games",
      doubles(79),
      "A.ZIP        Size:     1,000 | Ay!",
      "Date: 01/01/95  DL's:      1 | ",
      " ",
      "B.ZIP        Size:     2,000 | Bee",
      "Date: 01/01/95  DL's:      1 | ",
      " ",
  };
  EXPECT_EQ(afterTitle(t.file("OUT/ONE.TXT")), expected);
  EXPECT_EQ(afterTitle(t.file("OUT/TWO.TXT")), expected);
}

// More entries than the line buffer holds: it is flushed on the way, and the
// listing keeps every line in order.
TEST(Listing, LongListingPassesThroughTheLineBufferInOrder) {
  ListingRun t(1000);
  t.run->settings.byArea = true;
  t.run->settings.outputFiles = {"C:\\OUT\\FREE.TXT"};
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.ZIP", i);
    const int area = 1 + i / 7;  // a heading every seventh entry
    // The entries are put in the order in which the listing should show them, area and name both
    // rising, so `expected` can be built in the same loop. 300 entries of 3 lines and 43 headings
    // of 3 lines make 1,029 lines.
    t.put(listingEntry(area, name, "1,000", "01/01/95", "1", "x"));
    if (i % 7 == 0) {
      expected.push_back(doubles(79));
      expected.push_back(areaHeadingText(area, t.lookup));
      expected.push_back(doubles(79));
    }
    expected.push_back(std::string(name) + std::string(12 - std::strlen(name), ' ') +
                       " Size:     1,000 | x");
    expected.push_back("Date: 01/01/95  DL's:      1 | ");
    expected.push_back(" ");
  }
  t.write();
  EXPECT_EQ(afterTitle(t.file("OUT/FREE.TXT")), expected);
  // After the write the line buffer is back at its first slot, so no line of this listing is left
  // waiting to turn up in a later one.
  EXPECT_EQ(t.lines.nextSlot(), 1);
}

// Long listings in both forms, with and without area headings, go to the
// file in several batches of lines: the display listing and the text
// listing each keep every line once and in order, with the BBS's box, and
// the display listing is the text listing with its codes.
TEST(Listing, LongListingsInEveryFormKeepEveryLineAcrossBatches) {
  const struct {
    bool singleColumn;
    bool byArea;
  } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  // One write() per case makes the display file and the text file together. Only the text file is
  // compared with the expected lines; the display file is then checked against it.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "single column " << c.singleColumn << ", by area " << c.byArea);
    ListingRun t(1000);
    t.run->bbs.bbsName = "Harbour Light BBS";
    t.run->settings.singleColumn = c.singleColumn;
    t.run->settings.byArea = c.byArea;
    t.run->settings.outputFiles = {"C:\\OUT\\FREE.BBS", "C:\\OUT\\FREE.TXT"};
    // Area 3 covers entries 18 to 26, so a named heading appears among unnamed ones and well
    // inside the listing.
    t.areaNames = {{3, "Doors and Games of the Harbour"}};
    std::vector<std::string> expected;
    for (int i = 0; i < 400; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "G%04d.ZIP", i);
      char tail[20];
      std::snprintf(tail, sizeof tail, "second part %04d", i);
      // 60 characters, cut after the blank at 44 in the two-line form.
      const std::string description = std::string(43, static_cast<char>('a' + i % 26)) + " " + tail;
      const int area = 1 + i / 9;
      t.put(listingEntry(area, name, "123,456", "07/04/96", "42", description));
      if (c.byArea && i % 9 == 0) {
        expected.push_back(doubles(79));
        expected.push_back(areaHeadingText(area, t.lookup));
        expected.push_back(doubles(79));
      }
      const std::string paddedName = std::string(name) + spaces(12 - std::strlen(name));
      if (c.singleColumn) {
        // 12 + 6 + 1 + 60 is exactly 79, so nothing is cut here and the number at the end stays
        // visible; one character more in the description would lose its last digit.
        expected.push_back((paddedName + "  123k " + description).substr(0, 79));
      } else {
        expected.push_back(paddedName + " Size:   123,456 | " + description.substr(0, 43));
        expected.push_back("Date: 07/04/96  DL's:     42 | " + std::string(tail));
        expected.push_back(" ");
      }
    }
    t.write();
    const std::string text = t.file("OUT/FREE.TXT");
    EXPECT_EQ(afterTitle(text), expected);
    EXPECT_EQ(linesOf(text).front(), spaces(30) + "\xC9" + doubles(19) + "\xBB");
    EXPECT_EQ(withoutCodes(t.file("OUT/FREE.BBS")), text);
  }
}

}  // namespace
}  // namespace talvoren

namespace talvoren {
namespace {

TEST(NewFileDays, TheLastNDaysTodayAndLater) {
  constexpr std::int64_t kToday = 45670;
  // The limit is inclusive: with today 45670 and 10 days, 45660 is new and 45659 is not, and 3650
  // days reach back to 42020. Later days count as new, up to 65534. 65535 would pass the same
  // comparison, so it needs its own test as the mark of a file without a date.
  const struct {
    int dayNumber;
    int newDays;
    bool isNew;
  } cases[] = {
      {45670, 0, true},   {45669, 0, false},   {45671, 0, true},     {45660, 10, true},
      {45659, 10, false}, {65534, 10, true},   {65535, 10, false},   {65535, 3650, false},
      {0, 3650, false},   {42020, 3650, true}, {42019, 3650, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isNewFile(static_cast<std::uint16_t>(c.dayNumber), c.newDays, kToday), c.isNew)
        << c.dayNumber << " with /NEW=" << c.newDays;
  }
}

// 0 and 1 have wordings of their own; from 2 on the number is put into the text, without a
// thousands separator: 3650, not 3,650.
TEST(NewFileDays, TitlesAndTheLineOfAnEmptyListing) {
  EXPECT_EQ(listingTitle(std::nullopt), "Listing of Free Files");
  EXPECT_EQ(listingTitle(0), "New Free Files of Today");
  EXPECT_EQ(listingTitle(1), "New Free Files of Today and Yesterday");
  EXPECT_EQ(listingTitle(2), "New Free Files of the Last 2 Days");
  EXPECT_EQ(listingTitle(3650), "New Free Files of the Last 3650 Days");
  EXPECT_EQ(noNewFilesText(0), "There are no new free files today.");
  EXPECT_EQ(noNewFilesText(1), "There are no new free files of today or yesterday.");
  EXPECT_EQ(noNewFilesText(30), "There are no new free files of the last 30 days.");
}

TEST(Totals, CountAndBytesGroupedInSixtyFourBits) {
  const struct {
    std::uint64_t files, bytes;
    std::string text;
  } cases[] = {
      {0, 0, "0 files, 0 bytes"},
      {1, 1, "1 file, 1 byte"},
      {1, 999, "1 file, 999 bytes"},
      {2, 1000, "2 files, 1,000 bytes"},
      {12999, 23456789012, "12,999 files, 23,456,789,012 bytes"},
      {13049, 13049ull * 2147483647ull, "13,049 files, 28,022,514,109,703 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(totalsText(c.files, c.bytes), c.text);
}

}  // namespace
}  // namespace talvoren

namespace talvoren {
namespace {

using testing::listingEntry;
using testing::ListingRun;

// A long listing is made in pieces of entries side by side. However the
// entries fall into pieces (an area starting at the first entry of a piece
// or running across several, a piece of files that a listing of new files
// leaves out, the totals of an area that spans pieces), every listing is the
// bytes it is when made in one piece: in both forms, with and without area
// headings, of new files and with totals, and for the listings that share
// their body with one made before.
TEST(Listing, MadeInPiecesOfAnySizeAListingIsTheSameBytes) {
  // names[k] is the file that specs[k] writes, and the checks below use fixed positions, so the
  // two lists must be changed together. The .RIP entry takes display codes like the .BBS ones, and
  // the options of the entry text choose new files and totals.
  const std::vector<std::string> names = {"ALL.BBS", "ALL.TXT",    "NEW.BBS",
                                          "NEW.TXT", "TOTALS.TXT", "NEWTOTAL.RIP"};
  const std::vector<std::string> specs = {"C:\\OUT\\ALL.BBS",
                                          "C:\\OUT\\ALL.TXT",
                                          "C:\\OUT\\NEW.BBS /NEW=30",
                                          "C:\\OUT\\NEW.TXT /NEW=30 /PAUSE",
                                          "C:\\OUT\\TOTALS.TXT /TOTALS",
                                          "C:\\OUT\\NEWTOTAL.RIP /NEW=30 /TOTALS"};
  const struct {
    bool singleColumn;
    bool byArea;
  } forms[] = {{false, true}, {true, true}, {false, false}, {true, false}};
  for (const auto& form : forms) {
    SCOPED_TRACE(::testing::Message()
                 << "single column " << form.singleColumn << ", by area " << form.byArea);
    ListingRun t(1000);
    t.run->bbs.bbsName = "Harbour Light BBS";
    t.run->settings.singleColumn = form.singleColumn;
    t.run->settings.byArea = form.byArea;
    t.run->settings.outputFiles = specs;
    t.run->state.keepEntryFacts = true;
    t.areaNames = {{2, "Utilities"}, {5, "Doors"}};
    // Areas in runs of 1 to 11 entries; a file new in runs of its own, so
    // that some pieces hold no new file at all.
    int area = 1;
    int left = 1;
    for (int i = 0; i < 240; ++i) {
      // `left` counts the entries still to come after the first of an area, so a run is one longer
      // than the value set here. Area 2 gets 14 % 11 = 3 and so entries 1 to 4; area 3 gets 10 and
      // so 11 entries; area 11 gets 0 and has a single one.
      if (left-- == 0) {
        ++area;
        left = (area * 7) % 11;
      }
      char name[16];
      std::snprintf(name, sizeof name, "P%04d.ZIP", i);
      // The lengths reach both ways of splitting: "short" is padded with blanks and breaks at 44,
      // while entry 14 has 44 letters before its first blank and is cut after 44.
      const std::string description =
          i % 3 == 0 ? "short" : std::string(30 + i % 40, static_cast<char>('a' + i % 26)) + " end";
      t.put(listingEntry(area, name, std::to_string(1000 + i * 37), "07/04/96", std::to_string(i),
                         description));
      // Today is the host's: some files are of the last 30 days, the others
      // are decades old or have no date.
      const bool isNew = (i / 5) % 3 == 1;
      // 60000 and up is new whatever the host's date, as long as today is not past day 60030,
      // because later days count as new. The others have a number below 240 or no date at all.
      const std::uint16_t day = isNew ? static_cast<std::uint16_t>(60000 + i)
                                      : (i % 7 == 0 ? kNoDate : static_cast<std::uint16_t>(i));
      // Facts are matched to entries by position, so exactly one is added for each put(), in the
      // same order and with the same size as the entry.
      t.run->state.entryFacts.push_back(EntryFacts{day, static_cast<std::uint32_t>(1000 + i * 37)});
    }

    setEntriesPerListingPiece(0);
    t.write();
    std::vector<std::string> whole;
    for (const std::string& name : names) whole.push_back(t.file("OUT/" + name));
    // These checks keep the comparison from being empty: the new-file listing must hold entry 5
    // and leave out entry 0, and the totals must count all 240. Otherwise wrong listings that are
    // equally wrong at each piece size would pass.
    ASSERT_NE(whole[2].find("P0005.ZIP"), std::string::npos);
    ASSERT_EQ(whole[2].find("P0000.ZIP"), std::string::npos);
    ASSERT_NE(whole[4].find("240 files"), std::string::npos);

    // 240 entries make 240 pieces of 1, or 34 pieces of 7 and a last one of 2, or 3 pieces of 64
    // and a last one of 48, so short last pieces are covered as well.
    for (const int perPiece : {1, 2, 3, 5, 7, 64}) {
      SCOPED_TRACE(::testing::Message() << perPiece << " entries a piece");
      setEntriesPerListingPiece(perPiece);
      // The same run is written again to the same files; equal bytes also show that nothing is
      // appended to, or carried over from, the write before.
      t.write();
      for (std::size_t k = 0; k < names.size(); ++k) {
        EXPECT_EQ(t.file("OUT/" + names[k]), whole[k]) << names[k];
      }
    }
    // The piece size is global and not part of the run, so it would stay in force for later tests.
    // The ASSERTs that can leave the test early stand where it is still 0.
    setEntriesPerListingPiece(0);
  }
}

}  // namespace
}  // namespace talvoren

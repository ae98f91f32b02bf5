/*
 * Checks configuration handling from the command line's file name to the filled RunSettings. The
 * first tests call the pure steps with tables of input and expected result: name, extension, full
 * DOS name, numbers, exclude lists, line cutting. The next group feeds whole texts through the
 * parser, in one piece or in chunks, and looks at status, settings, remarks and the list of lines
 * that set something. The last group uses a fixture whose fake host supplies drive, environment
 * and keyboard; there locateConfiguration and readConfiguration work on a run, and a failure shows
 * as a thrown RunEnded plus text on screen rows. Tables stream the input into the failure message,
 * so a failing row can be told from its neighbours.
 */
#include "control/configuration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/configuration_test_support.h"
#include "fixture/fake_host.h"
#include "services/errors.h"
#include "services/run.h"

namespace talvoren {
namespace {

using testing::configurationLines;
using testing::parseConfiguration;

// ---------------------------------------------------------------------------
// The name from the command line and its extension.

TEST(ConfigurationName, FromTheCommandLine) {
  struct Case {
    std::string commandLine;
    std::string name;
  };
  // The value counts from two characters on, measured before its own blanks are removed. So
  // "/CFG=X" falls back to the default name, while "/CFG= X" passes the length test with a blank
  // and an X and then shrinks to "X". The first "/CFG=" found decides, and the text after it
  // belongs to the name, a second "/CFG=" included.
  const Case cases[] = {
      {"", "TALVOREN.CFG"},
      {"   ", "TALVOREN.CFG"},
      {"/CFG=X", "TALVOREN.CFG"},      // one character is ignored
      {"  /CFG=X  ", "TALVOREN.CFG"},  // ... also with blanks around the line
      {"/CFG=XY", "XY"},
      {"/CFG= X", "X"},  // two characters follow, one of them a blank
      {"/cfg=  night.cfg  ", "NIGHT.CFG"},
      {"  /CFG=   NIGHT.CFG   ", "NIGHT.CFG"},
      {"/Q /CFG=NIGHT.CFG /X", "NIGHT.CFG /X"},  // before ignored, after kept
      {"/CFG=A.CFG /CFG=B.CFG", "A.CFG /CFG=B.CFG"},
      {"CFG=NIGHT.CFG", "TALVOREN.CFG"},
      {"/CFG=c:\\bbs\\Night.cfg", "C:\\BBS\\NIGHT.CFG"},
      {"/CFG=n\xe9t.cfg", "N\xe9T.CFG"},    // only a to z change case
      {"/CFG=\tNIGHT.CFG", "\tNIGHT.CFG"},  // a tab is no blank
  };
  // The quotes around the command line in the message make leading and trailing blanks visible,
  // which is what several rows differ in.
  for (const Case& c : cases) {
    EXPECT_EQ(configurationName(c.commandLine), c.name) << '"' << c.commandLine << '"';
  }
}

TEST(ConfigurationName, RefusedExtensions) {
  struct Case {
    std::string name;
    bool refused;
  };
  // The text from the first full stop is looked up inside one list of extensions, not compared
  // with them one by one. That is why ".OVR .OBJ" is refused, as it stands in the list with its
  // blank, and why ".DATA" passes although it begins with ".DAT". With a directory part the lookup
  // starts at the last component: "C:\BBS.DAT\NIGHT" has no full stop there and passes.
  const Case cases[] = {
      {"TALVOREN.CFG", false},
      {"NIGHT.EXE", true},
      {"NIGHT.COM", true},
      {"MAKEWILD.DAT", true},
      {".DAT", true},
      {"NIGHT.DATA", false},  // ".DATA" is not within the list
      {"NIGHT.EX", false},    // two characters: not tested
      {"NIGHT.E", false},
      {"NIGHT", false},
      {"NIGHT.", false},
      {"NIGHT.DAT.CFG", false},  // the text from the first full stop counts
      {"NIGHT.CFG.DAT", false},
      {"NIGHT.OVR .OBJ", true},  // anywhere within the list, blank and all
      // With a directory part the file's own name is judged.
      {"C:\\BBS\\NIGHT.EXE", true},
      {"C:\\BBS.OLD\\NIGHT.EXE", true},
      {"..\\NIGHT.DAT", true},
      {"/etc/night.sys", false},  // upper case only, as the command line gives it
      {"/ETC/NIGHT.SYS", true},
      {"C:NIGHT.BAT", true},
      {"C:\\BBS.OLD\\NIGHT.CFG", false},
      {"C:\\BBS.DAT\\NIGHT", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isRefusedConfigurationName(c.name), c.refused) << c.name;
  }
}

TEST(ConfigurationName, DirectoryPartsAndTheirFullNames) {
  struct Case {
    std::string name;
    int drive;
    std::string directory;
    std::string full;
  };
  EXPECT_FALSE(hasDirectoryPart("NIGHT.CFG"));
  // A digit before the colon is no drive letter, so this counts as a bare name.
  EXPECT_FALSE(hasDirectoryPart("1:NIGHT.CFG"));
  EXPECT_TRUE(hasDirectoryPart("C:NIGHT.CFG"));
  EXPECT_TRUE(hasDirectoryPart("SUB\\NIGHT.CFG"));
  EXPECT_TRUE(hasDirectoryPart("SUB/NIGHT.CFG"));
  EXPECT_TRUE(hasDirectoryPart("\\NIGHT.CFG"));

  // Drive numbers start at 1 for A:, so 3 is C: and 4 is D:. For "..\CFG\.\NIGHT.CFG" seen from
  // BBS\WORK, the ".." takes WORK away, CFG is added and "." is dropped, leaving
  // C:\BBS\CFG\NIGHT.CFG. The result is in upper case with single backslashes, whatever slashes
  // the name used, and a trailing backslash is lost.
  const Case cases[] = {
      {"C:\\BBS\\NIGHT.CFG", 3, "WORK", "C:\\BBS\\NIGHT.CFG"},
      {"SUB\\NIGHT.CFG", 3, "BBS", "C:\\BBS\\SUB\\NIGHT.CFG"},
      {"SUB\\NIGHT.CFG", 3, "", "C:\\SUB\\NIGHT.CFG"},
      {"/ETC/TALVOREN/NIGHT.CFG", 3, "BBS", "C:\\ETC\\TALVOREN\\NIGHT.CFG"},
      {"\\NIGHT.CFG", 4, "BBS", "D:\\NIGHT.CFG"},
      {"..\\CFG\\.\\NIGHT.CFG", 3, "BBS\\WORK", "C:\\BBS\\CFG\\NIGHT.CFG"},
      {"..\\..\\..\\NIGHT.CFG", 3, "BBS", "C:\\NIGHT.CFG"},  // the root has no parent
      {"C:NIGHT.CFG", 3, "BBS", "C:\\BBS\\NIGHT.CFG"},
      {"D:NIGHT.CFG", 3, "BBS", "D:\\NIGHT.CFG"},  // another drive: from its root
      {"C:\\\\BBS\\\\NIGHT.CFG", 3, "", "C:\\BBS\\NIGHT.CFG"},
      {"d:/bbs/night.cfg", 3, "", "D:\\BBS\\NIGHT.CFG"},
      {"C:\\BBS\\", 3, "", "C:\\BBS"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fullDosName(c.name, c.drive, c.directory), c.full) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Numbers and EXCLUDE= lists.

TEST(ReadLeadingNumber, SignDigitsFractionExponentRounded) {
  // The two ends of the range are tested from both sides, because rounding comes before the range
  // check and can carry a value over the edge.
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    std::string text;
    std::optional<std::int32_t> value;
  };
  // Rounding must work on the decimal digits: 2.50000000000000000001 gives 3, though a double
  // would hold it as exactly 2.5 and round it to 2. At the upper edge, 2147483646.5 goes down to
  // the even 2147483646, but 2147483647.5 goes up to 2147483648 and yields nullopt. The long rows
  // pair many zeros with a large exponent: 400 zeros and a 6 with E401 make 6, with E400 make 0.6
  // and so 1. Neither part may be judged out of range without the other.
  const Case cases[] = {
      {"", 0},
      {"7", 7},
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"12AB", 12},
      {"AB", 0},
      {"+", 0},
      {"-", 0},
      {"--5", 0},
      {".", 0},
      {"+.", 0},
      {"5.", 5},
      {"1.5.3", 2},
      {"0.5", 0},  // halves go to the even neighbour
      {"1.5", 2},
      {"2.5", 2},
      {"3.5", 4},
      {"-2.5", -2},
      {"-3.5", -4},
      {"-0.5", 0},
      {".51", 1},
      {"2.49999999999999999999", 2},
      {"2.50000000000000000001", 3},
      {"0.05", 0},
      {"1E3", 1000},
      {"1D3", 1000},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"15E-1", 2},
      {"25E-1", 2},
      {"1E", 1},  // no exponent digits: the number ends before the letter
      {"1E+", 1},
      {"1E-", 1},
      {"1EX", 1},
      {"1E-400", 0},
      {"0E99999999999999999999", 0},
      {"0.000000000000001E15", 1},
      {"100000000000000000000E-20", 1},
      {"2147483647", kMax},
      {"-2147483648", kMin},
      {"2147483646.5", 2147483646},
      {"-2147483648.5", kMin},
      {"1E9", 1'000'000'000},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"2147483647.5", std::nullopt},
      {"1E10", std::nullopt},
      {"99999999999", std::nullopt},
      {"1E400", std::nullopt},
      {"1E99999999999999999999", std::nullopt},
      {"1" + std::string(400, '0'), std::nullopt},
      {"0." + std::string(400, '0') + "6E400", 1},
      {"0." + std::string(400, '0') + "6E401", 6},
      {"0." + std::string(400, '0') + "6E411", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readLeadingNumber(c.text), c.value) << c.text;
  }
}

// Turns a map back into a sorted list of areas, so that a test can compare it with plain numbers.
// The walk goes to 32767, the last bit of 4096 bytes, and not just to 32760, so a bit set by
// mistake above the permitted range shows up as an extra area.
std::vector<int> excludedAreas(const ExcludedAreaMap& map) {
  std::vector<int> areas;
  for (int area = 0; area <= 32767; ++area) {
    if (isAreaExcluded(map, area)) areas.push_back(area);
  }
  return areas;
}

TEST(ParseExcludeList, AreasAndRanges) {
  struct Case {
    std::string list;
    std::vector<int> areas;
  };
  // Blanks go first, then commas split the items and the first dash splits a range. Each end is
  // then read as a leading number: in "1-2-3" the high end is "2-3", which reads as 2, giving
  // areas 1 and 2. Empty items are skipped, so "" and "," are valid lists that exclude nothing,
  // whereas an item of letters is not empty and excludes area 0.
  const Case cases[] = {
      {"1, 2, ,5-7", {1, 2, 5, 6, 7}},
      {",3", {3}},
      {"1,,,2,", {1, 2}},
      {"", {}},
      {",", {}},
      {" , ", {}},
      {"32760", {32760}},
      {"32758-32760", {32758, 32759, 32760}},
      {"0", {0}},
      {"ABC", {0}},  // letters read as area 0
      {"12AB", {12}},
      {"1-2-3", {1, 2}},
      {"3-3", {3}},
      {"1 0 - 1 2", {10, 11, 12}},  // blanks stand anywhere
      {"+5", {5}},
      {"1-+3", {1, 2, 3}},
      {"1.5", {2}},
      {"2.5", {2}},
      {"1E1", {10}},
      {"6-9,7", {6, 7, 8, 9}},
      {"5-20", {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
  };
  for (const Case& c : cases) {
    const ExcludeListResult result = parseExcludeList(c.list);
    // Stops the test at the first list that is not valid, since the map compared below is
    // meaningful just for a valid one.
    ASSERT_EQ(result.status, ExcludeListStatus::kValid) << c.list;
    // The map has its full size even when no area is excluded; size alone therefore says nothing
    // about the number of areas.
    EXPECT_EQ(result.map.bytes.size(), 4096u) << c.list;
    EXPECT_EQ(excludedAreas(result.map), c.areas) << c.list;
  }
}

TEST(ParseExcludeList, BitLayoutAndTheWholeRange) {
  const ExcludeListResult some = parseExcludeList("0,7,8");
  ASSERT_EQ(some.status, ExcludeListStatus::kValid);
  // Area n is bit n % 8 of byte n / 8, counted from the lowest bit. Areas 0 and 7 give 0x01 + 0x80
  // = 0x81 in byte 0, and area 8 is the lowest bit of byte 1.
  EXPECT_EQ(some.map.bytes[0], 0x81);
  EXPECT_EQ(some.map.bytes[1], 0x01);

  const ExcludeListResult all = parseExcludeList("0-32760");
  ASSERT_EQ(all.status, ExcludeListStatus::kValid);
  const std::vector<int> areas = excludedAreas(all.map);
  ASSERT_EQ(areas.size(), 32761u);
  EXPECT_EQ(areas.back(), 32760);  // the bits above 32760 stay clear
  // 32760 / 8 is 4095 with no remainder, so the highest permitted area is the lowest bit of the
  // last byte and the other seven bits stay 0.
  EXPECT_EQ(all.map.bytes[4095], 0x01);
}

TEST(ParseExcludeList, InvalidLists) {
  struct Case {
    std::string list;
    ExcludeListStatus status;
  };
  // The dash is looked for before numbers are read, so the one in "1E-" makes a range with no high
  // end instead of belonging to an exponent. kOverflow is kept for numbers beyond 32 bits: 40000
  // fits there and is kInvalid, 99999999999 does not and is kOverflow. In "1-1E400" the high end
  // alone is enough to overflow.
  const Case cases[] = {
      {"7-5", ExcludeListStatus::kInvalid},      {"-5", ExcludeListStatus::kInvalid},
      {"5-", ExcludeListStatus::kInvalid},       {"40000", ExcludeListStatus::kInvalid},
      {"32761", ExcludeListStatus::kInvalid},    {"5-32761", ExcludeListStatus::kInvalid},
      {"1,2,-3", ExcludeListStatus::kInvalid},   {"--5", ExcludeListStatus::kInvalid},
      {"5--", ExcludeListStatus::kInvalid},   // 5 to the number "-", which is 0
      {"0--5", ExcludeListStatus::kInvalid},  // 0 to -5
      {"1E-", ExcludeListStatus::kInvalid},   // its dash is the last character
      {"-", ExcludeListStatus::kInvalid},        {"1E400", ExcludeListStatus::kOverflow},
      {"1-1E400", ExcludeListStatus::kOverflow}, {"99999999999", ExcludeListStatus::kOverflow},
  };
  for (const Case& c : cases) {
    const ExcludeListResult result = parseExcludeList(c.list);
    EXPECT_EQ(result.status, c.status) << c.list;
    // A list that fails hands back no map at all, not the areas gathered before the bad item, as
    // "1,2,-3" shows.
    EXPECT_TRUE(result.map.empty()) << c.list;
  }
}

// ---------------------------------------------------------------------------
// The lines of the configuration file.

TEST(ConfigurationLines, EveryLineEnd) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(configurationLines(""), Lines{});
  EXPECT_EQ(configurationLines("A\r\nB\r\n"), (Lines{"A", "B"}));
  EXPECT_EQ(configurationLines("A\nB\n"), (Lines{"A", "B"}));
  EXPECT_EQ(configurationLines("A\rB\r"), (Lines{"A", "B"}));
  EXPECT_EQ(configurationLines("A\r\nB"), (Lines{"A", "B"}));  // a last line without an end
  // Only CR followed by LF is a single line end. Two CRs, or LF followed by CR, are two ends with
  // an empty line between them, which matters because line numbers in remarks count that line.
  EXPECT_EQ(configurationLines("A\r\rB"), (Lines{"A", "", "B"}));
  EXPECT_EQ(configurationLines("A\n\rB"), (Lines{"A", "", "B"}));
  // A line end with nothing before it makes one empty line, while an empty text makes none.
  EXPECT_EQ(configurationLines("\r\n"), Lines{""});
  EXPECT_EQ(configurationLines("A\r\n\x1A"), Lines{"A"});
  EXPECT_EQ(configurationLines("A\x1A\r\nB\r\n"), Lines{"A"});  // byte 26 ends the text
}

// What stands before byte 26 on its line is the last line, as some DOS
// editors save a file: a line like any other, read the same in chunks.
TEST(ConfigurationLines, TheTextBeforeByte26IsTheLastLine) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string bytes;
    Lines lines;
  };
  // The literal holding FORMAT= is split after \x1A because a hex escape takes as many hex digits
  // as follow, and the F would become part of it. That row also shows that a whole setting after
  // byte 26 leaves no trace.
  const Case cases[] = {
      {"OUTFILE=C:\\B.TXT\x1A", {"OUTFILE=C:\\B.TXT"}},
      {"GROUP=X\r\nOUTFILE=C:\\B.TXT\x1A", {"GROUP=X", "OUTFILE=C:\\B.TXT"}},
      {"GROUP=X\rOUTFILE=C:\\B.TXT\x1A"
       "FORMAT=SINGLE\r\n",
       {"GROUP=X", "OUTFILE=C:\\B.TXT"}},
      {"\x1A", {}},
      {"A\r\n\x1A", {"A"}},  // nothing stands before it: no further line
      {"A\r\x1A", {"A"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(configurationLines(c.bytes), c.lines) << c.bytes;
    // With pieces of one byte, CR and LF arrive in separate calls, and byte 26 comes alone after
    // its line. The cutter must carry its state from call to call to give the same lines as in one
    // piece.
    for (std::size_t piece = 1; piece <= 3; ++piece) {
      ConfigurationLineCutter cutter;
      std::vector<ConfigurationLineCutter::Line> complete;
      // Feeding stops once the cutter has met byte 26, the way a reader can stop reading early;
      // the substr call shortens the last piece by itself when fewer bytes remain.
      for (std::size_t at = 0; at < c.bytes.size() && !cutter.ended(); at += piece) {
        cutter.feed(std::string_view(c.bytes).substr(at, piece), complete);
      }
      // Needed in each case: a last line without an end is handed over here and not by feed. When
      // no line is open, as after "A\r\n" and byte 26, it must add nothing.
      cutter.finish(complete);
      Lines lines;
      for (const auto& line : complete) lines.push_back(line.text);
      EXPECT_EQ(lines, c.lines) << c.bytes << " in pieces of " << piece;
    }
  }
}

// Outcome and settings together, so that a test can look at both after a single call of parse.
struct Parsed {
  ConfigurationStatus status;
  RunSettings settings;
};

// Parses a text into fresh settings, so nothing carries over from one call to the next. Remarks
// and setting lines are not asked for here; tests that want them call parseConfiguration directly.
Parsed parse(std::string_view bytes) {
  Parsed parsed{ConfigurationStatus::kAccepted, RunSettings{}};
  parsed.status = parseConfiguration(bytes, parsed.settings);
  return parsed;
}

constexpr std::string_view kOneOutput = "OUTFILE=C:\\LIST\\FREE.BBS\r\n";

// The file comes in chunks: a line end, a line or byte 26 split between two
// of them reads as it does in one piece.
TEST(ParseConfiguration, TheSameInChunksOfAnySize) {
  // Mixes CR LF, CR, LF, an empty line between LF and CR, and a setting behind byte 26, so that
  // chunk borders fall inside each of these at some piece size. The literal is split after \x1A to
  // keep the F of FORMAT out of the hex escape.
  const std::string text =
      "GROUP=night\r\n\r\nOUTFILE=C:\\A.BBS /CLS\rOUTFILE=C:\\B.TXT\n\rexclude=1,5-7\r\n"
      "OFFLINE=YES\nBYAREA=TRUE\r\n\x1A"
      "FORMAT=SINGLE\r\n";
  // The result in one piece is the yardstick for the chunked runs below; the checks after it make
  // sure that it holds something worth comparing.
  const Parsed whole = parse(text);
  ASSERT_EQ(whole.status, ConfigurationStatus::kAccepted);
  ASSERT_EQ(whole.settings.outputFiles.size(), 2u);
  EXPECT_FALSE(whole.settings.singleColumn) << "after byte 26";
  for (std::size_t piece = 1; piece <= 7; ++piece) {
    RunSettings settings;
    ConfigurationParser parser(settings);
    // Unlike a reader that asks done(), this loop goes on feeding after byte 26. Fifteen bytes
    // follow it and pieces have at most seven, so at least one later call brings nothing but bytes
    // the parser has to ignore.
    for (std::size_t at = 0; at < text.size(); at += piece) {
      parser.feed(std::string_view(text).substr(at, piece));
    }
    EXPECT_EQ(parser.finish(), ConfigurationStatus::kAccepted) << piece;
    EXPECT_EQ(settings.databaseName, whole.settings.databaseName) << piece;
    EXPECT_EQ(settings.outputFiles, whole.settings.outputFiles) << piece;
    EXPECT_EQ(settings.excludedAreas.bytes, whole.settings.excludedAreas.bytes) << piece;
    EXPECT_EQ(settings.includeOfflineFiles, true) << piece;
    EXPECT_EQ(settings.byArea, true) << piece;
    EXPECT_EQ(settings.singleColumn, false) << piece;
  }
}

// A line keeps at most a megabyte: a longer one that is no setting is
// ignored like any other such line; a longer setting cannot be told and is
// refused.
TEST(ParseConfiguration, OverlongLines) {
  constexpr std::size_t kMax = ConfigurationLineCutter::kMaxLineBytes;
  const std::string good(kOneOutput);
  // Builds a line of exactly `length` bytes with the key at its start and the tail at its very
  // end, blanks between. Key and tail together must not be longer than `length`: the subtraction
  // is unsigned and would wrap to a huge count.
  auto padded = [](std::string key, std::size_t length, std::string tail) {
    return key + std::string(length - key.size() - tail.size(), ' ') + tail;
  };
  // One byte over the limit, but no key at its start, so the cut line is set aside and the file
  // stays accepted.
  EXPECT_EQ(parse(good + std::string(kMax + 1, '\0')).status, ConfigurationStatus::kAccepted);
  EXPECT_EQ(parse(good + "; " + std::string(3 * kMax, 'x') + "\r\n").status,
            ConfigurationStatus::kAccepted);
  // At exactly kMaxLineBytes the line is kept whole: its YES stands in the last three bytes and
  // still sets the flag. BYAREA=TRUE behind it shows that reading goes on properly with the next
  // line.
  const Parsed fits = parse(good + padded("OFFLINE=", kMax, "YES") + "\r\nBYAREA=TRUE");
  EXPECT_EQ(fits.status, ConfigurationStatus::kAccepted);
  EXPECT_TRUE(fits.settings.includeOfflineFiles);
  EXPECT_TRUE(fits.settings.byArea);
  // With one byte more, the final S of YES falls beyond the limit. Applying the cut line would
  // silently lose or change a value, so the file is refused. The key is recognised in lower case
  // too, as "outfile=" shows.
  for (const char* key : {"OFFLINE=", "outfile=", "EXCLUDE=", "GROUP="}) {
    EXPECT_EQ(parse(good + padded(key, kMax + 1, "YES") + "\r\n").status,
              ConfigurationStatus::kLineTooLong)
        << key;
  }
  // The limit covers the kept text: "AB" and kMax - 2 of the Cs remain, the last two Cs are passed
  // over, and the line feed after them still ends the line so that D begins a new one.
  EXPECT_EQ(configurationLines("AB" + std::string(kMax, 'C') + "\nD"),
            (std::vector<std::string>{"AB" + std::string(kMax - 2, 'C'), "D"}));
}

TEST(ParseConfiguration, EveryKeyInLowerCase) {
  // Values are put in upper case along with their keys: the group becomes NIGHTLY.DAT, and the
  // output file keeps its switches in the same string, as /CLS /PAUSE.
  const Parsed p = parse(
      "; settings\r\n"
      "group=nightly\r\n"
      "password=yes\r\n"
      "offline=yes\r\n"
      "outfile=c:\\list\\free.bbs /cls /pause\r\n"
      "exclude=4\r\n"
      "byarea=true\r\n"
      "format=single\r\n");
  ASSERT_EQ(p.status, ConfigurationStatus::kAccepted);
  EXPECT_EQ(p.settings.databaseName, "NIGHTLY.DAT");
  EXPECT_TRUE(p.settings.includePasswordFiles);
  EXPECT_TRUE(p.settings.includeOfflineFiles);
  EXPECT_EQ(p.settings.outputFiles, std::vector<std::string>{"C:\\LIST\\FREE.BBS /CLS /PAUSE"});
  EXPECT_EQ(excludedAreas(p.settings.excludedAreas), std::vector<int>{4});
  EXPECT_TRUE(p.settings.byArea);
  EXPECT_TRUE(p.settings.singleColumn);
}

TEST(ParseConfiguration, DefaultsAndKeysNotAtColumnOne) {
  // A key counts when it starts at column 1 and its equals sign follows at once. A blank or tab
  // before it, a blank before the equals sign or a word such as REM leaves the line without
  // effect, so the defaults show through below.
  const Parsed p = parse(std::string(kOneOutput) +
                         " PASSWORD=YES\r\n"
                         "OFFLINE =YES\r\n"
                         "\tBYAREA=TRUE\r\n"
                         "REM FORMAT=SINGLE\r\n"
                         " GROUP=NIGHTLY\r\n"
                         " EXCLUDE=4\r\n"
                         "\r\n");
  ASSERT_EQ(p.status, ConfigurationStatus::kAccepted);
  // The default database name, left in place because the GROUP= line is indented.
  EXPECT_EQ(p.settings.databaseName, "ALLFILES.DAT");
  EXPECT_FALSE(p.settings.includePasswordFiles);
  EXPECT_FALSE(p.settings.includeOfflineFiles);
  EXPECT_FALSE(p.settings.byArea);
  EXPECT_FALSE(p.settings.singleColumn);
  EXPECT_TRUE(p.settings.excludedAreas.empty());

  EXPECT_EQ(parse(" OUTFILE=C:\\LIST\\FREE.BBS\r\n").status, ConfigurationStatus::kNoOutputFile);
  EXPECT_EQ(parse("OUTFILE =C:\\LIST\\FREE.BBS\r\n").status, ConfigurationStatus::kNoOutputFile);
}

TEST(ParseConfiguration, GroupNames) {
  struct Case {
    std::string lines;
    std::string databaseName;
  };
  // The length test looks at the whole line and comes before blanks are removed: "GROUP=   " is
  // longer than its key, so the value is taken, becomes empty and yields ".DAT". Bare "GROUP="
  // leaves the default. Inner blanks stay, and a later GROUP= replaces an earlier one.
  const Case cases[] = {
      {"GROUP=NIGHTLY\r\n", "NIGHTLY.DAT"}, {"GROUP=   \r\n", ".DAT"},
      {"GROUP=\r\n", "ALLFILES.DAT"},  // not longer than 6 characters
      {"GROUP=  My Db  \r\n", "MY DB.DAT"}, {"GROUP=A\r\nGROUP=B\r\n", "B.DAT"},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(std::string(kOneOutput) + c.lines);
    ASSERT_EQ(p.status, ConfigurationStatus::kAccepted) << c.lines;
    EXPECT_EQ(p.settings.databaseName, c.databaseName) << c.lines;
  }
}

TEST(ParseConfiguration, WordsAfterTheirKeys) {
  struct Case {
    std::string lines;
    bool password, offline, byArea, singleColumn;
  };
  // The word may stand anywhere after its key, so UNTRUE sets BYAREA and "NO, YES" sets PASSWORD.
  // Blanks inside the value are not removed, unlike in EXCLUDE= lists, and "Y E S" therefore sets
  // nothing. A later NO or FALSE cannot take back a flag.
  const Case cases[] = {
      {"PASSWORD=YES", true, false, false, false},
      {"PASSWORD=NO", false, false, false, false},
      {"PASSWORD= NO, YES", true, false, false, false},
      {"PASSWORD=", false, false, false, false},
      {"OFFLINE=YES", false, true, false, false},
      {"OFFLINE=YESTERDAY", false, true, false, false},  // also inside a longer word
      {"OFFLINE=Y E S", false, false, false, false},
      {"BYAREA=TRUE", false, false, true, false},
      {"BYAREA=FALSE", false, false, false, false},
      {"BYAREA=UNTRUE", false, false, true, false},
      {"FORMAT=SINGLE", false, false, false, true},
      {"FORMAT=DOUBLE", false, false, false, false},
      // Flags are only ever set.
      {"PASSWORD=YES\r\nPASSWORD=NO", true, false, false, false},
      {"OFFLINE=YES\r\nOFFLINE=NO", false, true, false, false},
      {"BYAREA=TRUE\r\nBYAREA=FALSE", false, false, true, false},
      {"FORMAT=SINGLE\r\nFORMAT=DOUBLE", false, false, false, true},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(std::string(kOneOutput) + c.lines);
    ASSERT_EQ(p.status, ConfigurationStatus::kAccepted) << c.lines;
    EXPECT_EQ(p.settings.includePasswordFiles, c.password) << c.lines;
    EXPECT_EQ(p.settings.includeOfflineFiles, c.offline) << c.lines;
    EXPECT_EQ(p.settings.byArea, c.byArea) << c.lines;
    EXPECT_EQ(p.settings.singleColumn, c.singleColumn) << c.lines;
  }
}

TEST(ParseConfiguration, OutputFiles) {
  using Files = std::vector<std::string>;
  // Blanks around the value are removed before its first three columns are tested; otherwise the
  // blanks would push the drive letter away from column 1.
  EXPECT_EQ(parse("OUTFILE=   c:\\list\\free.txt   \r\n").settings.outputFiles,
            Files{"C:\\LIST\\FREE.TXT"});
  // Without a drive letter, colon and backslash at columns 1 to 3: ignored.
  for (const char* line : {"OUTFILE=\\LIST\\FREE.BBS", "OUTFILE=C:LIST\\FREE.BBS",
                           "OUTFILE=CC:\\LIST\\FREE.BBS", "OUTFILE=", "OUTFILE=C:/LIST/FREE.BBS"}) {
    // With its one OUTFILE= line ignored, the file has no output, which is how a refused value
    // shows here.
    EXPECT_EQ(parse(line).status, ConfigurationStatus::kNoOutputFile) << line;
  }

  std::string eleven;
  Files ten;
  // Eleven good lines are written but ten expected: the list keeps the first ten in file order,
  // and the one too many is dropped without failing the file.
  for (int i = 1; i <= 11; ++i) {
    eleven += "OUTFILE=C:\\LIST\\FREE" + std::to_string(i) + ".TXT\r\n";
    if (i <= 10) ten.push_back("C:\\LIST\\FREE" + std::to_string(i) + ".TXT");
  }
  const Parsed p = parse(eleven);
  ASSERT_EQ(p.status, ConfigurationStatus::kAccepted);
  EXPECT_EQ(p.settings.outputFiles, ten);

  // The later tests of an OUTFILE= line see only its value; an eleventh line
  // is dropped before any of them.
  EXPECT_TRUE(parse(std::string(kOneOutput) + "OUTFILE= BYAREA=TRUE\r\n").settings.byArea);
  EXPECT_FALSE(parse(eleven + "OUTFILE= BYAREA=TRUE\r\n").settings.byArea);
}

TEST(ParseConfiguration, ExcludeLines) {
  const std::string out(kOneOutput);
  EXPECT_EQ(excludedAreas(parse(out + "EXCLUDE=1, 2, ,5-7").settings.excludedAreas),
            (std::vector<int>{1, 2, 5, 6, 7}));
  EXPECT_EQ(excludedAreas(parse(out + "EXCLUDE=,3").settings.excludedAreas), std::vector<int>{3});
  EXPECT_EQ(excludedAreas(parse(out + "EXCLUDE=   9").settings.excludedAreas), std::vector<int>{9});

  // The last line with a value wins; one of a blank and a comma excludes nothing.
  const Parsed twice = parse(out + "EXCLUDE=1,2\r\nEXCLUDE= ,\r\n");
  ASSERT_EQ(twice.status, ConfigurationStatus::kAccepted);
  // The map is present but has no bit set, which is not the same as no map: the second list
  // replaced the first with an empty selection instead of being skipped.
  EXPECT_FALSE(twice.settings.excludedAreas.empty());
  EXPECT_EQ(excludedAreas(twice.settings.excludedAreas), std::vector<int>{});
  // "EXCLUDE=" with nothing after it is no value.
  EXPECT_EQ(excludedAreas(parse(out + "EXCLUDE=5\r\nEXCLUDE=\r\n").settings.excludedAreas),
            std::vector<int>{5});

  // The parser has one status for both ways a list can fail, so the two overflowing numbers, 1E400
  // and 99999999999, end as kInvalidExcludeList just like a downward range.
  for (const char* list : {"7-5", "-5", "5-", "40000", "32761", "1E400", "3,99999999999"}) {
    EXPECT_EQ(parse(out + "EXCLUDE=" + list).status, ConfigurationStatus::kInvalidExcludeList)
        << list;
  }
  EXPECT_EQ(parse(out + "EXCLUDE=32760").status, ConfigurationStatus::kAccepted);
  // A bad list fails even when a good one follows.
  EXPECT_EQ(parse(out + "EXCLUDE=7-5\r\nEXCLUDE=1\r\n").status,
            ConfigurationStatus::kInvalidExcludeList);
}

TEST(ParseConfiguration, LineEndsOfEveryKind) {
  using Files = std::vector<std::string>;
  // The byte strings below differ in line ends but name the same two files, so one expected list
  // serves them all.
  const Files both{"C:\\A.BBS", "C:\\B.TXT"};
  for (const char* bytes :
       {"OUTFILE=C:\\A.BBS\rOUTFILE=C:\\B.TXT\r", "OUTFILE=C:\\A.BBS\nOUTFILE=C:\\B.TXT\n",
        "OUTFILE=C:\\A.BBS\r\nOUTFILE=C:\\B.TXT",
        "OUTFILE=C:\\A.BBS\r\nOUTFILE=C:\\B.TXT\r\n\x1A"}) {
    const Parsed p = parse(bytes);
    ASSERT_EQ(p.status, ConfigurationStatus::kAccepted);
    EXPECT_EQ(p.settings.outputFiles, both);
  }
  // The only line, ended by byte 26 alone, is read; so is a last one after
  // others.
  for (const char* bytes :
       {"OUTFILE=C:\\B.TXT\x1A", "OUTFILE=C:\\A.BBS\r\nOUTFILE=C:\\B.TXT\x1A"}) {
    const Parsed p = parse(bytes);
    EXPECT_EQ(p.status, ConfigurationStatus::kAccepted) << bytes;
    // Must stop the test when the list is empty, because back() on an empty vector is undefined.
    ASSERT_FALSE(p.settings.outputFiles.empty()) << bytes;
    EXPECT_EQ(p.settings.outputFiles.back(), "C:\\B.TXT") << bytes;
  }
  // The settings start over: the database name and the output list.
  RunSettings settings;
  // Old values are put in first to show that parsing resets them: without the reset, OLD.DAT would
  // survive a file with no GROUP= line and C:\OLD.BBS would stand ahead of the new output.
  settings.databaseName = "OLD.DAT";
  settings.outputFiles = {"C:\\OLD.BBS"};
  ASSERT_EQ(parseConfiguration("OUTFILE=C:\\A.BBS", settings), ConfigurationStatus::kAccepted);
  EXPECT_EQ(settings.databaseName, "ALLFILES.DAT");
  EXPECT_EQ(settings.outputFiles, Files{"C:\\A.BBS"});
}

// ---------------------------------------------------------------------------
// Lines that set nothing but look as if they should.

// The remarks of a file of one good OUTFILE= line and then `line`.
std::vector<ConfigurationRemark> remarksAfter(const std::string& line, RunSettings& settings) {
  std::vector<ConfigurationRemark> remarks;
  // The status is not looked at, as callers want the remarks alone. The good OUTFILE= line holds
  // number 1, so remarks about `line` carry number 2.
  parseConfiguration(std::string(kOneOutput) + line + "\r\n", settings, &remarks);
  return remarks;
}

TEST(ConfigurationNotes, LookAlikeLines) {
  using F = ConfigurationFault;
  struct Case {
    std::string line;
    std::optional<F> fault;  // nullopt: no note
    std::string text;
    std::string hint;
  };
  // The meaning of `hint` depends on the fault: the nearest key for an unknown one, "column",
  // "equals" or "both" for a misplaced one, the expected word for a flag, the shortened name for
  // an output file. In "C:\FREELISTS\A.TEXT /CLS" the switch is left out of `text`, and FREELISTS
  // loses its ninth letter and TEXT its fourth. FREE.LIST.TXT has two dots, which shortening
  // cannot cure, so its hint is empty.
  const Case cases[] = {
      {"EXLCUDE=33", F::kUnknownKey, "EXLCUDE", "EXCLUDE="},
      {"exlcude = 33", F::kUnknownKey, "EXLCUDE", "EXCLUDE="},
      {"  BYARAE=TRUE", F::kUnknownKey, "BYARAE", "BYAREA="},
      {"OUTFILES=C:\\X.TXT", F::kUnknownKey, "OUTFILES", "OUTFILE="},
      {"GRUOP=NIGHT", F::kUnknownKey, "GRUOP", "GROUP="},
      {"BANNER=WELCOME", F::kUnknownKey, "BANNER", ""},  // no key is close
      {"X=1", F::kUnknownKey, "X", ""},
      {" OUTFILE=C:\\LISTINGS\\B.TXT", F::kKeyOutOfPlace, "OUTFILE=", "column"},
      {"\tBYAREA=TRUE", F::kKeyOutOfPlace, "BYAREA=", "column"},
      {"OUTFILE = C:\\LISTINGS\\B.TXT", F::kKeyOutOfPlace, "OUTFILE=", "equals"},
      {"  exclude =33", F::kKeyOutOfPlace, "EXCLUDE=", "both"},
      {"BYAREA=YES", F::kFlagWordMissing, "BYAREA=", "TRUE"},
      {"FORMAT=SINGEL", F::kFlagWordMissing, "FORMAT=", "SINGLE"},
      {"PASSWORD=NO", F::kFlagWordMissing, "PASSWORD=", "YES"},
      {"offline=", F::kFlagWordMissing, "OFFLINE=", "YES"},
      {"OUTFILE=C:\\LISTINGS\\FREEFILES.TXT", F::kOutfileNotDosName, "C:\\LISTINGS\\FREEFILES.TXT",
       "C:\\LISTINGS\\FREEFILE.TXT"},
      {"OUTFILE=C:\\FREELISTS\\A.TEXT /CLS", F::kOutfileNotDosName, "C:\\FREELISTS\\A.TEXT",
       "C:\\FREELIST\\A.TEX"},
      {"OUTFILE=C:\\LISTINGS\\FREE.LIST.TXT", F::kOutfileNotDosName, "C:\\LISTINGS\\FREE.LIST.TXT",
       ""},
      // Lines that set something, or that are plainly no setting.
      {"OUTFILE=C:\\LISTINGS\\FREEFILE.TXT", std::nullopt, "", ""},
      {"OUTFILE=C:\\LISTINGS\\..\\X.TXT", std::nullopt, "", ""},
      {"BYAREA=TRUE", std::nullopt, "", ""},
      {"OFFLINE=YESTERDAY", std::nullopt, "", ""},    // the word inside a longer one sets it
      {"OUTFILE=BYAREA=TRUE", std::nullopt, "", ""},  // its value sets the flag
      {"; nightly listings", std::nullopt, "", ""},
      {"REM FORMAT=SINGLE", std::nullopt, "", ""},
      {"", std::nullopt, "", ""},
      {"   ", std::nullopt, "", ""},
      {"GROUP=", std::nullopt, "", ""},
      {"=5", std::nullopt, "", ""},
      {"1=5", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    RunSettings settings;
    const std::vector<ConfigurationRemark> remarks = remarksAfter(c.line, settings);
    if (!c.fault) {
      // Calling front() in the message is sound because the streamed part is evaluated just when
      // the expectation fails, and then there is at least one remark.
      EXPECT_TRUE(remarks.empty()) << c.line << ": " << remarks.front().text;
      continue;
    }
    // Must come before the indexed checks below, and it ends the whole test on a mismatch, so
    // later rows are then not tried.
    ASSERT_EQ(remarks.size(), 1u) << c.line;
    EXPECT_EQ(remarks[0].fault, *c.fault) << c.line;
    EXPECT_EQ(remarks[0].line, 2) << c.line;
    // `written` keeps the case and blanks of the file, while `text` below is in upper case and
    // trimmed: "exlcude = 33" is noted as EXLCUDE.
    EXPECT_EQ(remarks[0].written, c.line) << c.line;
    EXPECT_EQ(remarks[0].text, c.text) << c.line;
    EXPECT_EQ(remarks[0].hint, c.hint) << c.line;
  }
}

// The notes change nothing of what the lines mean.
TEST(ConfigurationNotes, TheSettingsAreAsWithoutTheNotes) {
  // Holds one line for each kind of note, then a comment and an empty line that earn none. Its
  // single accepted output is the name too long for DOS, so that line is both noted and used.
  const std::string text =
      "EXLCUDE=33\r\nBYAREA=YES\r\n OUTFILE=C:\\B.TXT\r\nFORMAT =SINGLE\r\n"
      "OUTFILE=C:\\LISTINGS\\FREEFILES.TXT\r\n; remark\r\n\r\n";
  RunSettings quiet;
  RunSettings noted;
  std::vector<ConfigurationRemark> remarks;
  // The same text is read without and with a place for remarks; collecting them must not alter
  // status or settings.
  ASSERT_EQ(parseConfiguration(text, quiet), ConfigurationStatus::kAccepted);
  ASSERT_EQ(parseConfiguration(text, noted, &remarks), ConfigurationStatus::kAccepted);
  EXPECT_EQ(noted.outputFiles, quiet.outputFiles);
  EXPECT_EQ(noted.outputFiles, std::vector<std::string>{"C:\\LISTINGS\\FREEFILES.TXT"});
  EXPECT_FALSE(noted.byArea);
  EXPECT_FALSE(noted.singleColumn);
  EXPECT_TRUE(noted.excludedAreas.empty());
  std::vector<int> lines;
  for (const ConfigurationRemark& remark : remarks) lines.push_back(remark.line);
  EXPECT_EQ(lines, (std::vector<int>{1, 2, 3, 4, 5}));
}

// A line that ends the file's use is the failure's, never noted as one
// that sets nothing.
TEST(ConfigurationNotes, ALineThatFailsTheFileIsNoLineThatSetsNothing) {
  RunSettings settings;
  std::vector<ConfigurationRemark> remarks;
  // The value "EXCLUDE=7-5" has no drive at its start and is no output file, but the later tests
  // of the line see that value and find an EXCLUDE= list in it. The list runs downwards and fails
  // the file, so one remark is due, with the failing item as its text, and no second one about the
  // line itself.
  EXPECT_EQ(
      parseConfiguration(std::string(kOneOutput) + "OUTFILE=EXCLUDE=7-5\r\n", settings, &remarks),
      ConfigurationStatus::kInvalidExcludeList);
  ASSERT_EQ(remarks.size(), 1u);
  EXPECT_EQ(remarks[0].fault, ConfigurationFault::kInvalidExcludeList);
  EXPECT_EQ(remarks[0].text, "7-5");
}

TEST(ConfigurationNotes, TheLinesThatSetSomething) {
  RunSettings settings;
  std::vector<SettingLine> set;
  ASSERT_EQ(parseConfiguration("; x\r\nGROUP=NIGHT\r\nOUTFILE=c:\\a.txt\r\nBYAREA=NO\r\n"
                               "BYAREA=TRUE\r\nEXCLUDE=1-3\r\n",
                               settings, nullptr, &set),
            ConfigurationStatus::kAccepted);
  ASSERT_EQ(set.size(), 4u);
  EXPECT_EQ(set[0].line, 2);
  EXPECT_EQ(set[0].key, "GROUP=");
  EXPECT_EQ(set[1].line, 3);
  // The report keeps the lower-case path as it stands in the file, although the setting made from
  // it is in upper case.
  EXPECT_EQ(set[1].written, "OUTFILE=c:\\a.txt");
  EXPECT_EQ(set[2].line, 5);
  EXPECT_EQ(set[2].key, "BYAREA=");
  EXPECT_EQ(set[3].key, "EXCLUDE=");
}

TEST(ConfigurationNotes, NearestKeyAndDosNames) {
  // The words show different slips: two letters swapped in EXLCUDE and FROMAT, one left out in
  // PASWORD, one added in GROUPS. The argument has no equals sign, but the returned key does.
  EXPECT_EQ(nearestKey("EXLCUDE"), "EXCLUDE=");
  EXPECT_EQ(nearestKey("FROMAT"), "FORMAT=");
  EXPECT_EQ(nearestKey("PASWORD"), "PASSWORD=");
  EXPECT_EQ(nearestKey("GROUPS"), "GROUP=");
  EXPECT_EQ(nearestKey("GR"), "");  // too little of the word is left
  EXPECT_EQ(nearestKey("FILE"), "");
  EXPECT_EQ(nearestKey("EXCLUDE"), "");  // a key is no slip

  // LISTINGS has exactly eight letters, the longest base name that fits, so neither field is
  // filled.
  EXPECT_EQ(checkDosName("C:\\LISTINGS\\FREE.TXT").shortForm, "");
  EXPECT_EQ(checkDosName("C:\\LISTINGS\\FREE.TXT").reason, "");
  // Directories are shortened by the same rule as file names: LONGDIRECTORY keeps its first eight
  // letters, and the short last component stays as it is.
  EXPECT_EQ(checkDosName("C:\\LONGDIRECTORY\\FREE.TXT").shortForm, "C:\\LONGDIRE\\FREE.TXT");
  // A reason names the component at fault and not the full path, which tells a bad directory, as
  // in A.B.C below, from a bad file name.
  EXPECT_EQ(checkDosName("C:\\LISTINGS\\FREE+.TXT").reason,
            "FREE+.TXT holds a character that DOS does not allow in a name");
  EXPECT_EQ(checkDosName("C:\\LISTINGS\\.TXT").reason, ".TXT has no name before its dot");
  EXPECT_EQ(checkDosName("C:\\A.B.C\\FREE.TXT").reason, "A.B.C has more than one dot");
  // A trailing dot is dropped as DOS drops it: the name DOS opens is shown.
  EXPECT_EQ(checkDosName("C:\\LISTINGS\\FREE.TXT.").reason, "");
  EXPECT_EQ(checkDosName("C:\\LISTINGS\\FREE.TXT.").shortForm, "C:\\LISTINGS\\FREE.TXT");
}

// ---------------------------------------------------------------------------
// Runs: locating and reading on a drive C:.

using RunPtr = std::unique_ptr<talvoren::Run>;

// Gives tests a fake host and helpers that start a run, read its screen and locate a file. Each
// start() makes a new run on the same host_, so files, environment variables and the current
// directory set by a test stay in force across several located() or expectNotFound() calls.
class ConfigurationRun : public ::testing::Test {
 protected:
  // A run at the point where the configuration is located: the title screen
  // is up.
  RunPtr start() {
    RunPtr run = host_.makeRun();
    run->console.DetectVideo();
    run->console.DrawTitleScreen();
    host_.keyboard.keys.push_back(' ');  // cuts a countdown short
    return run;
  }

  // The row without its frame and blanks.
  static std::string content(const talvoren::Run& run, int row) {
    // The frame character takes three bytes in UTF-8, which is why pieces are removed by
    // frame.size() and not by one character. The frame is taken off before the blanks, since those
    // inside it are not at the ends of the row until then.
    std::string text = run.console.rowText(row);
    const std::string frame = "\u2551";  // the double vertical line
    if (text.rfind(frame, 0) == 0) text.erase(0, frame.size());
    // The size test comes first so that the subtraction cannot wrap around on a row shorter than
    // the frame character.
    if (text.size() >= frame.size() &&
        text.compare(text.size() - frame.size(), frame.size(), frame) == 0) {
      text.erase(text.size() - frame.size());
    }
    const std::size_t first = text.find_first_not_of(' ');
    // A row of blanks is reported as empty here; going on with npos would make substr throw.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
  }

  // Locates and returns configPath; a run that ends fails the test.
  std::string located(const std::string& commandLine) {
    RunPtr run = start();
    try {
      locateConfiguration(*run, commandLine);
    } catch (const RunEnded&) {
      // Records the failure with the text of row 20, where the error report stands, and lets the
      // function go on, so the caller then compares whatever configPath holds.
      ADD_FAILURE() << commandLine << ": " << content(*run, 20);
    }
    return run->settings.configPath;
  }

  // Locates, expecting the run to end with the not-found report.
  void expectNotFound(const std::string& commandLine, const std::string& reported, bool searched) {
    // `searched` tells the two kinds of report apart: true for a bare name looked for in the
    // current directory and along PATH, false for a name with its own directory. Row 20 has the
    // same form in both, while rows 22 and 23 differ.
    RunPtr run = start();
    try {
      locateConfiguration(*run, commandLine);
      ADD_FAILURE() << commandLine << " was found";
      // ADD_FAILURE does not leave the function, and without this return the screen checks would
      // add misleading failures for a run that never showed the report.
      return;
    } catch (const RunEnded& ended) {
      EXPECT_EQ(ended.exitStatus, kExitFailed);
    }
    EXPECT_EQ(content(*run, 20), reported + " -- not found.  See documentation.");
    EXPECT_EQ(content(*run, 21), "");
    if (searched) {
      // The search's own code is left for the report to show.
      EXPECT_EQ(content(*run, 22), "ECode error: 258, Element: 1");
      EXPECT_EQ(content(*run, 23), "");
    } else {
      EXPECT_EQ(content(*run, 22), ">>PLEASE WRITE DOWN THE ERROR INFORMATION<<");
      EXPECT_EQ(content(*run, 23), "Program will terminate in 5 seconds - or strike any key");
    }
  }

  // Fresh for each test, as GoogleTest builds a new fixture object per test.
  talvoren::testing::FakeHost host_;
};

TEST_F(ConfigurationRun, RefusedNameOnTheClearedScreen) {
  RunPtr run = start();
  try {
    // The extension is judged before any search: no such file is written to the drive, yet the
    // report is about validity and not about a missing file. The name appears there in upper case.
    locateConfiguration(*run, "/cfg=c:\\bbs\\makewild.dat");
    ADD_FAILURE() << "not refused";
  } catch (const RunEnded& ended) {
    EXPECT_EQ(ended.exitStatus, kExitFailed);
  }
  // Goes through the whole screen to show that the title was cleared and that nothing but the
  // message remains. The nine blanks put its first character in column 10.
  for (int row = 1; row <= 25; ++row) {
    if (row == 10) {
      EXPECT_EQ(run->console.rowText(row),
                std::string(9, ' ') + "C:\\BBS\\MAKEWILD.DAT - not a valid configuration file.");
    } else if (row != 25) {  // the last row holds the cursor of the ending
      EXPECT_EQ(run->console.rowText(row), "") << "row " << row;
    }
  }
}

TEST_F(ConfigurationRun, FoundInTheCurrentDirectoryFirst) {
  host_.drive.write("BBS/TALVOREN.CFG", kOneOutput);
  host_.drive.write("OTHER/TALVOREN.CFG", kOneOutput);
  host_.environment.variables["PATH"] = "C:\\OTHER";
  host_.chdir("BBS");
  EXPECT_EQ(located(""), "C:\\BBS\\TALVOREN.CFG");
  // A name given on the command line without a directory goes through the same search as the
  // default one.
  EXPECT_EQ(located("/CFG=talvoren.cfg"), "C:\\BBS\\TALVOREN.CFG");

  // From the root neither file is in the current directory, so the same PATH entry that was passed
  // over before now supplies the file.
  host_.chdir("");
  EXPECT_EQ(located(""), "C:\\OTHER\\TALVOREN.CFG");
}

TEST_F(ConfigurationRun, FoundAlongPath) {
  host_.drive.write("BBS/NIGHT.CFG", kOneOutput);
  host_.drive.write("TALVOREN.CFG", kOneOutput);
  // Neither file lies in WORK, so whatever is found below must come from PATH.
  host_.chdir("WORK");
  struct Case {
    std::string path;
    std::string commandLine;
    std::string configPath;
  };
  // An entry that already ends in a backslash gets no second one. "\BBS" has no drive, so "C:\" is
  // put before it as it stands, which leaves two backslashes in the expected path. The last row
  // uses the host's form, with colons between entries; the directory on the fake drive is turned
  // into C:\BBS.
  const Case cases[] = {
      {"C:\\DOS;C:\\BBS", "/CFG=NIGHT.CFG", "C:\\BBS\\NIGHT.CFG"},
      {"c:\\dos;c:\\bbs\\", "/CFG=NIGHT.CFG", "C:\\BBS\\NIGHT.CFG"},  // one backslash
      {"C:\\DOS;C:\\", "", "C:\\TALVOREN.CFG"},
      {"\\BBS", "/CFG=NIGHT.CFG", "C:\\\\BBS\\NIGHT.CFG"},  // given the current drive
      // A host PATH: its directories by their DOS names.
      {"/usr/bin:" + (host_.drive.path() / "BBS").string(), "/CFG=NIGHT.CFG", "C:\\BBS\\NIGHT.CFG"},
  };
  for (const Case& c : cases) {
    host_.environment.variables["PATH"] = c.path;
    EXPECT_EQ(located(c.commandLine), c.configPath) << c.path;
  }
}

TEST_F(ConfigurationRun, NotFound) {
  host_.drive.write("BBS/NIGHT.CFG", kOneOutput);
  host_.chdir("WORK");
  expectNotFound("", "TALVOREN.CFG", true);
  // C:\BBS does hold NIGHT.CFG, but it comes after the empty entry and is not reached. Should the
  // search skip empty entries instead, the file would be found and the next check would fail.
  host_.environment.variables["PATH"] = "C:\\DOS;;C:\\BBS";  // the empty entry ends it
  expectNotFound("/CFG=NIGHT.CFG", "NIGHT.CFG", true);
  // A name with a directory is reported by its full name.
  expectNotFound("/CFG=C:\\BBS\\GONE.CFG", "C:\\BBS\\GONE.CFG", false);
  // The relative name is completed from the current directory WORK and looked for there alone; the
  // report shows that full name so a user can see which place was tried.
  expectNotFound("/CFG=SUB\\NIGHT.CFG", "C:\\WORK\\SUB\\NIGHT.CFG", false);
  expectNotFound("/CFG=Q:\\NIGHT.CFG", "Q:\\NIGHT.CFG", false);  // no such drive
}

TEST_F(ConfigurationRun, NamesWithTheirOwnDirectory) {
  const std::string longName = "CONFIGURATIONS/NIGHTLY-FREE-FILES-LISTING.CFG";
  // Files are written under lower-case names but asked for in upper case, so the lookup on the
  // drive has to ignore case.
  host_.drive.write("bbs/night.cfg", kOneOutput);
  host_.drive.write("bbs/sub/night.cfg", kOneOutput);
  host_.drive.write("etc/talvoren/night.cfg", kOneOutput);
  host_.drive.write("bbs/" + longName, kOneOutput);
  // Nothing is written to this directory, and names with a directory of their own must be found
  // without PATH.
  host_.environment.variables["PATH"] = "C:\\ELSEWHERE";
  host_.chdir("bbs");
  EXPECT_EQ(located("/CFG=C:\\BBS\\NIGHT.CFG"), "C:\\BBS\\NIGHT.CFG");
  EXPECT_EQ(located("/CFG=SUB\\NIGHT.CFG"), "C:\\BBS\\SUB\\NIGHT.CFG");
  EXPECT_EQ(located("/CFG=.\\SUB\\..\\NIGHT.CFG"), "C:\\BBS\\NIGHT.CFG");
  EXPECT_EQ(located("/CFG=/etc/talvoren/night.cfg"), "C:\\ETC\\TALVOREN\\NIGHT.CFG");
  // "C:" without a backslash starts from the current directory, here BBS. Components longer than
  // 8.3 are kept whole in configPath and not shortened.
  EXPECT_EQ(located("/CFG=C:" + longName),
            "C:\\BBS\\CONFIGURATIONS\\NIGHTLY-FREE-FILES-LISTING.CFG");
  host_.chdir("work");
  // The ".." leaves WORK for the root before BBS and SUB are added, so the stored path has no
  // relative parts.
  EXPECT_EQ(located("/CFG=..\\BBS\\SUB\\NIGHT.CFG"), "C:\\BBS\\SUB\\NIGHT.CFG");
}

TEST_F(ConfigurationRun, ReadIntoTheSettings) {
  host_.drive.write("BBS/TALVOREN.CFG",
                    "GROUP=NIGHTLY\nOUTFILE=C:\\LIST\\FREE.BBS /CLS\nEXCLUDE=2-3\nBYAREA=TRUE");
  RunPtr run = start();
  // Set by hand to test reading without locating; readConfiguration takes the path from here.
  run->settings.configPath = "C:\\BBS\\TALVOREN.CFG";
  readConfiguration(*run);
  EXPECT_EQ(run->settings.databaseName, "NIGHTLY.DAT");
  EXPECT_EQ(run->settings.outputFiles, std::vector<std::string>{"C:\\LIST\\FREE.BBS /CLS"});
  EXPECT_EQ(excludedAreas(run->settings.excludedAreas), (std::vector<int>{2, 3}));
  EXPECT_TRUE(run->settings.byArea);
}

TEST_F(ConfigurationRun, BadFormat) {
  // Four ways to the same report: an output without a drive, a range downwards, a number too
  // large, and an empty file, which has no output either. The reason is not told apart on the
  // screen.
  for (const char* bytes : {"OUTFILE=\\LIST\\FREE.BBS\r\nBYAREA=TRUE\r\n",
                            "OUTFILE=C:\\LIST\\FREE.BBS\r\nEXCLUDE=7-5\r\n",
                            "OUTFILE=C:\\LIST\\FREE.BBS\r\nEXCLUDE=1E400\r\n", ""}) {
    host_.drive.write("NIGHT.CFG", bytes);
    RunPtr run = start();
    run->settings.configPath = "C:\\NIGHT.CFG";
    try {
      readConfiguration(*run);
      ADD_FAILURE() << bytes << " accepted";
      // Needed because ADD_FAILURE lets the loop body go on; an accepted file has no error screen
      // to check.
      continue;
    } catch (const RunEnded& ended) {
      EXPECT_EQ(ended.exitStatus, kExitFailed);
    }
    // The expected text says TALVOREN.CFG although the file read is NIGHT.CFG.
    EXPECT_EQ(content(*run, 20), "Configuration file: TALVOREN.CFG bad format. See documentation.");
    EXPECT_EQ(content(*run, 21), "");
    EXPECT_EQ(content(*run, 22), ">>PLEASE WRITE DOWN THE ERROR INFORMATION<<");
    EXPECT_EQ(content(*run, 23), "Program will terminate in 5 seconds - or strike any key");
  }
}

TEST_F(ConfigurationRun, AFileThatCannotBeReadIsLeftToTheTrap) {
  // Writing a file inside SUB makes SUB exist as a directory, which gives the second path below
  // something that is there but cannot be read as a file.
  host_.drive.write("BBS/SUB/X.TXT", "");
  RunPtr run = start();
  // The first path names a file that was not written, the second a directory. Both must come out
  // as RunError and not as the RunEnded of a bad format, so that the caller's trap can deal with
  // them. One run serves for both, since the error leaves readConfiguration without ending the
  // run.
  for (const char* path : {"C:\\NIGHT.CFG", "C:\\BBS\\SUB"}) {
    run->settings.configPath = path;
    EXPECT_THROW(readConfiguration(*run), RunError) << path;
  }
}

}  // namespace
}  // namespace talvoren

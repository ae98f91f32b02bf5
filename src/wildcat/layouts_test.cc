// The BBS file layouts pinned by bytes written out by hand: the writers of
// BBS file bytes and the readers both take their offsets from
// wildcat/layouts.h, so a wrong offset there would pass every test that
// writes a file and reads it back. These bytes are what the BBS itself
// keeps, independent of that header.
#include "wildcat/layouts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "bbs_writer/database_writer.h"
#include "bbs_writer/filearea_writer.h"
#include "bbs_writer/makewild_writer.h"
#include "wildcat/area_names.h"
#include "wildcat/file_database.h"
#include "wildcat/makewild.h"

namespace talvoren {
namespace {

// "00 4F ..." -> the bytes; blanks and line breaks are only for the eye.
std::string fromHex(const std::string& hex) {
  std::string bytes;
  std::string digits;
  for (char ch : hex) {
    if (std::isspace(static_cast<unsigned char>(ch))) continue;
    digits += ch;
    if (digits.size() == 2) {
      bytes += static_cast<char>(std::stoi(digits, nullptr, 16));
      digits.clear();
    }
  }
  EXPECT_TRUE(digits.empty()) << "an odd number of hex digits";
  return bytes;
}

Bytes bytesOf(const std::string& text) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The first offset where two byte strings differ, for a message that points
// at the field.
std::string firstDifference(const std::string& actual, const std::string& expected) {
  for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
    if (actual[i] != expected[i]) return "first difference at offset " + std::to_string(i);
  }
  return actual.size() == expected.size() ? "equal" : "lengths differ";
}

// A live record of 164 bytes: size 123456, GAME.ZIP with a password, day
// 36000, "Chess", free and offline, 300 downloads, area 7.
const char* const kRecordHex =
    "00 00 00 00 40 E2 01 00 08 47 41 4D 45 2E 5A 49"  //   0: status, size, name
    "50 00 00 00 00 02 50 57 00 00 00 00 00 00 00 00"  //  16: password
    "00 00 00 00 A0 8C 00 00 00 00 00 00 00 00 00 00"  //  32: day number
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  //  48
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 05 43"  //  64: description
    "68 65 73 73 00 00 00 00 00 00 00 00 00 00 00 00"  //  80
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  //  96
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // 112
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // 128
    "00 00 00 00 00 00 00 00 00 00 00 00 24 00 2C 01"  // 144: flags, downloads
    "00 00 07 00";                                     // 160: area

bbs_writer::DatabaseRecord handWrittenRecord() {
  bbs_writer::DatabaseRecord record;
  record.size = 123456;
  record.name = "GAME.ZIP";
  record.password = "PW";
  record.dayNumber = 36000;
  record.description = "Chess";
  record.flags = bbs_writer::kFreeFlag | bbs_writer::kOfflineFlag;
  record.downloads = 300;
  record.area = 7;
  return record;
}

TEST(DatabaseLayout, TheWriterWritesTheRecordByteForByte) {
  const std::string expected = fromHex(kRecordHex);
  ASSERT_EQ(expected.size(), 164u);
  const std::string written = bbs_writer::recordBytes(handWrittenRecord(), 164);
  EXPECT_EQ(written, expected) << firstDifference(written, expected);
}

TEST(DatabaseLayout, TheReaderDecodesEveryFieldOfTheRecord) {
  const std::string bytes = fromHex(kRecordHex);
  FileRecord file;
  ASSERT_TRUE(decodeRecord(bytesOf(bytes), 100, file));
  EXPECT_EQ(file.name, "GAME.ZIP");
  EXPECT_TRUE(file.hasPassword);
  EXPECT_EQ(file.dayNumber, 36000);
  EXPECT_EQ(file.area, 7);
  EXPECT_EQ(file.downloads, 300);
  EXPECT_EQ(file.size, 123456);
  EXPECT_EQ(file.description, "Chess");
  EXPECT_TRUE(file.free);
  EXPECT_TRUE(file.offline);

  const auto keys = peekSelectionKeys(bytesOf(bytes), 100);
  ASSERT_TRUE(keys.has_value());
  EXPECT_TRUE(keys->named);
  EXPECT_TRUE(keys->inRange);
  EXPECT_EQ(keys->area, 7);
  EXPECT_TRUE(keys->hasPassword);
  EXPECT_TRUE(keys->free);
  EXPECT_TRUE(keys->offline);
}

TEST(DatabaseLayout, TheHeaderHoldsTheRecordLengthAtTwelve) {
  bbs_writer::DatabaseFile file;
  file.recordLength = 164;
  file.headerValue8 = 0x1234;
  file.records = {handWrittenRecord()};
  const std::string expected = fromHex("00 00 00 00 00 00 00 00 34 12 00 00 A4 00 00 00") +
                               std::string(164 - 16, '\0') + fromHex(kRecordHex);
  const std::string written = bbs_writer::databaseBytes(file);
  EXPECT_EQ(written, expected) << firstDifference(written, expected);
}

// A span of hand-written bytes at an offset of an otherwise zero file.
struct Span {
  std::size_t offset;
  const char* hex;
};

struct MakewildCase {
  int layout;
  std::vector<Span> spans;
  const char* version;
};

TEST(MakewildLayout, EachLayoutByteForByteThroughWriterAndReader) {
  // Version, BBS name "Cold Harbour", directory C:\WC\, 300 file areas and
  // 20 conferences, in each layout's places.
  const std::vector<MakewildCase> cases = {
      {4,
       {{0, "04 34 2E 31 30"},
        {99, "0C 43 6F 6C 64 20 48 61 72 62 6F 75 72"},
        {130, "06 43 3A 5C 57 43 5C"},
        {1105, "2C 01 14 00"}},
       "4.10"},
      {3,
       {{0, "04 33 2E 33 30"},
        {64, "0C 43 6F 6C 64 20 48 61 72 62 6F 75 72"},
        {95, "06 43 3A 5C 57 43 5C"},
        {801, "2C 01 14 00"}},
       "3.30"},
  };
  for (const MakewildCase& c : cases) {
    SCOPED_TRACE("layout " + std::to_string(c.layout));
    std::string expected(1280, '\0');
    for (const Span& span : c.spans) {
      const std::string bytes = fromHex(span.hex);
      expected.replace(span.offset, bytes.size(), bytes);
    }

    bbs_writer::MakewildFile file;
    file.layout = c.layout;
    file.versionText = c.version;
    file.bbsName = "Cold Harbour";
    file.fileDbPath = "C:\\WC\\";
    file.maxFileAreas = 300;
    file.maxConferences = 20;
    const std::string written = bbs_writer::makewildBytes(file);
    EXPECT_EQ(written, expected) << firstDifference(written, expected);

    const MakewildValues values = decodeMakewild(bytesOf(expected));
    EXPECT_EQ(values.problem, MakewildProblem::kNone);
    EXPECT_EQ(values.layoutVersion, c.layout);
    EXPECT_EQ(values.versionText, c.version);
    EXPECT_EQ(values.bbsName, "Cold Harbour");
    EXPECT_EQ(values.fileDbPath, "C:\\WC\\");
    EXPECT_EQ(values.maxFileAreas, 300);
    EXPECT_EQ(values.maxConferences, 20);
  }
}

TEST(FileAreaLayout, TheSecondAreasRecordByteForByteThroughWriterAndReader) {
  // Two records of 40 bytes; area 2 is "Utilities", area 1 has no name.
  const std::string expected =
      std::string(40, '\0') + fromHex("09 55 74 69 6C 69 74 69 65 73") + std::string(30, '\0');
  bbs_writer::FileAreaFile file;
  file.recordLength = 40;
  file.areaCount = 2;
  file.names = {{2, "Utilities"}};
  const std::string written = bbs_writer::fileAreaBytes(file);
  EXPECT_EQ(written, expected) << firstDifference(written, expected);

  EXPECT_EQ(areaNameOf(bytesOf(expected.substr(0, 40))), "");
  EXPECT_EQ(areaNameOf(bytesOf(expected.substr(40, 40))), "Utilities");
}

}  // namespace
}  // namespace talvoren

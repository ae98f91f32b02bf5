/*
 * Checks the file database from its smallest pieces up to the whole record loop: date and number
 * texts, the decoding of one record, the keys peeked without decoding, and then files on a fake
 * drive. The record cases build bytes with the writer, change one field of a good record and
 * compare what comes back. The file cases write a database, open it and step
 * run.state.recordNumber from 1 until the data ends, decoding a live record before the next read
 * replaces it. Expected failures are either a RunError with its number or a RunEnded with the
 * report on the console.
 */
#include "wildcat/file_database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bbs_writer/database_writer.h"
#include "fixture/fake_host.h"
#include "services/errors.h"

namespace talvoren {
namespace {

using bbs_writer::databaseBytes;
using bbs_writer::DatabaseFile;
using bbs_writer::DatabaseRecord;
using bbs_writer::kFreeFlag;
using bbs_writer::kOfflineFlag;
using bbs_writer::recordBytes;

// Passed to the decoder and the peek and set in the fixture's run, so areas 1 to 50 are in range
// throughout and 51 is the first one out.
constexpr int kMaxAreas = 50;

// A view, not a copy: the string has to outlive its use. A temporary passed within one full
// expression lasts long enough, because decoding copies its texts and the keys are plain values.
Bytes bytesOf(const std::string& text) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// ---- dates and grouped numbers ----

TEST(DayNumberToDate, GivesTheDatesOfTheDayNumbers) {
  // Day 0 becomes day 1 of year 0, and floorDiv(-1, 4) = -1 adds one more, giving 2 January. Day
  // 36889 becomes 36890: year 101 leaves 25 - 25 = 0 days, so it falls back to year 100, a leap
  // year, with 366 days left, which is 31 December 2000. Day 65534 is the last with a date, in
  // 2079; the one after it gives zeros.
  const std::vector<std::pair<std::uint16_t, std::string>> cases = {
      {0, "01/02/00"},     {58, "02/29/00"},    {59, "03/01/00"},    {365, "01/01/01"},
      {36524, "01/01/00"}, {36583, "02/29/00"}, {36889, "12/31/00"}, {36890, "01/01/01"},
      {65534, "06/05/79"}, {65535, "00/00/00"},
  };
  for (const auto& [day, text] : cases) {
    EXPECT_EQ(dayNumberToDate(day), text) << "day " << day;
  }
}

// Keeps the last two digits, as the date text does: 1900 gives 00 and 2079 gives 79.
std::string twoDigits(long value) {
  value %= 100;
  return {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

// The expected text comes from the standard calendar, so it shares no arithmetic with
// dayNumberToDate.
std::string gregorianText(std::chrono::sys_days day) {
  const std::chrono::year_month_day date{day};
  return twoDigits(static_cast<unsigned>(date.month())) + "/" +
         twoDigits(static_cast<unsigned>(date.day())) + "/" +
         twoDigits(static_cast<int>(date.year()));
}

// January and February 1900 have 31 + 28 = 59 days, so day 59 counted from 1 January is 1 March,
// the first day on which both calendars agree. The assertion stops at the first wrong day, as an
// error in the leap years would otherwise repeat for thousands of days.
TEST(DayNumberToDate, IsTheGregorianDateFromDay59On) {
  using namespace std::chrono;
  const sys_days start = sys_days{year{1900} / January / 1};
  for (int day = 59; day <= 65534; ++day) {
    ASSERT_EQ(dayNumberToDate(static_cast<std::uint16_t>(day)), gregorianText(start + days{day}))
        << "day " << day;
  }
}

// Day 57 gives 28 February, which is 1 January plus 58 days. The loop stops there because day 58
// gives 29 February 1900, a date the Gregorian calendar does not have; the table of dates covers
// it.
TEST(DayNumberToDate, RunsOneDayAheadBeforeTheMissing29February1900) {
  using namespace std::chrono;
  const sys_days start = sys_days{year{1900} / January / 1};
  for (int day = 0; day <= 57; ++day) {
    ASSERT_EQ(dayNumberToDate(static_cast<std::uint16_t>(day)),
              gregorianText(start + days{day + 1}))
        << "day " << day;
  }
}

// Ten digits with three commas take exactly 13 characters, so the largest values have no blank in
// front. The values on both sides of 1,000 and 1,000,000 show that a comma comes only when another
// digit follows it.
TEST(GroupThousands, PutsCommasAndRightJustifiesIn13) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0, "            0"},          {999, "          999"},      {1000, "        1,000"},
      {65535, "       65,535"},      {999999, "      999,999"},   {1000000, "    1,000,000"},
      {1234567, "    1,234,567"},    {12345678, "   12,345,678"}, {1000000000, "1,000,000,000"},
      {2147483647, "2,147,483,647"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(groupThousands(value), text) << value;
  }
}

// ---- decoding one record ----

DatabaseRecord fullRecord() {
  // A record that decodes and can be selected as it stands: its area is within 1 to 50 and it has
  // a name, no password and the free flag. Cases change one thing in it, so a different result
  // comes from that change.
  DatabaseRecord record;
  record.size = 123456;
  record.name = "GAMES.ZIP";
  record.dayNumber = 36890;
  record.description = "A collection of games";
  record.flags = kFreeFlag;
  record.downloads = 77;
  record.area = 12;
  return record;
}

// One changed record and the fields expected from it. A record that is refused expects an empty
// name, size 0 and area 0.
struct DecodeCase {
  const char* label;
  DatabaseRecord record;
  bool selectable;
  std::string name;
  bool hasPassword;
  std::int32_t size;
  std::string description;
  int area;
};

// Takes the record by value, so the change stays in the copy. The plain function pointer accepts
// lambdas only if they capture nothing.
DatabaseRecord with(DatabaseRecord record, void (*change)(DatabaseRecord&)) {
  change(record);
  return record;
}

TEST(DecodeRecord, DecodesTheFieldsAndRefusesUnusableRecords) {
  const std::string desc75(75, 'd');
  // The limits show where a bad field refuses the record and where it is just emptied. A name
  // length of 0 or an area outside 1 to 50 refuses it. A name length of 13, a description length
  // of 76 or a negative size leaves it selectable, with an empty text or a size of 0. A password
  // counts by its length byte alone, so 15 is as good as 6.
  const std::vector<DecodeCase> cases = {
      {"plain", fullRecord(), true, "GAMES.ZIP", false, 123456, "A collection of games", 12},
      {"name length 0", with(fullRecord(), [](DatabaseRecord& r) { r.nameLength = 0; }), false, "",
       false, 0, "", 0},
      {"name of 12", with(fullRecord(), [](DatabaseRecord& r) { r.name = "ABCDEFGH.ZIP"; }), true,
       "ABCDEFGH.ZIP", false, 123456, "A collection of games", 12},
      {"name length 13: decodes with an empty name",
       with(fullRecord(),
            [](DatabaseRecord& r) {
              r.name = "ABCDEFGH.ZIP";
              // Overrides the length byte without touching the characters, which is how a record
              // can claim more than the 12 a name may have.
              r.nameLength = 13;
            }),
       true, "", false, 123456, "A collection of games", 12},
      {"password", with(fullRecord(), [](DatabaseRecord& r) { r.password = "SECRET"; }), true,
       "GAMES.ZIP", true, 123456, "A collection of games", 12},
      {"password length 15", with(fullRecord(), [](DatabaseRecord& r) { r.passwordLength = 15; }),
       true, "GAMES.ZIP", true, 123456, "A collection of games", 12},
      {"description of 75",
       with(fullRecord(), [](DatabaseRecord& r) { r.description = std::string(75, 'd'); }), true,
       "GAMES.ZIP", false, 123456, desc75, 12},
      {"description length 76",
       with(fullRecord(),
            [](DatabaseRecord& r) {
              r.description = std::string(75, 'd');
              // One above the maximum of 75. The description is then dropped as a whole, not
              // shortened.
              r.descriptionLength = 76;
            }),
       true, "GAMES.ZIP", false, 123456, "", 12},
      {"description keeps its blanks",
       with(fullRecord(), [](DatabaseRecord& r) { r.description = " two  blanks  "; }), true,
       "GAMES.ZIP", false, 123456, " two  blanks  ", 12},
      {"area 0", with(fullRecord(), [](DatabaseRecord& r) { r.area = 0; }), false, "", false, 0, "",
       0},
      {"area 1", with(fullRecord(), [](DatabaseRecord& r) { r.area = 1; }), true, "GAMES.ZIP",
       false, 123456, "A collection of games", 1},
      {"area max", with(fullRecord(), [](DatabaseRecord& r) { r.area = kMaxAreas; }), true,
       "GAMES.ZIP", false, 123456, "A collection of games", kMaxAreas},
      {"area max + 1", with(fullRecord(), [](DatabaseRecord& r) { r.area = kMaxAreas + 1; }), false,
       "", false, 0, "", 0},
      {"area 65535", with(fullRecord(), [](DatabaseRecord& r) { r.area = 65535; }), false, "",
       false, 0, "", 0},
      {"size -1", with(fullRecord(), [](DatabaseRecord& r) { r.size = -1; }), true, "GAMES.ZIP",
       false, 0, "A collection of games", 12},
      {"size -2147483648", with(fullRecord(), [](DatabaseRecord& r) { r.size = INT32_MIN; }), true,
       "GAMES.ZIP", false, 0, "A collection of games", 12},
      {"size 2147483647", with(fullRecord(), [](DatabaseRecord& r) { r.size = INT32_MAX; }), true,
       "GAMES.ZIP", false, INT32_MAX, "A collection of games", 12},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The record is longer than the 164 bytes of the fields, and the extra bytes must not change
    // what is decoded.
    const std::string bytes = recordBytes(c.record, 192);
    FileRecord decoded;
    EXPECT_EQ(decodeRecord(bytesOf(bytes), kMaxAreas, decoded), c.selectable);
    // Compared for refused records too: the decoder resets the fields first, and clears the name
    // again when it refuses the area.
    EXPECT_EQ(decoded.name, c.name);
    EXPECT_EQ(decoded.hasPassword, c.hasPassword);
    EXPECT_EQ(decoded.size, c.size);
    EXPECT_EQ(decoded.description, c.description);
    EXPECT_EQ(decoded.area, c.area);
  }
}

TEST(DecodeRecord, ReadsTheDateDownloadsAndFlags) {
  struct FlagCase {
    std::uint8_t flags;
    bool free;
    bool offline;
  };
  // 0xDB is 0xFF without the bits 0x04 and 0x20. As it gives neither flag while 0xFF gives both,
  // the two flags lie within those two bits and the others have no effect on them.
  for (const FlagCase& c : std::vector<FlagCase>{{0x00, false, false},
                                                 {kFreeFlag, true, false},
                                                 {kOfflineFlag, false, true},
                                                 {0xFF, true, true},
                                                 {0xDB, false, false}}) {
    DatabaseRecord record = fullRecord();
    record.flags = c.flags;
    // The largest 16-bit count; read as a signed number it would come out as -1.
    record.downloads = 65535;
    record.dayNumber = 36583;
    FileRecord decoded;
    ASSERT_TRUE(decodeRecord(bytesOf(recordBytes(record, 164)), kMaxAreas, decoded));
    EXPECT_EQ(decoded.free, c.free) << int{c.flags};
    EXPECT_EQ(decoded.offline, c.offline) << int{c.flags};
    EXPECT_EQ(decoded.downloads, 65535);
    EXPECT_EQ(dayNumberToDate(decoded.dayNumber), "02/29/00");
  }
}

TEST(DecodeRecord, CarriesNothingOverFromThePreviousRecord) {
  DatabaseRecord first = fullRecord();
  // The first record sets the fields that the second must not show, so a missing reset would be
  // seen below.
  first.password = "PW";
  first.flags = kFreeFlag | kOfflineFlag;
  DatabaseRecord second = fullRecord();
  second.area = 0;

  FileRecord decoded;
  ASSERT_TRUE(decodeRecord(bytesOf(recordBytes(first, 164)), kMaxAreas, decoded));
  // Refused for its area, which is judged after the name, date and password have been read.
  // hasPassword is therefore the second record's own, while the size, downloads, description and
  // flags checked below come from the reset.
  ASSERT_FALSE(decodeRecord(bytesOf(recordBytes(second, 164)), kMaxAreas, decoded));
  EXPECT_EQ(decoded.name, "");
  EXPECT_FALSE(decoded.hasPassword);
  EXPECT_EQ(decoded.description, "");
  EXPECT_EQ(decoded.size, 0);
  EXPECT_EQ(decoded.downloads, 0);
  EXPECT_FALSE(decoded.free);
  EXPECT_FALSE(decoded.offline);
}

// ---- the keys read without decoding ----

// Each key from the byte that holds it, and what decoding the same record
// says of it.
TEST(PeekSelectionKeys, ReadsEachKeyFromItsByte) {
  // The keys expected from one record. They differ from the decoder's verdict: the peek reports on
  // the name and the area separately and refuses nothing.
  struct PeekCase {
    const char* label;
    DatabaseRecord record;
    SelectionKeys keys;
  };
  // The arguments follow the order of SelectionKeys' members. dayNumber is left at 0 and is not
  // compared below.
  const auto keysOf = [](bool named, bool inRange, int area, bool password, bool free,
                         bool offline) {
    return SelectionKeys{named, inRange, area, password, free, offline};
  };
  // An area out of range is still given as stored, with inRange false, and the other keys are read
  // all the same. A name length of 13 counts as unnamed here, although the decoder accepts such a
  // record with an empty name.
  const std::vector<PeekCase> cases = {
      {"plain free file", fullRecord(), keysOf(true, true, 12, false, true, false)},
      {"not free", with(fullRecord(), [](DatabaseRecord& r) { r.flags = 0; }),
       keysOf(true, true, 12, false, false, false)},
      {"offline", with(fullRecord(), [](DatabaseRecord& r) { r.flags = kOfflineFlag; }),
       keysOf(true, true, 12, false, false, true)},
      {"free and offline",
       with(fullRecord(), [](DatabaseRecord& r) { r.flags = kFreeFlag | kOfflineFlag; }),
       keysOf(true, true, 12, false, true, true)},
      {"every other flag", with(fullRecord(), [](DatabaseRecord& r) { r.flags = 0xDB; }),
       keysOf(true, true, 12, false, false, false)},
      {"password", with(fullRecord(), [](DatabaseRecord& r) { r.password = "PW"; }),
       keysOf(true, true, 12, true, true, false)},
      {"name length 0", with(fullRecord(), [](DatabaseRecord& r) { r.nameLength = 0; }),
       keysOf(false, true, 12, false, true, false)},
      {"name of 12", with(fullRecord(), [](DatabaseRecord& r) { r.name = "ABCDEFGH.ZIP"; }),
       keysOf(true, true, 12, false, true, false)},
      {"name length 13", with(fullRecord(), [](DatabaseRecord& r) { r.nameLength = 13; }),
       keysOf(false, true, 12, false, true, false)},
      {"area 0", with(fullRecord(), [](DatabaseRecord& r) { r.area = 0; }),
       keysOf(true, false, 0, false, true, false)},
      {"area 1", with(fullRecord(), [](DatabaseRecord& r) { r.area = 1; }),
       keysOf(true, true, 1, false, true, false)},
      {"area max", with(fullRecord(), [](DatabaseRecord& r) { r.area = kMaxAreas; }),
       keysOf(true, true, kMaxAreas, false, true, false)},
      {"area max + 1", with(fullRecord(), [](DatabaseRecord& r) { r.area = kMaxAreas + 1; }),
       keysOf(true, false, kMaxAreas + 1, false, true, false)},
      {"area 65535", with(fullRecord(), [](DatabaseRecord& r) { r.area = 65535; }),
       keysOf(true, false, 65535, false, true, false)},
  };
  for (const PeekCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string bytes = recordBytes(c.record, 164);
    const std::optional<SelectionKeys> keys = peekSelectionKeys(bytesOf(bytes), kMaxAreas);
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(keys->named, c.keys.named);
    EXPECT_EQ(keys->inRange, c.keys.inRange);
    EXPECT_EQ(keys->area, c.keys.area);
    EXPECT_EQ(keys->hasPassword, c.keys.hasPassword);
    EXPECT_EQ(keys->free, c.keys.free);
    EXPECT_EQ(keys->offline, c.keys.offline);
    // A record the keys call listable decodes with the same flags.
    FileRecord decoded;
    const bool selectable = decodeRecord(bytesOf(bytes), kMaxAreas, decoded);
    // The decoder refuses a name length of 0 but not 13, so keys.named cannot stand in for its
    // answer. Without an override the writer's length comes from a name that is not empty, and any
    // value but 0 will do for it.
    EXPECT_EQ(selectable, c.keys.inRange && c.record.nameLength.value_or(1) != 0);
    // A refused record keeps its flags at the reset values, so comparing them with the keys would
    // fail for records such as area 0 with the free flag.
    if (selectable) {
      EXPECT_EQ(decoded.free, keys->free);
      EXPECT_EQ(decoded.offline, keys->offline);
      EXPECT_EQ(decoded.hasPassword, keys->hasPassword);
    }
  }
}

// Only a record that holds every field is peeked; a shorter one is left to
// decoding, which fails where it fails.
TEST(PeekSelectionKeys, LeavesAShorterRecordToDecoding) {
  const std::string full = recordBytes(fullRecord(), 192);
  // 163 is one byte short of the fields and 164 just holds them. The rule is the size alone, so
  // even a record missing a single byte is not peeked.
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{163}}) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(peekSelectionKeys(bytesOf(full.substr(0, length)), kMaxAreas).has_value());
  }
  for (const std::size_t length : {std::size_t{164}, std::size_t{192}}) {
    SCOPED_TRACE(length);
    EXPECT_TRUE(peekSelectionKeys(bytesOf(full.substr(0, length)), kMaxAreas).has_value());
  }
}

// A record cut at every length: the decoding either completes or stops with
// RunError 9 at the first field beyond the cut, never reading past it.
TEST(DecodeRecord, ACutRecordFailsAtTheFirstFieldBeyondItsEnd) {
  const std::string full = recordBytes(fullRecord(), 164);
  DatabaseRecord nameless = fullRecord();
  // Ends the decoding at the name's length byte, so the same cuts give a different limit from that
  // of the full record.
  nameless.nameLength = 0;
  const std::string noName = recordBytes(nameless, 164);
  for (std::size_t length = 0; length <= 164; ++length) {
    SCOPED_TRACE(length);
    // Copies, so that a read past the cut would be past the allocation.
    const std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<long>(length));
    FileRecord decoded;
    // Whichever field the cut falls in, the error number is the same. The description's 21
    // characters do not make up its whole room, but the fields of fixed width must be there
    // whatever the texts hold.
    if (length < 164) {
      try {
        decodeRecord(cut, kMaxAreas, decoded);
        ADD_FAILURE() << "decoded a record of " << length << " bytes";
      } catch (const RunError& error) {
        EXPECT_EQ(error.number, kSubscriptOutOfRange);
      }
    } else {
      EXPECT_TRUE(decodeRecord(cut, kMaxAreas, decoded));
      EXPECT_EQ(decoded.description, "A collection of games");
    }

    // Without a name, decoding stops after the name's length byte.
    const std::vector<std::uint8_t> cutNameless(noName.begin(),
                                                noName.begin() + static_cast<long>(length));
    // The name's length byte lies at offset 8, so 9 bytes are the fewest that hold it. From then
    // on the record is refused without a look at the fields behind it.
    if (length <= 8) {
      EXPECT_THROW(decodeRecord(cutNameless, kMaxAreas, decoded), RunError);
    } else {
      EXPECT_FALSE(decodeRecord(cutNameless, kMaxAreas, decoded));
    }
  }
}

// ---- the database file ----

class DatabaseFileTest : public ::testing::Test {
 protected:
  // The path ends in a backslash because the database name is appended to it as it stands.
  void SetUp() override {
    run->bbs.fileDbPath = "C:\\WILDCAT\\";
    run->bbs.maxFileAreas = kMaxAreas;
  }

  // Replaces ALLFILES.DAT, the name the run opens unless a case sets settings.databaseName. It has
  // to be called before the database is opened.
  void write(const DatabaseFile& file) {
    host.drive.write("WILDCAT/ALLFILES.DAT", databaseBytes(file));
  }

  // What the record loop sees: every outcome up to the end of the data, and
  // the names of the live records that decode.
  struct Walk {
    // Includes the closing kEndOfData, so an empty database gives one outcome and not none.
    std::vector<RecordRead> outcomes;
    std::vector<std::string> names;
  };
  // Opens the database anew and leaves its handle open in the run, also when a read throws. A case
  // that walks more than once therefore closes the files in between.
  Walk walk() {
    Walk result;
    FileDatabase database = openFileDatabase(*run);
    run->state.recordNumber = 0;
    for (;;) {
      // Raised before the read, so the first record is number 1. It lies at 1 x the record length,
      // because the header takes the room of record 0.
      ++run->state.recordNumber;
      const RecordRead read = readNextRecord(*run, database);
      result.outcomes.push_back(read);
      if (read == RecordRead::kEndOfData) break;
      FileRecord decoded;
      // database.record may point into the read-ahead buffer and is good until the next read, so
      // it is decoded here. The name pushed below is a copy and stays valid.
      if (read == RecordRead::kLive && decodeRecord(database.record, kMaxAreas, decoded)) {
        result.names.push_back(decoded.name);
      }
    }
    return result;
  }

  // Records that differ in name and status but are otherwise good, so a name missing from a walk
  // can be put down to its status or its place in the file.
  static DatabaseRecord named(const std::string& name, std::int32_t status = 0) {
    DatabaseRecord record = fullRecord();
    record.name = name;
    record.status = status;
    return record;
  }

  // Declared before run, whose initializer calls host.makeRun().
  testing::FakeHost host;
  std::unique_ptr<talvoren::Run> run = host.makeRun();
};

using R = RecordRead;

// Both signs are tried, as the status is a signed 32-bit number: -1, 1 and 2 are all skipped, and
// the walk goes on to the live record after them.
TEST_F(DatabaseFileTest, OnlyStatus0IsLive) {
  DatabaseFile file;
  file.records = {named("A.ZIP", 0), named("B.ZIP", 1), named("C.ZIP", -1), named("D.ZIP", 2),
                  named("E.ZIP", 0)};
  write(file);
  const Walk seen = walk();
  EXPECT_EQ(seen.outcomes, (std::vector<R>{R::kLive, R::kNotLive, R::kNotLive, R::kNotLive,
                                           R::kLive, R::kEndOfData}));
  EXPECT_EQ(seen.names, (std::vector<std::string>{"A.ZIP", "E.ZIP"}));
}

TEST_F(DatabaseFileTest, APartialLastRecordIsIgnored) {
  DatabaseFile file;
  file.recordLength = 200;
  file.headerValue8 = 0xFFFF;  // means nothing to us
  file.records = {named("A.ZIP"), named("B.ZIP")};
  // The third record would start at 3 x 200 = 600, and 199 of its 200 bytes are there. One missing
  // byte is enough to end the data, without an error.
  file.trailing = recordBytes(named("C.ZIP"), 200).substr(0, 199);
  write(file);
  const Walk seen = walk();
  EXPECT_EQ(seen.outcomes, (std::vector<R>{R::kLive, R::kLive, R::kEndOfData}));
  EXPECT_EQ(seen.names, (std::vector<std::string>{"A.ZIP", "B.ZIP"}));
}

TEST_F(DatabaseFileTest, AFileWithOnlyItsHeaderHasNoRecords) {
  // 192-byte records: the header area is the first record's room.
  for (std::size_t length : {16u, 192u, 193u, 383u}) {
    SCOPED_TRACE(length);
    DatabaseFile file;
    file.records = {fullRecord()};
    file.length = length;
    write(file);
    EXPECT_EQ(walk().outcomes, (std::vector<R>{R::kEndOfData}));
    // The walk left its handle open, and the next pass writes and opens the same file again.
    run->files.closeAll();
  }
}

// A new board's database, shorter than its 16-byte header, is an empty board
// whatever the header bytes it has would say; a whole header with a record
// length of 0 still fails at the first record.
TEST_F(DatabaseFileTest, AFileShorterThanItsHeaderHasNoRecords) {
  // With a whole header, 0 would raise RunError 9 at the first record and 40000 RunError 6 at
  // opening. A file of fewer than 16 bytes must end quietly with either, since its size is judged
  // before the record length is read.
  for (std::uint16_t recordLength : {std::uint16_t{0}, std::uint16_t{192}, std::uint16_t{40000}}) {
    for (std::size_t length : {0u, 1u, 13u, 14u, 15u}) {
      SCOPED_TRACE(::testing::Message() << recordLength << " / " << length);
      DatabaseFile file;
      file.recordLength = recordLength;
      file.length = length;
      write(file);
      EXPECT_EQ(walk().outcomes, (std::vector<R>{R::kEndOfData}));
      run->files.closeAll();
    }
  }
  DatabaseFile file;
  file.recordLength = 0;
  file.length = 16;
  write(file);
  // Record 1 is read as 0 bytes, all of them present, so this is not the end of the data. Its
  // status then lies beyond the record, and that raises the error.
  EXPECT_THROW(walk(), RunError);
}

// The quiet read gives a read error back; the record loop's read reports it.
TEST_F(DatabaseFileTest, AReadErrorIsReportedOnlyByTheRecordLoopsRead) {
  DatabaseFile file;
  file.records = {named("A.ZIP")};
  write(file);
  // Opening reads the header directly and not through the read-ahead, so the first record still
  // has to come from the file and meets the closed handle.
  FileDatabase database = openFileDatabase(*run);
  run->files.closeHandle(run->databaseHandle);  // the handle goes bad
  run->state.recordNumber = 1;
  // The quiet read leaves the code in run.ecode for its caller, and the run goes on.
  EXPECT_EQ(readRecord(*run, database), RecordRead::kReadFailed);
  EXPECT_EQ(run->ecode, 262);
  // The same failing read, this time passed to endOnECode, which writes the report to the console
  // and ends the run.
  EXPECT_THROW(readNextRecord(*run, database), RunEnded);
  EXPECT_NE(run->console.rowText(22).find("ECode error: 262"), std::string::npos)
      << run->console.rowText(22);
}

TEST_F(DatabaseFileTest, RecordsBeyond64KBAreAddressed) {
  DatabaseFile file;
  // The records lie at multiples of 32767: 32,767, 65,534, 98,301 and 131,068. Offsets kept in 16
  // bits would wrap for the last two and find the wrong bytes, so four names in order show that
  // the full offset is used.
  file.recordLength = 32767;
  for (int n = 1; n <= 4; ++n) file.records.push_back(named("F" + std::to_string(n) + ".ZIP"));
  write(file);
  const Walk seen = walk();
  EXPECT_EQ(seen.names, (std::vector<std::string>{"F1.ZIP", "F2.ZIP", "F3.ZIP", "F4.ZIP"}));
}

TEST_F(DatabaseFileTest, TheHeaderGivesTheRecordLength) {
  DatabaseFile file;
  file.recordLength = 32767;
  file.records = {named("A.ZIP")};
  write(file);
  const FileDatabase database = openFileDatabase(*run);
  EXPECT_EQ(database.recordLength, 32767);
  // Nothing has been read yet: opening already points record at storage of the full length. That
  // stays right when the database is moved out of the function, as moving a vector keeps its
  // buffer.
  EXPECT_EQ(database.record.size(), 32767u);
  EXPECT_NE(run->databaseHandle, 0);
}

TEST_F(DatabaseFileTest, ARecordLengthAbove32767Overflows) {
  // The first length that a signed 16-bit number cannot hold, and the largest that the header can
  // give.
  for (std::uint16_t length : {std::uint16_t{32768}, std::uint16_t{65535}}) {
    DatabaseFile file;
    file.recordLength = length;
    // The bare header is enough, because the length is refused at opening, before any record is
    // looked for.
    file.length = 16;
    write(file);
    try {
      openFileDatabase(*run);
      ADD_FAILURE() << "record length " << length << " accepted";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number, kOverflow);
    }
  }
}

// A read at an offset that 32 bits cannot hold overflows instead of wrapping
// to an earlier part of the file.
TEST_F(DatabaseFileTest, AnOffsetBeyond32BitsOverflows) {
  DatabaseFile file;
  file.recordLength = 32767;
  file.records = {named("A.ZIP")};
  write(file);
  FileDatabase database = openFileDatabase(*run);
  // Past the limit of 2,147,483,647. The offset is checked before the file is touched, so the same
  // database can be used again for the read below.
  run->state.recordNumber = 65539;  // 65539 x 32767 is 2,147,516,413
  try {
    readNextRecord(*run, database);
    ADD_FAILURE() << "read at an offset beyond 32 bits";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number, kOverflow);
  }
  run->state.recordNumber = 65538;  // 2,147,483,646: fits, past the end of the file
  EXPECT_EQ(readNextRecord(*run, database), RecordRead::kEndOfData);
}

// Every record length below the fields' 164 bytes, with one live record:
// each one fails with RunError 9, none reads beyond the record buffer, and a
// length of 0 does not read the same empty record forever.
TEST_F(DatabaseFileTest, EveryShortRecordLengthFailsWithSubscriptOutOfRange) {
  // A length too short for the status fails in readRecord; a longer one gets past it and fails in
  // decodeRecord at the first field it lacks. The walk turns both into the same RunError 9. At 164
  // the fields just fit and both records are listed.
  for (int length = 0; length <= 164; ++length) {
    SCOPED_TRACE(length);
    DatabaseFile file;
    file.recordLength = static_cast<std::uint16_t>(length);
    file.records = {fullRecord(), fullRecord()};
    write(file);
    if (length < 164) {
      try {
        walk();
        ADD_FAILURE() << "record length " << length << " read to its end";
      } catch (const RunError& error) {
        EXPECT_EQ(error.number, kSubscriptOutOfRange);
      }
    } else {
      EXPECT_EQ(walk().names, (std::vector<std::string>{"GAMES.ZIP", "GAMES.ZIP"}));
    }
    // Needed after a failed walk as well, because the error leaves the handle open.
    run->files.closeAll();
  }
}

// A short record that is not live is skipped before any field is decoded.
TEST_F(DatabaseFileTest, AShortRecordThatIsNotLiveIsSkipped) {
  DatabaseFile file;
  // Long enough for the status but not for the fields. Decoding such a record would raise RunError
  // 9, so a walk that reaches its end shows that none was decoded.
  file.recordLength = 100;
  file.records = {named("A.ZIP", 1), named("B.ZIP", -1)};
  write(file);
  EXPECT_EQ(walk().outcomes, (std::vector<R>{R::kNotLive, R::kNotLive, R::kEndOfData}));
}

TEST_F(DatabaseFileTest, TheNameIsTheDirectoryFollowedByTheDatabaseName) {
  run->settings.databaseName = "GROUP1.DAT";
  DatabaseFile file;
  file.records = {named("IN.GROUP")};
  // No ALLFILES.DAT is written here, so the name can come from nowhere but the database named in
  // the settings.
  host.drive.write("WILDCAT/GROUP1.DAT", databaseBytes(file));
  EXPECT_EQ(walk().names, (std::vector<std::string>{"IN.GROUP"}));
}

TEST_F(DatabaseFileTest, AMissingDatabaseEndsWithTheECodeReport) {
  // Puts ALLFILES.DAT in the directory, so the directory is there and the missing name must not
  // fall back to that file.
  write(DatabaseFile{});
  run->settings.databaseName = "NOSUCH.DAT";
  EXPECT_THROW(openFileDatabase(*run), RunEnded);
  EXPECT_NE(run->console.rowText(22).find("ECode error: 258, Element: 1"), std::string::npos)
      << run->console.rowText(22);
}

}  // namespace
}  // namespace talvoren

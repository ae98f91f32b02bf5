#include "wildcat/selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bbs_writer/database_writer.h"
#include "fixture/fake_host.h"
#include "listing/free_file_entry.h"
#include "services/errors.h"

namespace talvoren {
namespace {

using bbs_writer::databaseBytes;
using bbs_writer::DatabaseFile;
using bbs_writer::DatabaseRecord;
using bbs_writer::kFreeFlag;
using bbs_writer::kOfflineFlag;

constexpr int kMaxAreas = 20000;

DatabaseRecord freeFile(const std::string& name, std::uint16_t area = 1) {
  DatabaseRecord record;
  record.name = name;
  record.area = area;
  record.size = 1000;
  record.dayNumber = 36890;
  record.description = "A file";
  record.flags = kFreeFlag;
  return record;
}

class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run->bbs.fileDbPath = "C:\\WILDCAT\\";
    run->bbs.maxFileAreas = kMaxAreas;
  }

  // Writes the database and opens it, with a store of `capacity` elements
  // within `budget` bytes, as the main sequence does before its scan.
  void open(const DatabaseFile& file, int capacity, std::int32_t budget = 1 << 20) {
    host.drive.write("WILDCAT/ALLFILES.DAT", databaseBytes(file));
    ASSERT_EQ(store->create(StorePool::kConventional, capacity, budget), 0);
    run->state.capacity = static_cast<std::int16_t>(capacity);
    database = openFileDatabase(*run);
  }

  // The scan over the open database, from its first record.
  void select() {
    run->state.recordNumber = 0;
    run->state.entryIndex = 1;
    selectFreeFiles(*run, database, *store);
  }

  // Both, into a store with room to spare.
  void scan(const std::vector<DatabaseRecord>& records, int capacity = 100) {
    DatabaseFile file;
    file.records = records;
    open(file, capacity);
    select();
  }

  void excludeArea(int area) {
    run->settings.excludedAreas.bytes.assign(4096, 0);
    run->settings.excludedAreas.bytes[static_cast<std::size_t>(area / 8)] =
        static_cast<std::uint8_t>(1u << (area % 8));
  }

  // A fresh run and store over the same drive.
  void reset() {
    run = host.makeRun();
    SetUp();
    store = std::make_unique<EntryStore>();
  }

  std::vector<std::string> entries() {
    std::vector<std::string> texts;
    for (int i = 1; i <= run->state.entryCount; ++i) {
      std::string text;
      int count = 0;
      EXPECT_EQ(store->get(i, 115, text, count), 0);
      texts.push_back(text.substr(0, static_cast<std::size_t>(count)));
    }
    return texts;
  }

  // The name field of each stored entry, without its blanks.
  std::vector<std::string> names() {
    std::vector<std::string> result;
    for (const std::string& entry : entries()) {
      std::string name(FreeFileEntry::View(entry).name());
      name.erase(name.find_last_not_of(' ') + 1);
      result.push_back(name);
    }
    return result;
  }

  testing::FakeHost host;
  std::unique_ptr<talvoren::Run> run = host.makeRun();
  std::unique_ptr<EntryStore> store = std::make_unique<EntryStore>();
  FileDatabase database;
};

using Names = std::vector<std::string>;

TEST_F(SelectionTest, PasswordAndOfflineFilesNeedTheirSettings) {
  DatabaseRecord withPassword = freeFile("PASS.ZIP");
  withPassword.password = "SECRET";
  DatabaseRecord offline = freeFile("OFF.ZIP");
  offline.flags = kFreeFlag | kOfflineFlag;
  DatabaseRecord both = freeFile("BOTH.ZIP");
  both.password = "SECRET";
  both.flags = kFreeFlag | kOfflineFlag;
  const std::vector<DatabaseRecord> records = {freeFile("PLAIN.ZIP"), withPassword, offline, both};

  struct Case {
    bool passwords;
    bool offline;
    Names listed;
  };
  for (const Case& c : std::vector<Case>{
           {false, false, {"PLAIN.ZIP"}},
           {true, false, {"PLAIN.ZIP", "PASS.ZIP"}},
           {false, true, {"PLAIN.ZIP", "OFF.ZIP"}},
           {true, true, {"PLAIN.ZIP", "PASS.ZIP", "OFF.ZIP", "BOTH.ZIP"}},
       }) {
    SCOPED_TRACE(::testing::Message() << "PASSWORD=" << c.passwords << " OFFLINE=" << c.offline);
    reset();
    run->settings.includePasswordFiles = c.passwords;
    run->settings.includeOfflineFiles = c.offline;
    scan(records);
    EXPECT_EQ(names(), c.listed);
    EXPECT_EQ(run->state.entryCount, static_cast<std::int16_t>(c.listed.size()));
  }
}

TEST_F(SelectionTest, ExcludedAreasAreSkipped) {
  struct Case {
    std::vector<std::uint8_t> map;
    Names listed;
  };
  std::vector<std::uint8_t> area9(4096, 0);
  area9[1] = 2;
  std::vector<std::uint8_t> area8(4096, 0);
  area8[1] = 1;
  std::vector<std::uint8_t> others(4096, 0xFF);
  others[1] = 0;
  for (const Case& c : std::vector<Case>{{{}, {"IN8.ZIP", "IN9.ZIP"}},
                                         {area9, {"IN8.ZIP"}},
                                         {area8, {"IN9.ZIP"}},
                                         {others, {"IN8.ZIP", "IN9.ZIP"}}}) {
    reset();
    run->settings.excludedAreas.bytes = c.map;
    scan({freeFile("IN8.ZIP", 8), freeFile("IN9.ZIP", 9)});
    EXPECT_EQ(names(), c.listed);
  }
}

TEST_F(SelectionTest, UnusableAndNonFreeRecordsLeaveNoTrace) {
  DatabaseRecord notFree = freeFile("NOTFREE.ZIP");
  notFree.flags = 0;
  DatabaseRecord offlineOnly = freeFile("OFFLINE.ZIP");
  offlineOnly.flags = kOfflineFlag;
  DatabaseRecord removed = freeFile("REMOVED.ZIP");
  removed.status = -1;
  DatabaseRecord noName = freeFile("");
  DatabaseRecord longName = freeFile("TWELVE.CHARS");
  longName.nameLength = 13;
  DatabaseRecord area0 = freeFile("AREA0.ZIP", 0);
  DatabaseRecord areaBeyond = freeFile("BEYOND.ZIP", kMaxAreas + 1);

  scan({notFree, offlineOnly, removed, noName, longName, area0, areaBeyond});
  EXPECT_EQ(run->state.entryCount, 0);
  EXPECT_EQ(run->state.maxEntryLength, 0);
  EXPECT_EQ(run->state.entryIndex, 1);
  EXPECT_EQ(run->state.recordNumber, 8);  // all 7 read, then the end

  reset();
  scan({notFree, freeFile("FIRST.ZIP"), longName, area0, freeFile("SECOND.ZIP"), areaBeyond});
  EXPECT_EQ(names(), (Names{"FIRST.ZIP", "SECOND.ZIP"}));
  EXPECT_EQ(run->state.entryCount, 2);
  EXPECT_EQ(run->state.entryIndex, 3);
  EXPECT_EQ(run->state.maxEntryLength, 46);
}

TEST_F(SelectionTest, EntriesHaveTheirFixedLayout) {
  DatabaseRecord small = freeFile("A.ZIP", 7);
  small.size = 0;
  small.downloads = 0;
  small.description = "";
  DatabaseRecord large = freeFile("ABCDEFGH.ZIP", 12345);
  large.size = 1234567;
  large.dayNumber = 59;
  large.downloads = 65535;
  large.description = std::string(74, 'x') + "!";
  DatabaseRecord huge = freeFile("HUGE.ARJ", 300);
  huge.size = 12345678;
  huge.dayNumber = 36583;
  huge.downloads = 1000;
  huge.description = " Leading and trailing blanks  ";
  DatabaseRecord negative = freeFile("NEG.ZIP", 1);
  negative.size = -1;
  negative.dayNumber = 65535;
  negative.downloads = 7;

  std::vector<std::string> before;
  for (int row = 1; row <= 25; ++row) before.push_back(run->console.rowText(row));
  scan({small, large, huge, negative});

  // clang-format off
  const std::vector<std::string> expected = {
      //area  name           size         date       downloads description
      "    7" "A.ZIP       " "        0" "01/01/01" "     0",
      "12345" "ABCDEFGH.ZIP" "1,234,567" "03/01/00" "65,535" + std::string(74, 'x') + "!",
      "  300" "HUGE.ARJ    " "  12,345k" "02/29/00" " 1,000" " Leading and trailing blanks  ",
      "    1" "NEG.ZIP     " "        0" "00/00/00" "     7" "A file",
  };
  // clang-format on
  EXPECT_EQ(entries(), expected);
  EXPECT_EQ(expected[0].size(), 40u);
  EXPECT_EQ(expected[1].size(), 115u);
  EXPECT_EQ(run->state.maxEntryLength, 115);

  // The scan shows nothing.
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(run->console.rowText(row), before[row - 1]);
}

TEST_F(SelectionTest, StopsOnceTheStoreIsFull) {
  const std::vector<DatabaseRecord> five = {freeFile("1.ZIP"), freeFile("2.ZIP"), freeFile("3.ZIP"),
                                            freeFile("4.ZIP"), freeFile("5.ZIP")};
  struct Case {
    int capacity;
    int stored;
    int recordsRead;  // recordNumber afterwards: the records read
  };
  for (const Case& c : std::vector<Case>{{1, 1, 1}, {2, 1, 1}, {3, 2, 2}, {6, 5, 5}, {7, 5, 6}}) {
    SCOPED_TRACE(::testing::Message() << "capacity " << c.capacity);
    reset();
    scan(five, c.capacity);
    EXPECT_EQ(run->state.entryCount, c.stored);
    EXPECT_EQ(run->state.entryIndex, c.stored + 1);
    EXPECT_EQ(run->state.recordNumber, c.recordsRead);
    EXPECT_EQ(names().size(), static_cast<std::size_t>(c.stored));
  }
}

// Past the capacity the same rules count what they would have listed, up
// to the last whole record.
TEST_F(SelectionTest, FilesPastTheCapacityAreCountedByTheSameRules) {
  DatabaseRecord notFree = freeFile("NOTFREE.ZIP");
  notFree.flags = 0;
  DatabaseRecord withPassword = freeFile("PASS.ZIP");
  withPassword.password = "SECRET";
  DatabaseRecord offline = freeFile("OFF.ZIP");
  offline.flags = kFreeFlag | kOfflineFlag;
  DatabaseRecord deleted = freeFile("GONE.ZIP");
  deleted.status = 1;
  DatabaseRecord longName = freeFile("LONG.ZIP");
  longName.nameLength = 13;
  DatabaseFile file;
  file.records = {freeFile("A.ZIP"),    freeFile("B.ZIP"), notFree, withPassword,
                  freeFile("C.ZIP", 9), offline,           deleted, longName,
                  freeFile("D.ZIP", 0), freeFile("E.ZIP")};
  file.trailing = bbs_writer::recordBytes(freeFile("PART.ZIP"), file.recordLength).substr(0, 191);

  struct Case {
    bool password;
    bool offline;
    bool excludeArea9;
    int counted;
  };
  for (const Case& c :
       {Case{false, false, false, 2}, Case{true, true, false, 4}, Case{true, true, true, 3}}) {
    SCOPED_TRACE(::testing::Message() << c.password << c.offline << c.excludeArea9);
    reset();
    run->settings.includePasswordFiles = c.password;
    run->settings.includeOfflineFiles = c.offline;
    if (c.excludeArea9) excludeArea(9);
    open(file, 3);
    select();
    ASSERT_TRUE(scanStoppedAtCapacity(run->state));
    ASSERT_EQ(names(), (Names{"A.ZIP", "B.ZIP"}));

    countNotListed(*run, database);
    EXPECT_EQ(run->state.notListedCount, c.counted);
    EXPECT_EQ(run->state.entryCount, 2) << "nothing more is stored";
    EXPECT_EQ(run->state.recordNumber, 11) << "read up to the partial record";
  }
}

// What is counted past the capacity keeps the dates of those files, for the
// listings of new files; a file turned down leaves none.
TEST_F(SelectionTest, FilesCountedPastTheCapacityKeepTheirDates) {
  std::vector<DatabaseRecord> records = {freeFile("A.ZIP"), freeFile("B.ZIP")};
  const std::uint16_t days[] = {36000, 40000, 41234, 65535};
  for (const std::uint16_t day : days) {
    DatabaseRecord counted = freeFile("C" + std::to_string(day) + ".ZIP");
    counted.dayNumber = day;
    records.push_back(counted);
    DatabaseRecord outOfRange = freeFile("X.ZIP", kMaxAreas + 1);
    outOfRange.dayNumber = 1;
    records.push_back(outOfRange);
  }
  reset();
  run->state.keepEntryFacts = true;
  scan(records, 3);
  ASSERT_TRUE(scanStoppedAtCapacity(run->state));
  countNotListed(*run, database);
  EXPECT_EQ(run->state.notListedCount, 4);
  EXPECT_EQ(run->state.notListedDays, (std::vector<std::uint16_t>{36000, 40000, 41234, 65535}));
}

// A read that fails while counting ends the count and leaves no ECode.
TEST_F(SelectionTest, AReadErrorWhileCountingOnlyEndsTheCount) {
  scan({freeFile("A.ZIP"), freeFile("B.ZIP"), freeFile("C.ZIP"), freeFile("D.ZIP")}, 2);
  ASSERT_TRUE(scanStoppedAtCapacity(run->state));
  // Opened afresh, so that nothing waits in its read-ahead.
  database = openFileDatabase(*run);
  run->files.closeHandle(run->databaseHandle);
  EXPECT_NO_THROW(countNotListed(*run, database));
  EXPECT_EQ(run->state.notListedCount, 0);
  EXPECT_EQ(run->ecode, 0);
}

TEST_F(SelectionTest, AStoreFailureEndsWithTheECodeReport) {
  DatabaseFile file;
  file.records = {freeFile("A.ZIP")};
  host.drive.write("WILDCAT/ALLFILES.DAT", databaseBytes(file));
  run->state.capacity = 100;
  database = openFileDatabase(*run);
  EntryStore never;  // never created: put gives code 3
  EXPECT_THROW(selectFreeFiles(*run, database, never), RunEnded);
  EXPECT_NE(run->console.rowText(22).find("ECode error: 3, Element: 1"), std::string::npos)
      << run->console.rowText(22);
}

// A database of many records: every kind of record the rules look at, in a
// fixed pseudo-random order, with the names of the files the rules list.
struct ManyRecords {
  std::vector<DatabaseRecord> records;
  std::vector<std::string> listed;          // in record order
  std::vector<std::int32_t> listedNumbers;  // their record numbers
  std::vector<std::uint16_t> listedDays;
};

// Room in the store for the entries of manyRecords().
constexpr std::int32_t kManyBudget = 8 << 20;

ManyRecords manyRecords(int count) {
  ManyRecords many;
  std::uint32_t seed = 12345;
  for (int k = 0; k < count; ++k) {
    seed = seed * 1103515245 + 12345;
    const std::uint32_t kind = (seed >> 16) % 12;
    DatabaseRecord record = freeFile("F" + std::to_string(k) + ".ZIP",
                                     static_cast<std::uint16_t>(1 + (seed >> 8) % 40));
    record.dayNumber = static_cast<std::uint16_t>(36000 + (seed >> 4) % 900);
    record.size = static_cast<std::int32_t>((seed >> 3) % 20'000'000);
    record.description = std::string((seed >> 5) % 76, 'a' + static_cast<char>(k % 26));
    bool listed = true;
    switch (kind) {
      case 0:
        record.flags = 0;
        listed = false;
        break;
      case 1:
        record.flags = kFreeFlag | kOfflineFlag;
        listed = false;
        break;
      case 2:
        record.status = 7;
        listed = false;
        break;
      case 3:
        record.name = "";
        listed = false;
        break;
      case 4:
        record.nameLength = 13;
        listed = false;
        break;
      case 5:
        record.area = 0;
        listed = false;
        break;
      case 6:
        record.area = kMaxAreas + 1;
        listed = false;
        break;
      case 7:
        record.password = "SECRET";
        listed = false;
        break;
      case 8:
        record.area = 33;
        listed = false;
        break;  // excluded below
      default:
        break;
    }
    if (kind != 8 && record.area == 33) record.area = 34;
    if (listed) {
      many.listed.push_back(record.name);
      many.listedNumbers.push_back(k + 1);
      many.listedDays.push_back(record.dayNumber);
    }
    many.records.push_back(std::move(record));
  }
  return many;
}

// However large the database, the scan stores what judging each record in
// turn stores, stops where that stops, and leaves the file where that does:
// all of it, a store that fills in the middle, a partial record at the end,
// and a file cut short after it was opened.
TEST_F(SelectionTest, ALargeDatabaseIsJudgedAsRecordByRecord) {
  constexpr int kRecords = 9000;
  const ManyRecords many = manyRecords(kRecords);
  const std::size_t allListed = many.listed.size();
  ASSERT_GT(allListed, 2000u);
  struct Case {
    const char* what;
    int capacity;
    std::string trailing;      // bytes after the last record
    std::size_t stored;        // entries stored
    std::int32_t recordsRead;  // recordNumber afterwards
  };
  const std::vector<Case> cases = {
      {"every record", 10000, "", allListed, kRecords + 1},
      {"a store that fills", 2001, "", 2000, many.listedNumbers[1999]},
      {"a partial record at the end", 10000, std::string(100, 'x'), allListed, kRecords + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    excludeArea(33);
    run->state.keepEntryFacts = true;
    DatabaseFile file;
    file.records = many.records;
    file.trailing = c.trailing;
    open(file, c.capacity, kManyBudget);
    select();

    const std::vector<std::string> expected(many.listed.begin(),
                                            many.listed.begin() + static_cast<long>(c.stored));
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(run->state.entryCount, static_cast<std::int16_t>(c.stored));
    EXPECT_EQ(run->state.recordNumber, c.recordsRead);
    ASSERT_EQ(run->state.entryFacts.size(), c.stored);
    for (std::size_t k = 0; k < c.stored; ++k) {
      ASSERT_EQ(run->state.entryFacts[k].dayNumber, many.listedDays[k]) << k;
    }
    std::size_t longest = 0;
    for (const std::string& entry : entries()) longest = std::max(longest, entry.size());
    EXPECT_EQ(static_cast<std::size_t>(run->state.maxEntryLength), longest);
  }
}

// The entries of a database large enough to be judged ahead, on threads
// from each record's bytes as they lie, are those of its records decoded
// one by one: sizes in bytes, thousands and millions, the widest counts and
// the missing date, a description of no length or a length past its room,
// and control bytes in names and descriptions.
TEST_F(SelectionTest, ALargeDatabasesEntriesAreItsRecordsDecodedOneByOne) {
  ManyRecords many = manyRecords(9000);
  for (std::size_t k = 0; k < many.records.size(); ++k) {
    DatabaseRecord& record = many.records[k];
    switch (k % 9) {
      case 0:
        record.size = -5;
        break;
      case 1:
        record.size = 999'999'999;
        break;
      case 2:
        record.size = 2'000'000'000;
        record.downloads = 65535;
        break;
      case 3:
        record.dayNumber = 65535;
        break;
      case 4:
        record.descriptionLength = 76;
        break;
      case 5:
        record.description.clear();
        break;
      case 6:
        record.description = "tab\there, bell\a, end\x1a";
        break;
      case 7:
        if (!record.name.empty()) record.name[0] = '\x01';
        break;
      default:
        break;
    }
  }
  excludeArea(33);
  run->state.keepEntryFacts = true;
  DatabaseFile file;
  file.records = many.records;
  open(file, 10000, kManyBudget);
  select();

  const std::string bytes = databaseBytes(file);
  const std::size_t length = file.recordLength;
  const std::vector<std::string> stored = entries();
  ASSERT_EQ(stored.size(), many.listedNumbers.size());
  ASSERT_EQ(run->state.entryFacts.size(), stored.size());
  FileRecord decoded;
  for (std::size_t k = 0; k < stored.size(); ++k) {
    const Bytes record(reinterpret_cast<const std::uint8_t*>(bytes.data()) +
                           static_cast<std::size_t>(many.listedNumbers[k]) * length,
                       length);
    ASSERT_TRUE(decodeRecord(record, kMaxAreas, decoded)) << k;
    ASSERT_EQ(stored[k], buildFreeFileEntry(decoded)) << "listed file " << k;
    ASSERT_EQ(run->state.entryFacts[k].size, static_cast<std::uint32_t>(decoded.size)) << k;
    ASSERT_EQ(run->state.entryFacts[k].dayNumber, decoded.dayNumber) << k;
  }
}

// A file that shrinks while it is scanned ends the scan at its new end, as
// it ends a scan that reads each record in turn.
TEST_F(SelectionTest, ALargeDatabaseCutShortWhileOpenEndsAtItsNewEnd) {
  constexpr int kRecords = 9000;
  constexpr int kLeft = 5000;
  const ManyRecords many = manyRecords(kRecords);
  excludeArea(33);
  DatabaseFile file;
  file.records = many.records;
  open(file, 10000, kManyBudget);
  std::filesystem::resize_file(host.drive.path() / "WILDCAT/ALLFILES.DAT",
                               static_cast<std::uintmax_t>(kLeft + 1) * file.recordLength + 50);
  select();

  std::vector<std::string> expected;
  for (std::size_t k = 0; k < many.listed.size() && many.listedNumbers[k] <= kLeft; ++k) {
    expected.push_back(many.listed[k]);
  }
  EXPECT_EQ(names(), expected);
  EXPECT_EQ(run->state.recordNumber, kLeft + 1);
}

// Whether or not its file would be listed: a file that is not free is
// turned down only after the fields that decoding reads before its flags.
TEST_F(SelectionTest, ARecordTooShortForItsFieldsIsARunError) {
  DatabaseRecord notFree = freeFile("B.ZIP");
  notFree.flags = 0;
  std::int32_t budget = 1 << 20;
  ASSERT_EQ(store->create(StorePool::kConventional, 100, budget), 0);
  run->state.capacity = 100;
  for (const DatabaseRecord& record : {freeFile("A.ZIP"), notFree}) {
    SCOPED_TRACE(record.name);
    DatabaseFile file;
    file.recordLength = 160;
    file.records = {record};
    host.drive.write("WILDCAT/ALLFILES.DAT", databaseBytes(file));
    run->state.recordNumber = 0;
    database = openFileDatabase(*run);
    try {
      selectFreeFiles(*run, database, *store);
      ADD_FAILURE() << "a 160-byte record was decoded";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number, kSubscriptOutOfRange);
    }
    EXPECT_EQ(run->state.entryCount, 0);
    run->files.closeHandle(run->databaseHandle);
  }
}

// The first day number that gives `text`.
std::uint16_t dayNumberOf(const std::string& text) {
  for (std::uint32_t day = 0; day <= 0xFFFF; ++day) {
    if (dayNumberToDate(static_cast<std::uint16_t>(day)) == text)
      return static_cast<std::uint16_t>(day);
  }
  ADD_FAILURE() << "no day number gives " << text;
  return 0;
}

TEST(BuildFreeFileEntry, TheWidestNumbersFillTheirFields) {
  FileRecord file;
  file.area = 32760;
  file.name = "X";
  file.size = INT32_MAX;
  file.dayNumber = dayNumberOf("12/31/99");
  file.downloads = 65535;
  // clang-format off
  EXPECT_EQ(buildFreeFileEntry(file), "32760" "X           " "   2,147M" "12/31/99" "65,535");
  // clang-format on
}

// The entry is put together field by field in place; it is always the
// entry the layout's own builder makes of the same values, across the edges
// of every field: the size's bytes, thousands and millions, the widest
// counts, names up to and past twelve characters, control bytes, the
// longest description.
TEST(BuildFreeFileEntry, IsTheLayoutsEntryOfTheSameValues) {
  const std::int32_t sizes[] = {
      0, -1, 7, 999, 1000, 999'999, 9'999'999, 10'000'000, 999'999'999, 1'000'000'000, INT32_MAX};
  const int downloads[] = {0, 9, 999, 1000, 65535, -3, 1'234'567};
  const int areas[] = {1, 42, 9999, 32760, 65535};
  const std::string names[] = {"", "A", "ABCDEFGH.ZIP", std::string("A\0\x1A.Z", 5),
                               "THIRTEEN.ZIPX"};
  const std::string descriptions[] = {"", " blanks  ", std::string(75, 'x'),
                                      std::string("x\ny\rz\x1Bw", 7)};
  const std::uint16_t days[] = {0, 59, 36583, 65534, 65535};
  int checked = 0;
  for (const std::int32_t size : sizes) {
    for (const int count : downloads) {
      for (std::size_t i = 0; i < std::size(names); ++i) {
        FileRecord file;
        file.size = size;
        file.downloads = count;
        file.area = areas[(static_cast<std::size_t>(checked)) % std::size(areas)];
        file.name = names[i];
        file.description =
            descriptions[static_cast<std::size_t>(checked) % std::size(descriptions)];
        file.dayNumber = days[static_cast<std::size_t>(checked) % std::size(days)];
        const std::string area = std::to_string(file.area);
        const std::string sizeText =
            sizeFieldText(static_cast<std::uint32_t>(std::max<std::int32_t>(size, 0)));
        const std::string date = dayNumberToDate(file.dayNumber);
        const std::string grouped = groupThousands(static_cast<std::uint32_t>(std::max(count, 0)));
        std::string expected =
            FreeFileEntry::build({area, file.name, sizeText, date, grouped, file.description});
        blankControlBytes(expected);
        EXPECT_EQ(buildFreeFileEntry(file), expected)
            << "size " << size << ", downloads " << count << ", name " << i;
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 11 * 7 * 5);
}

TEST(SizeFieldText, BytesThenThousandsThenMillions) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "        0"},
      {999, "      999"},
      {9'999'999, "9,999,999"},
      {10'000'000, "  10,000k"},
      {12'345'678, "  12,345k"},
      {999'999'999, " 999,999k"},
      {1'000'000'000, "   1,000M"},
      {2'147'483'647, "   2,147M"},
  };
  for (const auto& [size, expected] : cases) EXPECT_EQ(sizeFieldText(size), expected) << size;
}

// Bytes below 32 in a name or description are blanks in the entry, one for
// one, so every field keeps its place; bytes from 32 on are kept.
TEST(BuildFreeFileEntry, ControlBytesBecomeBlanks) {
  FileRecord file;
  file.area = 3;
  file.name = std::string("A\0\x1A\x1B.ZIP", 8);
  file.size = 1000;
  file.dayNumber = dayNumberOf("01/02/95");
  file.downloads = 4;
  file.description = std::string("x\0y\nz\rw\x1A@v\x1Bu\x1F ~\x7F\xB0", 17);
  // clang-format off
  EXPECT_EQ(buildFreeFileEntry(file),
            "    3" "A   .ZIP    " "    1,000" "01/02/95" "     4" "x y z w @v u  ~\x7F\xB0");
  // clang-format on
}

// Wherever a byte stands in the description, and whatever its value, it is
// a blank exactly when it is below 32.
TEST(BuildFreeFileEntry, EveryByteBelow32BecomesABlankWhereverItStands) {
  FileRecord file;
  file.area = 1;
  file.name = "A.ZIP";
  file.dayNumber = dayNumberOf("01/02/95");
  const std::size_t fixed = buildFreeFileEntry(file).size();
  for (const int value : {0, 1, 9, 26, 31, 32, 64, 127, 128, 160, 224, 255}) {
    for (std::size_t at = 0; at < 40; ++at) {
      file.description = std::string(40, 'd');
      file.description[at] = static_cast<char>(value);
      std::string expected = file.description;
      if (value < 32) expected[at] = ' ';
      EXPECT_EQ(buildFreeFileEntry(file).substr(fixed), expected)
          << "byte " << value << " at " << at;
    }
  }
}

}  // namespace
}  // namespace talvoren

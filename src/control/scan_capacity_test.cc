// The scan into a store made by the capacity check: a database with more free
// files than the capacity fills the store to capacity - 1 entries of the
// longest form, and stops there without running out of room.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bbs_writer/database_writer.h"
#include "control/capacity.h"
#include "fixture/fake_host.h"
#include "listing/entry_store.h"
#include "listing/free_file_entry.h"
#include "platform/memory.h"
#include "services/errors.h"
#include "wildcat/file_database.h"
#include "wildcat/selection.h"

namespace talvoren {
namespace {

using bbs_writer::databaseBytes;
using bbs_writer::DatabaseFile;
using bbs_writer::DatabaseRecord;
using bbs_writer::kFreeFlag;

// Left-pads with zeros, so numbered(42, 7) gives "0000042". n must not have more digits than
// width: the subtraction is unsigned and would wrap to a huge count.
std::string numbered(int n, std::size_t width) {
  std::string digits = std::to_string(n);
  return std::string(width - digits.size(), '0') + digits;
}

// Returns void because the ASSERT_ macros leave the function with a plain return. freeFiles must
// exceed 13000, so that the store and not the end of the database stops the scan.
void runScan(const StoreMemory& memory, int freeFiles, StorePool expectedPool) {
  testing::FakeHost host;
  std::unique_ptr<Run> run = host.makeRun();
  run->bbs.fileDbPath = "C:\\WILDCAT\\";
  run->bbs.maxFileAreas = 32760;

  DatabaseFile file;
  file.recordLength = 164;
  for (int n = 1; n <= freeFiles; ++n) {
    DatabaseRecord record;
    record.name = "F" + numbered(n, 7) + ".ZIP";
    // Stays within 32661 to 32760, so each area has five digits and none is above maxFileAreas.
    record.area = static_cast<std::uint16_t>(32760 - n % 100);
    record.size = 2000000000;
    // 15000 files reach 45000; from n = 35536 the cast to 16 bits would wrap.
    record.dayNumber = static_cast<std::uint16_t>(30000 + n);
    record.downloads = 65535;
    // The number at the end ties each stored entry back to its record.
    record.description = std::string(68, 'd') + numbered(n, 7);  // 75 characters
    record.flags = kFreeFlag;
    file.records.push_back(record);
  }
  host.drive.write("WILDCAT/ALLFILES.DAT", databaseBytes(file));

  EntryStore store;
  capacityCheck(*run, store, memory);
  ASSERT_EQ(run->state.capacity, 13000);
  ASSERT_EQ(run->state.storePool, expectedPool);

  FileDatabase database = openFileDatabase(*run);
  run->state.recordNumber = 0;
  // Entries count from 1, so after 12999 of them the index stands at 13000, the capacity.
  run->state.entryIndex = 1;
  try {
    selectFreeFiles(*run, database, store);
  } catch (const RunEnded&) {
    FAIL() << "the scan ended the run: " << run->console.rowText(22);
  }

  EXPECT_EQ(run->ecode, 0);
  EXPECT_EQ(run->state.entryCount, 12999);
  EXPECT_EQ(run->state.entryIndex, 13000);
  EXPECT_EQ(run->state.recordNumber, 12999);  // record 13000 is never read
  EXPECT_EQ(run->state.maxEntryLength, 115);

  // The first, a middle and the last entry.
  for (int element : {1, 6500, 12999}) {
    std::string text;
    int count = 0;
    ASSERT_EQ(store.get(element, 115, text, count), 0);
    EXPECT_EQ(count, 115);
    EXPECT_EQ(FreeFileEntry::View(text).name(), "F" + numbered(element, 7) + ".ZIP");
    // The last 7 of 115 characters start at 108 and are the end of the description, so a cut or
    // shifted entry fails here.
    EXPECT_EQ(text.substr(108), numbered(element, 7));
  }
  // The assertion on storePool has already shown that this is the pool in use.
  store.release(expectedPool);
}

TEST(ScanIntoCheckedStore, StoresCapacityLessOneLongestEntriesInConventionalMemory) {
  runScan(StoreMemory{0, 350987, true}, 15000, StorePool::kConventional);
}

TEST(ScanIntoCheckedStore, StoresCapacityLessOneLongestEntriesInExpandedMemory) {
  runScan(StoreMemory{4194304, 100000, true}, 15000, StorePool::kExpanded);
}

// The figures come from the host here, yet the same capacity of 13000 and the conventional pool
// are expected.
TEST(ScanIntoCheckedStore, WorksWithTheMemoryThisHostReports) {
  runScan(queryStoreMemory(), 15000, StorePool::kConventional);
}

}  // namespace
}  // namespace talvoren

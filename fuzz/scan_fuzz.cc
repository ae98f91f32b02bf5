// A whole scan over an arbitrary file database: the file is written to the
// fuzz drive as C:\ALLFILES.DAT, opened, and every record read, decoded and
// selected into an entry store (and, past the capacity, counted), which is
// then ordered and read back. A run error or an ended run (an ECode or
// traceback report) is a fine outcome; a crash, a hang or a read out of
// bounds is not.
//
// Input: byte 0 the settings (bit 0 PASSWORD=YES, bit 1 OFFLINE=YES, bit 2
// EXCLUDE=1-9,20, bit 3 by area), bytes 1-2 the highest file area, byte 3 the
// capacity (13 + 51 x the byte, at most 13000), then the database's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "control/capacity.h"
#include "control/configuration.h"
#include "fuzz_host.h"
#include "listing/entry_store.h"
#include "listing/free_file_entry.h"
#include "services/errors.h"
#include "wildcat/file_database.h"
#include "wildcat/selection.h"

using talvoren::fuzzing::require;

namespace {

constexpr std::size_t kPrefix = 4;

void scan(talvoren::Run& run, talvoren::EntryStore& store, bool byArea) {
  talvoren::FileDatabase database = talvoren::openFileDatabase(run);
  run.state.recordNumber = 0;
  run.state.entryIndex = 1;
  run.state.errorContext = "ERROR -- first pass: ALLFILES.DAT";
  talvoren::selectFreeFiles(run, database, store);

  const int count = run.state.entryCount;
  require(count >= 0 && count < run.state.capacity, "at most capacity - 1 entries are stored");
  require(run.state.entryIndex == count + 1, "entryIndex is one past the last entry");
  require(run.state.maxEntryLength == 0 ||
              (run.state.maxEntryLength >= 40 && run.state.maxEntryLength <= 115),
          "the longest entry has 40 to 115 characters");
  if (talvoren::scanStoppedAtCapacity(run.state)) {
    // Reading on past the capacity never ends the run and leaves no ECode.
    talvoren::countNotListed(run, database);
    require(run.ecode == 0 && run.state.notListedCount >= 0, "the count past the capacity");
    require(run.state.entryCount == count, "the count stores nothing");
  }

  using talvoren::FreeFileEntry;
  const FreeFileEntry::SortKey sortKey = FreeFileEntry::sortKey(byArea);
  require(store.sortByKey(count, sortKey.start, sortKey.length) == 0, "the sort succeeds");
  std::string previous;
  std::string text;
  for (int i = 1; i <= count; ++i) {
    int copied = 0;
    require(store.get(i, run.state.maxEntryLength, text, copied) == 0, "every entry reads back");
    require(
        copied >= static_cast<int>(FreeFileEntry::kShortest) && copied <= run.state.maxEntryLength,
        "an entry keeps its length");
    const std::string key = text.substr(static_cast<std::size_t>(sortKey.start - 1),
                                        static_cast<std::size_t>(sortKey.length));
    require(previous <= key, "the entries come in key order");
    previous = key;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kPrefix) return 0;
  const std::uint8_t settings = data[0];
  const int maxFileAreas = data[1] | (data[2] << 8);
  const int capacity = std::min(13 + 51 * data[3], 13000);
  const std::string_view database(reinterpret_cast<const char*>(data + kPrefix), size - kPrefix);

  const talvoren::testing::TempDir& drive = talvoren::fuzzing::fuzzDrive();
  drive.write("ALLFILES.DAT", database);

  talvoren::fuzzing::FuzzHost host;
  auto run = host.makeRun();
  run->bbs.homePath = "C:\\";
  run->bbs.fileDbPath = "C:\\";
  run->bbs.maxFileAreas = maxFileAreas;
  run->bbs.maxConferences = 1;
  run->bbs.layoutVersion = 4;
  run->settings.includePasswordFiles = (settings & 1) != 0;
  run->settings.includeOfflineFiles = (settings & 2) != 0;
  if (settings & 4) run->settings.excludedAreas = talvoren::parseExcludeList("1-9,20").map;
  const bool byArea = (settings & 8) != 0;
  run->settings.byArea = byArea;
  run->state.shareMode = 64;
  run->trap = talvoren::TrapState::kData;

  talvoren::EntryStore store;
  std::int32_t budget = talvoren::storeBudget(talvoren::StorePool::kConventional, capacity);
  require(store.create(talvoren::StorePool::kConventional, capacity, budget) == 0,
          "the store is created");
  run->state.capacity = static_cast<std::int16_t>(capacity);
  run->state.storePool = talvoren::StorePool::kConventional;

  try {
    scan(*run, store, byArea);
  } catch (const talvoren::RunError&) {
    // A record too short for its fields, a record length over 32767: the
    // data trap's business.
  } catch (const talvoren::RunEnded&) {
    // An ECode or traceback report ended the run.
  }
  run->files.closeAll();
  store.release(talvoren::StorePool::kConventional);
  return 0;
}

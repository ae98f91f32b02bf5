#include "control/capacity.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "listing/free_file_entry.h"
#include "services/errors.h"
#include "services/reports.h"

namespace talvoren {
namespace {

constexpr double kBytesPerFile = 27.0;
constexpr int kMaxCapacity = 13000;
// Every entry is budgeted at the longest an entry can be.
constexpr int kMaxEntryLength = static_cast<int>(FreeFileEntry::kLongest);
// Below this capacity the index and working space alone exceed 26 bytes per
// file, so such a run has never had a store.
constexpr int kSmallestStoreCapacity = 13;
constexpr std::int32_t kOldBytesPerFile = 26;

// Nearest integer, halves to the even one.
double roundHalfEven(double value) {
  const double below = std::floor(value);
  const double fraction = value - below;
  if (fraction > 0.5) return below + 1;
  if (fraction < 0.5) return below;
  const double half = below / 2.0;
  return std::floor(half) == half ? below : below + 1;
}

}  // namespace

CapacityChoice chooseCapacity(std::int32_t expandedBytes, std::int32_t conventionalBytes) {
  CapacityChoice choice;
  std::int32_t available = conventionalBytes;
  if (expandedBytes > conventionalBytes) {
    choice.pool = StorePool::kExpanded;
    available = expandedBytes;
  }
  // A heap below 65536 bytes gives a negative figure; its capacity is
  // refused by the store all the same, so it only has to stay a 16-bit value.
  const double files = roundHalfEven(static_cast<double>(available) / kBytesPerFile);
  choice.capacity =
      static_cast<int>(std::clamp(files, -32768.0, static_cast<double>(kMaxCapacity)));
  return choice;
}

std::int32_t storeBudget(StorePool pool, int capacity) {
  if (capacity < kSmallestStoreCapacity) return capacity * kOldBytesPerFile;
  return budgetForEntries(pool, capacity, capacity - 1, kMaxEntryLength);
}

void capacityCheck(Run& run, EntryStore& store) { capacityCheck(run, store, queryStoreMemory()); }

void capacityCheck(Run& run, EntryStore& store, const StoreMemory& memory) {
  if (!memory.trimConfirmed) {
    run.console.moveTo(22, 30);
    run.console.print("Unable to use Setmem");
    EndRun(run, kExitFailed);
  }
  const CapacityChoice choice = chooseCapacity(memory.expandedBytes, memory.conventionalBytes);
  run.state.capacity = static_cast<std::int16_t>(choice.capacity);
  run.state.storePool = choice.pool;

  std::int32_t budget = storeBudget(choice.pool, choice.capacity);
  const int code = store.create(choice.pool, choice.capacity, budget);
  // A store made leaves ECode as it stands.
  if (code > 0) endOnECode(run, code);
  const StorePool pool = choice.pool;
  run.releaseStore = [&store, pool] { store.release(pool); };
}

void showNotListed(Console& console, const RunState& state) {
  if (state.notListedCount <= 0) return;
  console.SetTextColour(14, 0);
  console.moveTo(24, 1);
  console.MessageLine = "Not listed:" + formatNumber(state.notListedCount) +
                        " more free files (the capacity is" + formatNumber(state.capacity) +
                        " files).";
  console.ShowCentred();
}

}  // namespace talvoren

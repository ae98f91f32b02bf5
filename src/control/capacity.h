// How many files this run can take, and the entry store sized for them.
#pragma once

#include <cstdint>

#include "listing/entry_store.h"
#include "platform/memory.h"
#include "services/run.h"

namespace talvoren {

struct CapacityChoice {
  int capacity = 0;
  StorePool pool = StorePool::kConventional;
};

// The capacity and the pool for the free memory: the pool with more (the
// conventional one on a tie), its bytes / 27 rounded half to even, at most 13000.
CapacityChoice chooseCapacity(std::int32_t expandedBytes, std::int32_t conventionalBytes);

// The budget the store is created with: room for capacity - 1 entries of the
// longest length (FreeFileEntry::kLongest, 115 characters); below a capacity
// of 13, 26 bytes per file, which the store refuses (code 6 for 0, 7 for the
// others).
std::int32_t storeBudget(StorePool pool, int capacity);

// Sets capacity and storePool and creates the store, or ends the run.
void capacityCheck(Run& run, EntryStore& store);
// The same for memory figures already queried.
void capacityCheck(Run& run, EntryStore& store, const StoreMemory& memory);

// After the completion message, when the capacity left free files out
// (notListedCount above 0): how many, centred on row 24 in yellow.
void showNotListed(Console& console, const RunState& state);

}  // namespace talvoren

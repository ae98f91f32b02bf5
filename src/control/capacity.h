// How many files this run can take, and the entry store sized for them.
#pragma once

#include "listing/entry_store.h"
#include "services/run.h"

namespace talvoren {

// Sets capacity and storePool and creates the store, or ends the run.
void capacityCheck(Run& run, EntryStore& store);

}  // namespace talvoren

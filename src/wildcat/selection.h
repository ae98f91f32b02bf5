// The scan: every record of the database, each free file one listing entry.
#pragma once

#include "listing/entry_store.h"
#include "services/run.h"
#include "wildcat/file_database.h"

namespace talvoren {

// Stores the selected entries under 1..entryCount and sets maxEntryLength.
void selectFreeFiles(Run& run, FileDatabase& database, EntryStore& store);

}  // namespace talvoren

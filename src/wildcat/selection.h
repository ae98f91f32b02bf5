// The scan: every record of the database, each free file one listing entry.
#pragma once

#include <string>

#include "listing/entry_store.h"
#include "services/run.h"
#include "wildcat/file_database.h"

namespace talvoren {

// Stores the selected entries under 1..entryCount and sets maxEntryLength.
void selectFreeFiles(Run& run, FileDatabase& database, EntryStore& store);

// The FreeFileEntry of a file, 40 to 115 characters, into `entry` (its
// storage kept): area (5, right-justified), name (12, left-justified), size
// (9), date (8), downloads (6), then the description as it stands.
void buildFreeFileEntry(const FileRecord& file, std::string& entry);
std::string buildFreeFileEntry(const FileRecord& file);

}  // namespace talvoren

// The scan: every record of the database, each free file one listing entry.
#pragma once

#include <cstdint>
#include <string>

#include "listing/entry_store.h"
#include "services/run.h"
#include "wildcat/file_database.h"

namespace talvoren {

// Stores the selected entries under 1..entryCount and sets maxEntryLength.
void selectFreeFiles(Run& run, FileDatabase& database, EntryStore& store);

// True when the scan ended because the store was full, not at the end of
// the data.
bool scanStoppedAtCapacity(const RunState& state);

// After a scan that stopped at the capacity: reads on from the next record
// to the end of the database, storing nothing, and counts into
// notListedCount the files the same rules would have listed. A read error or
// a run error ends the count, never the run; ECode is left at 0.
void countNotListed(Run& run, FileDatabase& database);

// The 9-character size field, right-justified: the grouped bytes below
// 10,000,000; the grouped thousands and "k" below 1,000,000,000 (12,345k);
// the grouped millions and "M" from there (2,147M).
std::string sizeFieldText(std::uint32_t size);

// The FreeFileEntry of a file (listing/free_file_entry.h) into `entry`, its
// storage kept; every byte below 32 written as a blank.
void buildFreeFileEntry(const FileRecord& file, std::string& entry);
std::string buildFreeFileEntry(const FileRecord& file);

}  // namespace talvoren

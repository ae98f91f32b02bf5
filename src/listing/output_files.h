// Writes every configured output file from the ordered store.
#pragma once

#include <functional>
#include <string>

#include "listing/entry_store.h"
#include "listing/line_buffer.h"
#include "services/run.h"

namespace talvoren {

// The name of a file area, for the headings of a by-area listing.
using AreaNameLookup = std::function<std::string(int area)>;

// Orders the store once, then writes each output file of run.settings.
void writeOutputFiles(Run& run, EntryStore& store, LineBuffer& lines,
                      const AreaNameLookup& areaName);

}  // namespace talvoren

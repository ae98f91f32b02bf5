// The memory a run can give its entry store: what is free in expanded memory,
// what the working heap gives back in conventional memory, and whether that
// giving back was confirmed.
#pragma once

#include <cstdint>

namespace talvoren {

struct StoreMemory {
  // Free expanded pages times 16384; 0 without an expanded-memory manager.
  std::int32_t expandedBytes = 0;
  // The working heap beyond its first 65536 bytes (negative when smaller).
  std::int32_t conventionalBytes = 0;
  // The heap was shrunk to its kept 65520 bytes as asked.
  bool trimConfirmed = false;
};

// This host has no heap to trim and no expanded-memory manager: a fixed
// conventional figure, ample for the largest capacity, no expanded memory,
// and the trim confirmed.
StoreMemory queryStoreMemory();

}  // namespace talvoren

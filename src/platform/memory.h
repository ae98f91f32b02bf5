// The memory a run can give its entry store: what is free in expanded memory,
// what the working heap gives back in conventional memory, and whether that
// giving back was confirmed.
#pragma once

#include <cstddef>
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

// An area of `size` bytes, every one zero; nullptr when it cannot be had.
// One of some megabytes comes in the host's large pages where it gives
// them: the store fills megabytes within a few milliseconds, and a fault
// for each small page would cost as long as the filling itself.
std::uint8_t* obtainZeroedArea(std::size_t size) noexcept;
// Whether an area of `size` bytes comes in pages of its own, not the heap's.
bool zeroedAreaHasOwnPages(std::size_t size) noexcept;
// Has the host make ready the pages of such an area that
// obtainZeroedArea(size) gave, as the first write into each would: for a
// thread beside the one that fills it, which waits for it before it writes.
void prepareZeroedArea(std::uint8_t* area, std::size_t size) noexcept;
// The bytes an area that obtainZeroedArea(size) gave really holds: `size`,
// or for one in pages of its own, up to the end of its last page. Those past
// `size` are zero too, and made ready with the rest.
std::size_t zeroedAreaLength(std::size_t size) noexcept;
// Gives back an area that obtainZeroedArea(size) gave.
void giveBackZeroedArea(std::uint8_t* area, std::size_t size) noexcept;

}  // namespace talvoren

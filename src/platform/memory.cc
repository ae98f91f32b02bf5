#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace talvoren {
namespace {

// The host's large page; areas from half of it on are mapped on their own.
constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;
constexpr std::size_t kOwnMappingFrom = kLargePageBytes / 2;
constexpr std::size_t kSmallPageBytes = 4096;

std::size_t mappedLength(std::size_t size) {
  return (size + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
}

// Well above the 350,987 bytes that give the largest capacity of 13000 files.
constexpr std::int32_t kConventionalBytes = 524288;

}  // namespace

StoreMemory queryStoreMemory() {
  StoreMemory memory;
  memory.expandedBytes = 0;  // no manager answers, as ExpandedMemoryQuery says
  memory.conventionalBytes = kConventionalBytes;
  memory.trimConfirmed = true;
  return memory;
}

std::uint8_t* obtainZeroedArea(std::size_t size) noexcept {
  if (!zeroedAreaHasOwnPages(size))
    return static_cast<std::uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
  const std::size_t length = mappedLength(size);
  // Large pages lie on their own boundaries: a large page more is mapped,
  // and what lies outside the boundaries given back.
  void* mapped = ::mmap(nullptr, length + kLargePageBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    // Without the room for the boundaries, in small pages.
    mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return mapped == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(mapped);
  }
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
  if (aligned > start) (void)::munmap(mapped, aligned - start);
  const std::uintptr_t end = start + length + kLargePageBytes;
  if (end > aligned + length) {
    (void)::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  }
  // Only a hint: a host without large pages gives small ones.
  (void)::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<std::uint8_t*>(aligned);
}

bool zeroedAreaHasOwnPages(std::size_t size) noexcept { return size >= kOwnMappingFrom; }

std::size_t zeroedAreaLength(std::size_t size) noexcept {
  return zeroedAreaHasOwnPages(size) ? mappedLength(size) : size;
}

void prepareZeroedArea(std::uint8_t* area, std::size_t size) noexcept {
  if (area == nullptr || !zeroedAreaHasOwnPages(size)) return;
  // A write into each page, which the area holds zero already: a fault
  // takes only the area's own lock, where asking the host to fill the
  // range would hold back every thread that maps memory meanwhile (the
  // scan's threads as they start).
  const std::size_t length = mappedLength(size);
  for (std::size_t at = 0; at < length; at += kSmallPageBytes) {
    reinterpret_cast<volatile std::uint8_t*>(area)[at] = 0;
  }
}

void giveBackZeroedArea(std::uint8_t* area, std::size_t size) noexcept {
  if (area == nullptr) return;
  if (!zeroedAreaHasOwnPages(size)) {
    std::free(area);
    return;
  }
  (void)::munmap(area, mappedLength(size));
}

}  // namespace talvoren

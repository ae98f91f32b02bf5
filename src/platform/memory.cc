#include "platform/memory.h"

namespace talvoren {
namespace {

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

}  // namespace talvoren

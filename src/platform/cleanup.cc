#include "platform/cleanup.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

namespace talvoren {

namespace {

// A fixed table, so that the Ctrl-C handler walks it without allocating or
// locking. A slot is free (0), being filled or emptied (1), or live (2); the
// handler only touches live slots, whose name is complete.
constexpr std::size_t kSlots = 16;
constexpr std::size_t kNameBytes = 256;

struct Slot {
  std::atomic<int> state{0};
  int directory = -1;
  char name[kNameBytes];
};

static_assert(std::atomic<int>::is_always_lock_free);

std::array<Slot, kSlots> slots;

constexpr int kFree = 0;
constexpr int kBusy = 1;
constexpr int kLive = 2;

}  // namespace

void registerTemporaryFile(int directory, const std::string& name) {
  if (name.empty() || name.size() >= kNameBytes) return;
  for (Slot& slot : slots) {
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kBusy)) continue;
    slot.directory = directory;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    slot.state.store(kLive);
    return;
  }
}

void forgetTemporaryFile(int directory, const std::string& name) {
  // Only the matching slot is touched: marking others busy, even for a
  // moment, would let a Ctrl-C pass over their files. Should the handler run
  // between the test and the store, it unlinks a name that is already gone.
  for (Slot& slot : slots) {
    if (slot.state.load() == kLive && slot.directory == directory && name == slot.name) {
      slot.state.store(kFree);
      return;
    }
  }
}

void removeTemporaryFilesNow() noexcept {
  for (Slot& slot : slots) {
    int expected = kLive;
    if (!slot.state.compare_exchange_strong(expected, kBusy)) continue;
    ::unlinkat(slot.directory, slot.name, 0);
    slot.state.store(kFree);
  }
}

}  // namespace talvoren

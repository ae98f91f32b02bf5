// The numbered store of listing entries, with the budget accounting of the
// conventional and expanded memory pools. Every operation returns its code:
// 0 success, 1 memory not obtained, 3 no store, 5 not given back, 6 budget of
// 0, 7 capacity too large, 8 element above capacity, 10 no room.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/helper_threads.h"
#include "services/run.h"

namespace talvoren {

// The bytes of a store's area, zero when obtained: the host hands them over
// as pages that are zero until first written, so that an area of which a
// run uses little costs little (one of some megabytes in large pages).
class ZeroedArea {
 public:
  ZeroedArea() noexcept : bytes_(nullptr, Free{0}) {}
  explicit ZeroedArea(std::size_t size);  // std::bad_alloc when not obtained

  std::uint8_t& operator[](std::size_t at) { return bytes_.get()[at]; }
  const std::uint8_t& operator[](std::size_t at) const { return bytes_.get()[at]; }
  std::uint8_t* begin() { return bytes_.get(); }
  const std::uint8_t* begin() const { return bytes_.get(); }
  std::size_t size() const { return bytes_.get_deleter().size; }
  // The bytes past size() that the host gave with the area (the rest of its
  // last page), ready with it and zero until written; for scratch work, never
  // for the store.
  std::span<std::uint8_t> spare();
  void swap(ZeroedArea& other) noexcept {
    bytes_.swap(other.bytes_);
    preparing_.swap(other.preparing_);
  }

  // Has the host make the area's pages ready on a thread beside the run,
  // then `write` the area's first bytes there, while the run reads its
  // configuration and starts the scan; false, with nothing started, where
  // the area's pages are the heap's or no thread is to be had.
  bool prepareBeside(std::function<void(std::uint8_t*)> write);
  // Waits for what prepareBeside started: before anything else reads or
  // writes the area. From any thread.
  void ready() const {
    if (preparing_ && preparing_->pending.load(std::memory_order_acquire)) waitUntilReady();
  }

 private:
  // Gives the area back to the host, which needs its size.
  struct Free {
    std::size_t size;
    void operator()(std::uint8_t* bytes) const noexcept;
  };
  struct Preparing {
    std::atomic<bool> pending{true};
    std::mutex mutex;
    HelperThread thread;
  };
  void waitUntilReady() const;

  std::unique_ptr<std::uint8_t[], Free> bytes_;
  // Declared after the bytes: joined before the area goes.
  std::unique_ptr<Preparing> preparing_;
};

class EntryStore {
 public:
  EntryStore();
  ~EntryStore();
  // On success `budget` := the free data bytes of the new store; on a
  // conventional shortage, the largest obtainable area in 16-byte units.
  int create(StorePool pool, int capacity, std::int32_t& budget);
  int put(int element, std::string_view text);
  // `text` := exactly bufferLength characters (cut or blank-filled);
  // `count` := characters copied (the element's length when bufferLength is 0).
  int get(int element, int bufferLength, std::string& text, int& count) const;
  // The text of `element` as it stands in the store, not copied and not
  // blank-filled; the code is get's. Valid until the next put or release.
  int view(int element, std::string_view& text) const;
  // A hint that `element` is read next: its text is brought into the cache
  // meanwhile. Changes nothing and returns no code.
  void prefetch(int element) const;
  // Where the text of `element` lies in the store. Ordering moves index
  // records only, never texts, so the place follows an element through
  // sortByKey (until the next put). 0 for an empty element or none.
  std::size_t placeOf(int element) const;
  // Orders elements 1 to n by keyLength bytes from keyStart (1-based).
  int sortByKey(int n, int keyStart, int keyLength);
  // The key the next sortByKey is asked for, where it is one the sort reads
  // in words (up to 24 bytes): each text then put, for elements 1, 2, 3 and
  // on in turn, has its key read as it is put, while the text is still in
  // the processor's cache, and that sort reads no key from the store. Any
  // other put, or another sort, and the sort reads the keys itself. Changes
  // no code and no order.
  void gatherKeys(int keyStart, int keyLength);
  // The same order, reached by the partitions step by step: one comparison
  // and one exchange of index records at a time. sortByKey gives exactly its
  // result; this form stands beside it to show that it does.
  int sortByKeyStepByStep(int n, int keyStart, int keyLength);
  int release(StorePool pool);

  bool exists() const { return exists_; }
  // Waits until the area is ready, as the first put would: for a moment the
  // caller would spend waiting anyway, asleep, which lets the thread that
  // makes it ready run where it was started.
  void awaitArea() const { memory_.ready(); }

 private:
  // Byte position of block `block`'s header in the area.
  std::size_t blockAt(int block) const {
    return blockBase_ + static_cast<std::size_t>(block) * blockStride_;
  }
  // Byte position of the text of the element whose index record is at `position`.
  std::size_t textAt(std::size_t position) const;
  void freeElement(int element);
  // Block `block`, its header at `header`, now has `free` bytes free: in
  // the header and in the copy of the counts.
  void setFree(int block, std::uint8_t* header, std::size_t free);
  int putText(int element, std::string_view text);
  void place(int block, int element, std::string_view text);
  void compact(int block);
  int compare(int a, int b, std::size_t keyStart, std::size_t keyLength) const;
  void exchange(int a, int b);
  void orderStepByStep(int n, std::size_t keyStart, std::size_t keyLength);
  bool keysInsideEveryText(int n, std::size_t keyStart, std::size_t keyLength) const;
  struct Gathering;
  // Notes the key of a text put, or stops gathering.
  void gatherKey(int element, std::string_view text, int code);
  void orderByRanks(int n, std::size_t keyStart, std::size_t keyLength,
                    Gathering* gathered = nullptr);
  // Moves the index records into the order `element` gives (by position,
  // the element that stands there; positions 1 to count - 1).
  // `room`, where it has room, holds the index records' copy meanwhile.
  void placeInOrder(std::size_t count, std::span<const int> element, std::span<std::uint8_t> room);

  bool exists_ = false;
  StorePool pool_ = StorePool::kNone;
  int capacity_ = 0;
  ZeroedArea memory_;            // the area: index, working space, blocks
  std::size_t blockBase_ = 0;    // where block number 0 would start
  std::size_t blockStride_ = 0;  // 64 KB or one 16 KB page
  int firstBlock_ = -1;          // -1 when the data area holds no block
  // The free count of each block's header, the blocks numbered on from
  // firstBlock_ in the order of their chain.
  std::vector<std::uint16_t> freeInChain_;
  std::unique_ptr<Gathering> gathering_;  // keys read as they are put
};

// The smallest budget in which a fresh store of `capacity` elements in `pool`
// takes `entries` texts of `textLength` characters under its own accounting:
// a multiple of 16 bytes, of 16,384 in expanded memory. A text too long for
// any block gives the largest 32-bit figure.
std::int32_t budgetForEntries(StorePool pool, int capacity, int entries, int textLength);

}  // namespace talvoren

#include "listing/entry_store.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/helper_threads.h"
#include "platform/interrupt.h"
#include "platform/little_endian.h"
#include "platform/memory.h"
#include "services/ecodes.h"

// The store's area, as it lies in memory (all numbers little-endian):
//
//   index         5 bytes per element 0..capacity:
//                   0     block number (conventional: 0 = first data block;
//                         expanded: the page's number among the store's pages)
//                   1-2   offset of the element's first character in its
//                         block (0 when the element is empty)
//                   3-4   length of the element's text
//   working space 256 bytes after the index, kept for the sort
//   cleared       the index, the working space and one or two spare bytes:
//                 2 * (floor((5 * (capacity + 1) + 256) / 2) + 1) bytes, zeroed
//                 by create
//   data area     conventional: from the next 16-byte boundary to the end of
//                 the budget rounded up to 16 bytes, in blocks of 64 KB that
//                 declare 65,535 bytes and one last block with the remainder;
//                 expanded: the pages after the last page the cleared region
//                 touches, one block per page declaring 16,383 bytes
//
//   block header  10 bytes:
//                   0-1   declared size of the block
//                   2-3   free bytes (size - 10 when empty)
//                   4-5   next block number (0 for the last block)
//                   6-7   previous block number (0 for the first)
//                   8     1 when the block holds freed records, else 0
//                   9     unused
//   text record   at offset (size - free) of its block, length + 3 bytes:
//                   0     state: 0 live, 1 freed
//                   1-2   live: the element's index position (element * 5);
//                         freed: the length of the text
//                   3..   the text

namespace talvoren {
namespace {

// The eight bytes at `bytes` as one big-endian number, so that numbers
// compare as the bytes do.
std::uint64_t bigEndianWord(const std::uint8_t* bytes) {
  static_assert(std::endian::native == std::endian::little ||
                std::endian::native == std::endian::big);
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

constexpr std::size_t kIndexRecordBytes = 5;
constexpr std::size_t kIndexBlock = 0;
constexpr std::size_t kIndexOffset = 1;
constexpr std::size_t kIndexLength = 3;

constexpr std::size_t kWorkingSpaceBytes = 256;
constexpr int kMaxElements = 13050;  // the index and working space in one 64 KB segment

constexpr std::size_t kHeaderBytes = 10;
constexpr std::size_t kHeaderSize = 0;
constexpr std::size_t kHeaderFree = 2;
constexpr std::size_t kHeaderNext = 4;
constexpr std::size_t kHeaderPrev = 6;
constexpr std::size_t kHeaderFlag = 8;

constexpr std::size_t kRecordHeaderBytes = 3;
constexpr std::size_t kRecordState = 0;
constexpr std::size_t kRecordBack = 1;
constexpr std::uint8_t kLive = 0;
constexpr std::uint8_t kFreed = 1;

constexpr std::size_t kParagraph = 16;
constexpr std::size_t kSegmentBytes = 65536;
constexpr std::size_t kSegmentBlockSize = 65535;
constexpr std::size_t kPageBytes = 16384;
constexpr std::size_t kPageBlockSize = 16383;

// Block numbers are one byte, so a store has at most 256 blocks (pages in
// expanded memory); conventional memory offers the area those can cover.
constexpr std::size_t kMaxBlocks = 256;
constexpr std::size_t kConventionalPoolBytes = kMaxBlocks * kSegmentBytes;

constexpr int kOk = 0;
constexpr int kNotObtained = 1;
constexpr int kNoStore = 3;
constexpr int kBudgetZero = 6;
constexpr int kTooLarge = 7;
constexpr int kAboveCapacity = 8;
constexpr int kNoRoom = kECodeStoreNoRoom;

std::int64_t roundUp(std::int64_t value, std::int64_t unit) {
  return (value + unit - 1) / unit * unit;
}

// Index and working space of a store of `capacity` elements.
std::int64_t indexAndWorkingBytes(int capacity) {
  return static_cast<std::int64_t>(kIndexRecordBytes) * (capacity + 1) +
         static_cast<std::int64_t>(kWorkingSpaceBytes);
}

std::int64_t clearedBytes(int capacity) { return 2 * (indexAndWorkingBytes(capacity) / 2 + 1); }

int sign(int value) { return (value > 0) - (value < 0); }

// Where a store's chain of empty blocks lies in its area.
struct ChainShape {
  std::size_t dataStart = 0;
  std::size_t dataEnd = 0;
  std::size_t stride = 0;  // from one block to the next
  std::size_t base = 0;    // where block 0 would start
  bool conventional = false;
};

// Calls each(number, at, size) for the chain's blocks in order.
template <typename Each>
void walkChain(const ChainShape& chain, Each each) {
  for (std::size_t at = chain.dataStart; at < chain.dataEnd; at += chain.stride) {
    const int number = static_cast<int>((at - chain.base) / chain.stride);
    const std::size_t length = std::min(chain.stride, chain.dataEnd - at);
    const std::size_t size = chain.conventional
                                 ? (length == kSegmentBytes ? kSegmentBlockSize : length)
                                 : kPageBlockSize;
    each(number, at, size);
  }
}

// Writes the headers of the chain's blocks, each empty and linked to the
// ones beside it.
void writeChainHeaders(std::uint8_t* area, const ChainShape& chain) {
  std::uint8_t* previousHeader = nullptr;
  int previous = -1;
  walkChain(chain, [&](int number, std::size_t at, std::size_t size) {
    std::uint8_t* header = area + at;
    storeU16(header + kHeaderSize, size);
    storeU16(header + kHeaderFree, size - kHeaderBytes);
    storeU16(header + kHeaderNext, 0);
    storeU16(header + kHeaderPrev, previous < 0 ? 0 : static_cast<std::size_t>(previous));
    header[kHeaderFlag] = 0;
    header[kHeaderFlag + 1] = 0;
    if (previousHeader != nullptr) {
      storeU16(previousHeader + kHeaderNext, static_cast<std::size_t>(number));
    }
    previousHeader = header;
    previous = number;
  });
}

// The first word of a key of up to 24 bytes, and its element.
struct Lead {
  std::uint64_t word;
  std::uint32_t element;
};

// The other two words of such a key, which tell apart keys whose first
// words are equal.
struct Tail {
  std::uint64_t words[2];
  bool operator<(const Tail& other) const {
    return words[0] != other.words[0] ? words[0] < other.words[0] : words[1] < other.words[1];
  }
  bool operator==(const Tail&) const = default;
};

// The masks that keep the bytes of a key of up to 24 bytes in each of its
// three words, the bytes past the key cleared.
struct KeyMasks {
  explicit KeyMasks(std::size_t keyLength) {
    for (std::size_t w = 0; w < (keyLength + 7) / 8; ++w) {
      const std::size_t inWord = std::min<std::size_t>(keyLength - 8 * w, 8);
      words[w] = inWord == 8 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} >> (8 * inWord));
    }
  }
  std::uint64_t words[3] = {};
};

// Orders `leads` by their first words, a radix sort a byte at a time from the
// last byte on, passing over the bytes every word shares (a board's keys begin
// with few areas); `counts` holds how many words have each value of each byte.
void sortByFirstWords(std::span<Lead>& leads, std::span<Lead>& to,
                      std::vector<std::array<std::uint32_t, 256>>& counts) {
  const std::size_t count = leads.size();
  if (count == 0) return;
  for (std::size_t b = 0; b < 8; ++b) {
    std::array<std::uint32_t, 256>& places = counts[b];
    if (places[(leads[0].word >> (8 * b)) & 0xFF] == count) continue;
    std::uint32_t sum = 0;
    for (std::uint32_t& place : places) {
      const std::uint32_t here = place;
      place = sum;
      sum += here;
    }
    for (const Lead& lead : leads) to[places[(lead.word >> (8 * b)) & 0xFF]++] = lead;
    std::swap(leads, to);
  }
}

// Room in `spare` for `count` leads and their second place for the passes,
// where both fit: the area's spare bytes are ready where new pages would
// each cost a fault.
bool leadsInSpare(std::span<std::uint8_t> spare, std::size_t count, std::span<Lead>& leads,
                  std::span<Lead>& to) {
  void* place = spare.data();
  std::size_t room = spare.size();
  void* at = std::align(alignof(Lead), 2 * count * sizeof(Lead), place, room);
  if (at == nullptr) return false;
  leads = {static_cast<Lead*>(at), count};
  to = {static_cast<Lead*>(at) + count, count};
  return true;
}

}  // namespace

// The keys gathered as their texts are put: the leads by element from 1
// on, and the counts of each of their bytes, as the sort's first step
// would make them.
struct EntryStore::Gathering {
  std::size_t keyStart = 0;
  std::size_t keyLength = 0;
  KeyMasks masks{0};
  int next = 1;  // the element the next put must be for
  // In the area's spare bytes, with room for every element and a second
  // place for the sort's passes; empty where they have no room, and the
  // leads then grow on the heap as they come.
  std::span<Lead> leads;
  std::span<Lead> to;
  std::vector<Lead> heapLeads;
  std::vector<std::array<std::uint32_t, 256>> counts;
};

ZeroedArea::ZeroedArea(std::size_t size) : bytes_(obtainZeroedArea(size), Free{size}) {
  if (!bytes_) throw std::bad_alloc();
}

std::span<std::uint8_t> ZeroedArea::spare() {
  if (!bytes_) return {};
  return {bytes_.get() + size(), zeroedAreaLength(size()) - size()};
}

bool ZeroedArea::prepareBeside(std::function<void(std::uint8_t*)> write) {
  const std::size_t size = this->size();
  if (!bytes_ || !zeroedAreaHasOwnPages(size)) return false;
  std::uint8_t* const area = bytes_.get();
  try {
    auto preparing = std::make_unique<Preparing>();
    // The thread starts holding the ending signals: they are the run's
    // thread's to take.
    InterruptsHeld held;
    preparing->thread = HelperThread([area, size, write = std::move(write)] {
      prepareZeroedArea(area, size);
      write(area);
      passOnEndingSignals();
    });
    preparing_ = std::move(preparing);
  } catch (const std::system_error&) {
    return false;  // no thread to spare
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void ZeroedArea::waitUntilReady() const {
  const std::lock_guard<std::mutex> lock(preparing_->mutex);
  if (!preparing_->pending.load(std::memory_order_relaxed)) return;
  preparing_->thread.joinSoon();
  preparing_->pending.store(false, std::memory_order_release);
}

void ZeroedArea::Free::operator()(std::uint8_t* bytes) const noexcept {
  giveBackZeroedArea(bytes, size);
}

std::size_t EntryStore::textAt(std::size_t position) const {
  return blockAt(memory_[position + kIndexBlock]) + loadU16(&memory_[position + kIndexOffset]);
}

EntryStore::EntryStore() = default;
EntryStore::~EntryStore() = default;

int EntryStore::create(StorePool pool, int capacity, std::int32_t& budget) {
  if (pool != StorePool::kConventional && pool != StorePool::kExpanded) return kNotObtained;
  const bool conventional = pool == StorePool::kConventional;
  const std::int64_t asked = budget;
  if (conventional && asked == 0) return kBudgetZero;
  if (asked < 0) return kTooLarge;  // nothing can be smaller than it
  const std::int64_t rounded = roundUp(asked, kParagraph);

  memory_.ready();
  gathering_.reset();
  const bool held = exists_ && pool_ == pool;
  const bool reuse = held && static_cast<std::int64_t>(memory_.size()) >= rounded;
  std::int64_t area = rounded;
  if (conventional) {
    if (held && !reuse) return kNotObtained;
    if (!reuse && rounded > static_cast<std::int64_t>(kConventionalPoolBytes)) {
      budget = static_cast<std::int32_t>(kConventionalPoolBytes / kParagraph);
      return kNotObtained;
    }
  } else {
    if (held && !reuse) release(pool);  // its pages go back before new ones are asked for
    const std::int64_t pages = roundUp(asked, kPageBytes) / static_cast<std::int64_t>(kPageBytes);
    if (!reuse && pages > static_cast<std::int64_t>(kMaxBlocks)) return kNotObtained;
    area = pages * static_cast<std::int64_t>(kPageBytes);
  }

  // The limits: the element count, and the index with its working space
  // inside the budget (for a conventional budget that is no multiple of 16,
  // it may take the budget to its last byte).
  const std::int64_t indexBytes = indexAndWorkingBytes(capacity);
  const std::int64_t limit = conventional ? asked : area;
  const bool fits = (limit % static_cast<std::int64_t>(kParagraph) == 0) ? indexBytes < limit
                                                                         : indexBytes <= limit;
  if (capacity < 0 || capacity + 1 > kMaxElements || !fits) {
    if (!conventional && reuse) release(pool);
    return kTooLarge;
  }

  if (!reuse) {
    try {
      ZeroedArea fresh(static_cast<std::size_t>(area));
      memory_.swap(fresh);
    } catch (const std::bad_alloc&) {
      return kNotObtained;
    }
  }
  exists_ = true;
  pool_ = pool;
  capacity_ = capacity;

  // A new area is zero already: writing its zeros would only wait for the
  // pages made ready beside.
  const std::size_t cleared = static_cast<std::size_t>(clearedBytes(capacity));
  if (reuse) std::fill(memory_.begin(), memory_.begin() + static_cast<std::ptrdiff_t>(cleared), 0);

  // The chain of empty blocks.
  ChainShape chain;
  chain.dataEnd = static_cast<std::size_t>(area);
  chain.conventional = conventional;
  if (conventional) {
    chain.dataStart =
        static_cast<std::size_t>(roundUp(static_cast<std::int64_t>(cleared), kParagraph));
    chain.base = chain.dataStart;
    chain.stride = kSegmentBytes;
  } else {
    chain.dataStart =
        static_cast<std::size_t>(roundUp(static_cast<std::int64_t>(cleared), kPageBytes));
    chain.base = 0;
    chain.stride = kPageBytes;
  }
  blockBase_ = chain.base;
  blockStride_ = chain.stride;
  firstBlock_ = -1;
  freeInChain_.clear();
  std::int64_t totalFree = 0;
  walkChain(chain, [&](int number, std::size_t, std::size_t size) {
    if (firstBlock_ < 0) firstBlock_ = number;
    freeInChain_.push_back(static_cast<std::uint16_t>(size - kHeaderBytes));
    totalFree += static_cast<std::int64_t>(size - kHeaderBytes);
  });
  // A new area's headers are written beside the run, once its pages are
  // ready; the store waits for them at its first use.
  if (reuse ||
      !memory_.prepareBeside([chain](std::uint8_t* bytes) { writeChainHeaders(bytes, chain); })) {
    writeChainHeaders(memory_.begin(), chain);
  }
  budget = static_cast<std::int32_t>(totalFree);
  return kOk;
}

void EntryStore::freeElement(int element) {
  std::uint8_t* index = &memory_[static_cast<std::size_t>(element) * kIndexRecordBytes];
  const std::uint16_t length = loadU16(index + kIndexLength);
  if (length == 0) return;
  const std::size_t header = blockAt(index[kIndexBlock]);
  std::uint8_t* record = &memory_[header + loadU16(index + kIndexOffset) - kRecordHeaderBytes];
  record[kRecordState] = kFreed;
  storeU16(record + kRecordBack, length);
  memory_[header + kHeaderFlag] = 1;
  std::fill(index, index + kIndexRecordBytes, 0);
}

void EntryStore::setFree(int block, std::uint8_t* header, std::size_t free) {
  storeU16(header + kHeaderFree, free);
  freeInChain_[static_cast<std::size_t>(block - firstBlock_)] = static_cast<std::uint16_t>(free);
}

void EntryStore::place(int block, int element, std::string_view text) {
  std::uint8_t* header = &memory_[blockAt(block)];
  const std::size_t size = loadU16(header + kHeaderSize);
  const std::size_t free = loadU16(header + kHeaderFree);
  const std::size_t offset = size - free;
  const std::size_t position = static_cast<std::size_t>(element) * kIndexRecordBytes;
  std::uint8_t* record = header + offset;
  record[kRecordState] = kLive;
  storeU16(record + kRecordBack, position);
  std::memcpy(record + kRecordHeaderBytes, text.data(), text.size());
  setFree(block, header, free - text.size() - kRecordHeaderBytes);

  std::uint8_t* index = &memory_[position];
  index[kIndexBlock] = static_cast<std::uint8_t>(block);
  storeU16(index + kIndexOffset, offset + kRecordHeaderBytes);
  storeU16(index + kIndexLength, text.size());
}

// Slides the block's live records down over its freed ones.
void EntryStore::compact(int block) {
  const std::size_t base = blockAt(block);
  std::uint8_t* header = &memory_[base];
  const std::size_t size = loadU16(header + kHeaderSize);
  const std::size_t end = size - loadU16(header + kHeaderFree);
  std::size_t read = kHeaderBytes;
  std::size_t write = kHeaderBytes;
  while (read < end) {
    std::uint8_t* record = header + read;
    const std::size_t back = loadU16(record + kRecordBack);
    const bool live = record[kRecordState] == kLive;
    const std::size_t length = live ? loadU16(&memory_[back + kIndexLength]) : back;
    const std::size_t span = length + kRecordHeaderBytes;
    if (live) {
      if (write != read) {
        std::memmove(header + write, record, span);
        storeU16(&memory_[back + kIndexOffset], write + kRecordHeaderBytes);
      }
      write += span;
    }
    read += span;
  }
  setFree(block, header, size - write);
  header[kHeaderFlag] = 0;
}

int EntryStore::put(int element, std::string_view text) {
  const int code = putText(element, text);
  if (gathering_) gatherKey(element, text, code);
  return code;
}

void EntryStore::gatherKey(int element, std::string_view text, int code) {
  Gathering& g = *gathering_;
  // Only the keys the sort would read in words: each inside its text and
  // shorter than it, the elements put once each, in turn.
  const bool spare = !g.leads.empty();
  if (code != kOk || element != g.next || text.size() <= g.keyLength ||
      g.keyStart + g.keyLength > text.size() ||
      (spare && static_cast<std::size_t>(element) > g.leads.size())) {
    gathering_.reset();
    return;
  }
  // The first word is read where it lies in the text, the bytes past the
  // key masked off: a copy through the stack first would hold up the read
  // that follows it. A text that ends within the word is copied.
  const auto* at = reinterpret_cast<const std::uint8_t*>(text.data()) + g.keyStart;
  std::uint64_t word = 0;
  if (g.keyStart + sizeof word <= text.size()) {
    word = bigEndianWord(at);
  } else {
    std::uint8_t key[sizeof word] = {};
    std::memcpy(key, at, std::min(g.keyLength, sizeof key));
    word = bigEndianWord(key);
  }
  word &= g.masks.words[0];
  const Lead lead{word, static_cast<std::uint32_t>(element)};
  if (spare) {
    g.leads[static_cast<std::size_t>(element - 1)] = lead;
  } else {
    g.heapLeads.push_back(lead);
  }
  for (std::size_t b = 0; b < 8; ++b) ++g.counts[b][(word >> (8 * b)) & 0xFF];
  ++g.next;
}

void EntryStore::gatherKeys(int keyStart, int keyLength) {
  gathering_.reset();
  if (!exists_ || keyLength <= 0 || keyLength > 24 || capacity_ < 1) return;
  auto g = std::make_unique<Gathering>();
  g->keyStart = keyStart <= 1 ? 0 : static_cast<std::size_t>(keyStart - 1);
  g->keyLength = static_cast<std::size_t>(keyLength);
  g->masks = KeyMasks(g->keyLength);
  g->counts.assign(8, std::array<std::uint32_t, 256>{});
  // The leads in the area's spare bytes, as the sort would take them;
  // nothing there is touched before the first put, which waits for the area.
  (void)leadsInSpare(memory_.spare(), static_cast<std::size_t>(capacity_), g->leads, g->to);
  gathering_ = std::move(g);
}

int EntryStore::putText(int element, std::string_view text) {
  memory_.ready();
  if (!exists_) return kNoStore;
  if (element < 0 || element > capacity_) return kAboveCapacity;
  freeElement(element);
  if (text.empty()) return kOk;
  if (firstBlock_ < 0 || text.size() > std::numeric_limits<std::uint16_t>::max()) return kNoRoom;

  const std::size_t cost = text.size() + kRecordHeaderBytes;
  // The first block of the chain with room, found in the copy of the
  // headers' free counts rather than in headers a block apart.
  for (std::size_t k = 0; k < freeInChain_.size(); ++k) {
    if (freeInChain_[k] > cost) {
      place(firstBlock_ + static_cast<int>(k), element, text);
      return kOk;
    }
  }
  for (int block = firstBlock_;;) {
    const std::uint8_t* header = &memory_[blockAt(block)];
    if (header[kHeaderFlag] != 0) {
      compact(block);
      if (loadU16(header + kHeaderFree) > cost) {
        place(block, element, text);
        return kOk;
      }
    }
    block = loadU16(header + kHeaderNext);
    if (block == 0) break;
  }
  return kNoRoom;
}

int EntryStore::get(int element, int bufferLength, std::string& text, int& count) const {
  memory_.ready();
  if (!exists_) return kNoStore;
  if (element < 0 || element > capacity_) return kAboveCapacity;
  const std::size_t position = static_cast<std::size_t>(element) * kIndexRecordBytes;
  const int length = loadU16(&memory_[position + kIndexLength]);
  text.clear();
  if (bufferLength <= 0) {
    count = length;
    return kOk;
  }
  count = std::min(length, bufferLength);
  if (count > 0) {
    text.assign(reinterpret_cast<const char*>(&memory_[textAt(position)]),
                static_cast<std::size_t>(count));
  }
  text.append(static_cast<std::size_t>(bufferLength - count), ' ');
  return kOk;
}

int EntryStore::view(int element, std::string_view& text) const {
  memory_.ready();
  text = {};
  if (!exists_) return kNoStore;
  if (element < 0 || element > capacity_) return kAboveCapacity;
  const std::size_t position = static_cast<std::size_t>(element) * kIndexRecordBytes;
  const std::size_t length = loadU16(&memory_[position + kIndexLength]);
  if (length > 0) {
    text = std::string_view(reinterpret_cast<const char*>(&memory_[textAt(position)]), length);
  }
  return kOk;
}

void EntryStore::prefetch(int element) const {
  memory_.ready();
  if (!exists_ || element < 0 || element > capacity_) return;
  const std::size_t position = static_cast<std::size_t>(element) * kIndexRecordBytes;
  const std::size_t length = loadU16(&memory_[position + kIndexLength]);
  if (length == 0) return;
  // A text of up to 115 characters spans at most three cache lines.
  const std::uint8_t* text = &memory_[textAt(position)];
  for (std::size_t at = 0; at < length; at += 64) __builtin_prefetch(text + at);
  __builtin_prefetch(text + length - 1);
}

std::size_t EntryStore::placeOf(int element) const {
  memory_.ready();
  if (!exists_ || element < 0 || element > capacity_) return 0;
  const std::size_t position = static_cast<std::size_t>(element) * kIndexRecordBytes;
  if (loadU16(&memory_[position + kIndexLength]) == 0) return 0;
  return textAt(position);
}

// Negative, zero or positive as the element at position a is smaller than,
// equal to or larger than the one at b. Bytes past the end of a text read as
// 0 (only a key that reaches beyond a text can meet them).
int EntryStore::compare(int a, int b, std::size_t keyStart, std::size_t keyLength) const {
  if (a == b) return 0;
  const std::size_t positionA = static_cast<std::size_t>(a) * kIndexRecordBytes;
  const std::size_t positionB = static_cast<std::size_t>(b) * kIndexRecordBytes;
  const std::size_t lengthA = loadU16(&memory_[positionA + kIndexLength]);
  const std::size_t lengthB = loadU16(&memory_[positionB + kIndexLength]);
  const std::uint8_t* textA = lengthA > 0 ? &memory_[textAt(positionA)] : nullptr;
  const std::uint8_t* textB = lengthB > 0 ? &memory_[textAt(positionB)] : nullptr;

  if (keyLength == 0) {
    const std::size_t common = std::min(lengthA, lengthB);
    if (common > 0) {
      const int order = std::memcmp(textA, textB, common);
      if (order != 0) return sign(order);
    }
    return lengthA < lengthB ? -1 : (lengthA > lengthB ? 1 : 0);
  }

  const std::size_t compared = std::min(keyLength, lengthB);
  const std::size_t end = keyStart + compared;
  if (compared > 0) {
    if (end <= lengthA && end <= lengthB) {
      const int order = std::memcmp(textA + keyStart, textB + keyStart, compared);
      if (order != 0) return sign(order);
    } else {
      for (std::size_t at = keyStart; at < end; ++at) {
        const int byteA = at < lengthA ? textA[at] : 0;
        const int byteB = at < lengthB ? textB[at] : 0;
        if (byteA != byteB) return byteA < byteB ? -1 : 1;
      }
    }
  }
  // Equal keys: the key length against b's length decides, so that two
  // different elements with equal keys never count as equal.
  return keyLength < lengthB ? -1 : (keyLength == lengthB ? 0 : 1);
}

// Swaps two index records and points their texts back at the new positions.
void EntryStore::exchange(int a, int b) {
  const std::size_t positionA = static_cast<std::size_t>(a) * kIndexRecordBytes;
  const std::size_t positionB = static_cast<std::size_t>(b) * kIndexRecordBytes;
  std::swap_ranges(memory_.begin() + static_cast<std::ptrdiff_t>(positionA),
                   memory_.begin() + static_cast<std::ptrdiff_t>(positionA + kIndexRecordBytes),
                   memory_.begin() + static_cast<std::ptrdiff_t>(positionB));
  for (std::size_t position : {positionA, positionB}) {
    if (loadU16(&memory_[position + kIndexLength]) == 0) continue;
    storeU16(&memory_[textAt(position) - kRecordHeaderBytes + kRecordBack], position);
  }
}

// The quicksort as the store has always ordered: the pivot is whatever
// element stands at the middle position, and an element whose key equals the
// pivot's goes to its left.
void EntryStore::orderStepByStep(int n, std::size_t keyStart, std::size_t keyLength) {
  auto cmp = [&](int a, int b) { return compare(a, b, keyStart, keyLength); };

  // The stack of upper bounds: one level per partition on the left-first
  // path, as many as there are elements when all keys are equal.
  std::vector<int> bounds;
  bounds.push_back(n + 1);
  int lo = 1;
  while (!bounds.empty()) {
    int hi = bounds.back();
    while (hi - lo >= 3) {
      // The pivot is whatever element stands at position p.
      const int p = (lo - 1 + hi) / 2;
      int i = lo - 1;
      int j = hi;
      for (;;) {
        do {
          ++i;
        } while (i != j && cmp(i, p) <= 0);
        if (i == j) break;
        do {
          --j;
        } while (j != i && cmp(j, p) >= 0);
        if (j == i) break;
        exchange(i, j);
      }
      if (i > p) --i;
      if (p != j) exchange(p, i);
      bounds.push_back(i);
      hi = i;
    }
    if (hi - lo == 2 && cmp(lo, lo + 1) > 0) exchange(lo, lo + 1);
    lo = bounds.back() + 1;
    bounds.pop_back();
  }
}

// Whether the key of every element 1..n lies inside its text and is shorter
// than it: then two different elements compare by their keys alone, and
// equal keys make the first one the smaller.
bool EntryStore::keysInsideEveryText(int n, std::size_t keyStart, std::size_t keyLength) const {
  if (keyLength == 0) return false;
  for (int element = 1; element <= n; ++element) {
    const std::size_t length =
        loadU16(&memory_[static_cast<std::size_t>(element) * kIndexRecordBytes + kIndexLength]);
    if (length <= keyLength || keyStart + keyLength > length) return false;
  }
  return true;
}

// The same partitions as orderStepByStep, on the keys' ranks, with one
// shortcut. Under the tie rule every element of a range whose largest key is
// the pivot's counts as not larger than the pivot, so the upward scan runs
// through the whole range: all that partition does is exchange the pivot
// with the last element of the range and go on with the range one shorter.
// A tree of range maxima recognises such a partition at once,
// which keeps many equal keys from costing a scan of their range each.
// The index records are moved into their final order at the end.
void EntryStore::orderByRanks(int n, std::size_t keyStart, std::size_t keyLength,
                              Gathering* gathered) {
  const std::size_t count = static_cast<std::size_t>(n) + 1;
  auto keyOf = [&](int element) {
    return &memory_[textAt(static_cast<std::size_t>(element) * kIndexRecordBytes)] + keyStart;
  };

  // Dense ranks of the keys: equal keys share one. Keys of up to 24 bytes
  // are sorted as three big-endian words (zero-filled past the key, which
  // keeps the order of keys of one length).
  std::vector<int> rank;  // by position
  // The order found: by sorted place, the element to stand there and its
  // key's rank; then, by position, the element standing there. Once the
  // first words are sorted they live in the leads' second place, whose
  // pages are ready, beside the index records' copy that places them; the
  // heap holds them only where that place is too small or not used.
  std::vector<int> heapElements;
  std::vector<Lead> heapRoom;  // the leads where the spare bytes have no room
  std::span<int> element;
  std::span<int> rankInOrder;
  std::span<std::uint8_t> placing;
  auto onHeap = [&] {
    heapElements.assign(2 * count, 0);
    element = {heapElements.data(), count};
    rankInOrder = {heapElements.data() + count, count};
  };
  int distinctKeys = 0;
  if (keyLength <= 24) {
    const KeyMasks masks(keyLength);
    // Each word is read whole from the text, and the bytes past the key
    // masked off; a key too near the end of the area for that is copied.
    const std::size_t wordBytes = 8 * std::max<std::size_t>((keyLength + 7) / 8, 1);
    const std::uint8_t* const areaEnd = &memory_[0] + memory_.size();
    std::uint8_t near[24];
    auto keyBytesOf = [&](int e) {
      const std::uint8_t* key = keyOf(e);
      if (static_cast<std::size_t>(areaEnd - key) < wordBytes) {
        std::memset(near, 0, sizeof near);
        std::memcpy(near, key, keyLength);
        key = near;
      }
      return key;
    };
    const auto keys = static_cast<std::size_t>(n);
    std::span<Lead> leads;
    std::span<Lead> to;
    std::vector<std::array<std::uint32_t, 256>> ownCounts;
    std::vector<std::array<std::uint32_t, 256>>* counts = &ownCounts;
    if (gathered != nullptr) {
      // Read as they were put.
      counts = &gathered->counts;
      if (!gathered->leads.empty()) {
        leads = gathered->leads.first(keys);
        to = gathered->to.first(keys);
      } else {
        heapRoom.resize(keys);
        leads = {gathered->heapLeads.data(), keys};
        to = {heapRoom.data(), keys};
      }
    } else {
      if (!leadsInSpare(memory_.spare(), keys, leads, to)) {
        heapRoom.resize(2 * keys);
        leads = {heapRoom.data(), keys};
        to = {heapRoom.data() + keys, keys};
      }
      ownCounts.assign(8, std::array<std::uint32_t, 256>{});
      for (int e = 1; e <= n; ++e) {
        const std::uint64_t word = bigEndianWord(keyBytesOf(e)) & masks.words[0];
        leads[static_cast<std::size_t>(e - 1)] = Lead{word, static_cast<std::uint32_t>(e)};
        for (std::size_t b = 0; b < 8; ++b) ++ownCounts[b][(word >> (8 * b)) & 0xFF];
      }
    }
    sortByFirstWords(leads, to, *counts);
    {
      const std::span<std::uint8_t> room(reinterpret_cast<std::uint8_t*>(to.data()),
                                         to.size() * sizeof(Lead));
      const std::size_t ints = 2 * count * sizeof(int);
      if (room.size() >= ints + count * kIndexRecordBytes) {
        int* const at = new (room.data()) int[2 * count];
        element = {at, count};
        rankInOrder = {at + count, count};
        placing = room.subspan(ints);
      } else {
        onHeap();
      }
    }
    std::size_t place = 1;
    // Keys whose first words are equal are ordered by the rest, read only
    // for them; each such run of leads takes its ranks in that order.
    const bool tailed = keyLength > 8;
    const std::size_t words = (keyLength + 7) / 8;
    std::vector<std::pair<Tail, Lead>> run;
    int current = -1;
    for (std::size_t first = 0; first < leads.size();) {
      std::size_t end = first + 1;
      while (end != leads.size() && leads[end].word == leads[first].word) ++end;
      if (!tailed || end - first == 1) {
        ++current;
        for (std::size_t k = first; k < end; ++k) {
          element[place] = static_cast<int>(leads[k].element);
          rankInOrder[place++] = current;
        }
      } else {
        run.clear();
        for (std::size_t k = first; k < end; ++k) {
          const std::uint8_t* key = keyBytesOf(static_cast<int>(leads[k].element));
          run.emplace_back(Tail{{bigEndianWord(key + 8) & masks.words[1],
                                 words > 2 ? bigEndianWord(key + 16) & masks.words[2] : 0}},
                           leads[k]);
        }
        std::sort(run.begin(), run.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t k = 0; k < run.size(); ++k) {
          if (k == 0 || run[k - 1].first != run[k].first) ++current;
          element[place] = static_cast<int>(run[k].second.element);
          rankInOrder[place++] = current;
        }
      }
      first = end;
    }
    distinctKeys = current + 1;
  } else {
    onHeap();
    std::vector<const std::uint8_t*> keys(count, nullptr);
    for (int e = 1; e <= n; ++e) keys[static_cast<std::size_t>(e)] = keyOf(e);
    std::vector<int> byKey(static_cast<std::size_t>(n));
    for (int e = 1; e <= n; ++e) byKey[static_cast<std::size_t>(e - 1)] = e;
    auto less = [&](int a, int b) {
      return std::memcmp(keys[static_cast<std::size_t>(a)], keys[static_cast<std::size_t>(b)],
                         keyLength) < 0;
    };
    std::sort(byKey.begin(), byKey.end(), less);
    int current = 0;
    for (std::size_t k = 0; k < byKey.size(); ++k) {
      if (k > 0 && less(byKey[k - 1], byKey[k])) ++current;
      element[k + 1] = byKey[k];
      rankInOrder[k + 1] = current;
    }
    distinctKeys = current + 1;
  }
  if (distinctKeys == n) {
    // Every key differs: whatever way the partitions go, they end in the
    // order of the keys, so each element goes straight to its rank's place.
    placeInOrder(count, element, placing);
    return;
  }
  rank.assign(count, 0);
  for (std::size_t position = 1; position < count; ++position) {
    rank[static_cast<std::size_t>(element[position])] = rankInOrder[position];
  }
  for (std::size_t position = 1; position < count; ++position) {
    element[position] = static_cast<int>(position);
  }

  // The tree of maxima over the ranks by position, leaves from `leaves` on.
  std::size_t leaves = 1;
  while (leaves < count) leaves *= 2;
  std::vector<int> tree(2 * leaves, -1);
  for (std::size_t position = 1; position < count; ++position) {
    tree[leaves + position] = rank[position];
  }
  for (std::size_t node = leaves - 1; node > 0; --node) {
    tree[node] = std::max(tree[2 * node], tree[2 * node + 1]);
  }
  auto setLeaf = [&](int position) {
    std::size_t node = leaves + static_cast<std::size_t>(position);
    tree[node] = rank[static_cast<std::size_t>(position)];
    for (node /= 2; node > 0; node /= 2) {
      const int larger = std::max(tree[2 * node], tree[2 * node + 1]);
      if (tree[node] == larger) break;
      tree[node] = larger;
    }
  };
  // The largest rank at positions first..last.
  auto largest = [&](int first, int last) {
    int result = -1;
    std::size_t left = leaves + static_cast<std::size_t>(first);
    std::size_t right = leaves + static_cast<std::size_t>(last) + 1;
    while (left < right) {
      if (left & 1) result = std::max(result, tree[left++]);
      if (right & 1) result = std::max(result, tree[--right]);
      left /= 2;
      right /= 2;
    }
    return result;
  };
  auto swapAt = [&](int a, int b) {
    std::swap(rank[static_cast<std::size_t>(a)], rank[static_cast<std::size_t>(b)]);
    std::swap(element[static_cast<std::size_t>(a)], element[static_cast<std::size_t>(b)]);
    setLeaf(a);
    setLeaf(b);
  };
  auto rankAt = [&](int position) { return rank[static_cast<std::size_t>(position)]; };

  std::vector<int> bounds;
  bounds.push_back(n + 1);
  int lo = 1;
  while (!bounds.empty()) {
    int hi = bounds.back();
    while (hi - lo >= 3) {
      const int p = (lo - 1 + hi) / 2;
      const int pivot = rankAt(p);
      if (pivot >= largest(lo, hi - 1)) {
        swapAt(p, hi - 1);
        --hi;
        bounds.push_back(hi);
        continue;
      }
      int i = lo - 1;
      int j = hi;
      for (;;) {
        do {
          ++i;
        } while (i != j && rankAt(i) <= pivot);
        if (i == j) break;
        do {
          --j;
        } while (j != i && (j == p || rankAt(j) > pivot));
        if (j == i) break;
        swapAt(i, j);
      }
      if (i > p) --i;
      if (p != j) swapAt(p, i);
      bounds.push_back(i);
      hi = i;
    }
    if (hi - lo == 2 && rankAt(lo) > rankAt(lo + 1)) swapAt(lo, lo + 1);
    lo = bounds.back() + 1;
    bounds.pop_back();
  }

  placeInOrder(count, element, placing);
}

// Each position takes the index record of the element that stands there,
// and its text points back at it.
void EntryStore::placeInOrder(std::size_t count, std::span<const int> element,
                              std::span<std::uint8_t> room) {
  const std::size_t bytes = count * kIndexRecordBytes;
  std::vector<std::uint8_t> heapRoom;
  if (room.size() < bytes) {
    heapRoom.resize(bytes);
    room = heapRoom;
  }
  const std::uint8_t* const index = room.data();
  std::memcpy(room.data(), &memory_[0], bytes);
  for (std::size_t position = 1; position < count; ++position) {
    const std::size_t to = position * kIndexRecordBytes;
    const std::size_t from = static_cast<std::size_t>(element[position]) * kIndexRecordBytes;
    std::memcpy(&memory_[to], index + from, kIndexRecordBytes);
    storeU16(&memory_[textAt(to) - kRecordHeaderBytes + kRecordBack], to);
  }
}

int EntryStore::sortByKey(int n, int keyStart, int keyLength) {
  memory_.ready();
  if (!exists_) return kNoStore;
  if (n > capacity_) return kAboveCapacity;
  // The keys gathered serve this sort alone: the elements move.
  const std::unique_ptr<Gathering> gathered = std::move(gathering_);
  if (n < 2) return kOk;
  const std::size_t start = keyStart <= 1 ? 0 : static_cast<std::size_t>(keyStart - 1);
  const std::size_t length = keyLength <= 0 ? 0 : static_cast<std::size_t>(keyLength);
  if (gathered && gathered->keyStart == start && gathered->keyLength == length &&
      gathered->next == n + 1) {
    // Every key was seen inside its text as it was put.
    orderByRanks(n, start, length, gathered.get());
  } else if (keysInsideEveryText(n, start, length)) {
    orderByRanks(n, start, length);
  } else {
    orderStepByStep(n, start, length);
  }
  return kOk;
}

int EntryStore::sortByKeyStepByStep(int n, int keyStart, int keyLength) {
  memory_.ready();
  gathering_.reset();
  if (!exists_) return kNoStore;
  if (n > capacity_) return kAboveCapacity;
  if (n < 2) return kOk;
  const std::size_t start = keyStart <= 1 ? 0 : static_cast<std::size_t>(keyStart - 1);
  const std::size_t length = keyLength <= 0 ? 0 : static_cast<std::size_t>(keyLength);
  orderStepByStep(n, start, length);
  return kOk;
}

int EntryStore::release(StorePool pool) {
  if (exists_ && pool_ == pool) {
    gathering_.reset();  // its leads may lie in the area
    ZeroedArea().swap(memory_);
    exists_ = false;
    pool_ = StorePool::kNone;
    capacity_ = 0;
    firstBlock_ = -1;
    freeInChain_.clear();
  }
  return kOk;
}

std::int32_t budgetForEntries(StorePool pool, int capacity, int entries, int textLength) {
  const std::int64_t cleared = clearedBytes(std::max(capacity, 0));
  const std::int64_t record = static_cast<std::int64_t>(textLength) + kRecordHeaderBytes;
  const bool none = entries <= 0 || textLength <= 0;
  std::int64_t total = 0;
  // A block whose empty free count is F takes m records of r bytes while
  // F > m * r, that is floor((F - 1) / r) of them.
  if (pool == StorePool::kExpanded) {
    const std::int64_t perPage =
        (static_cast<std::int64_t>(kPageBlockSize - kHeaderBytes) - 1) / record;
    if (!none && perPage == 0) return std::numeric_limits<std::int32_t>::max();
    const std::int64_t pages =
        roundUp(cleared, kPageBytes) / static_cast<std::int64_t>(kPageBytes) +
        (none ? 0 : (entries + perPage - 1) / perPage);
    total = pages * static_cast<std::int64_t>(kPageBytes);
  } else {
    std::int64_t data = 0;
    if (!none) {
      const std::int64_t perBlock =
          (static_cast<std::int64_t>(kSegmentBlockSize - kHeaderBytes) - 1) / record;
      if (perBlock == 0) return std::numeric_limits<std::int32_t>::max();
      // Whole blocks for all but the last 1..perBlock records; the last block
      // is as short as its records, its header and the strict fit allow.
      const std::int64_t wholeBlocks = (entries - 1) / perBlock;
      const std::int64_t rest = entries - wholeBlocks * perBlock;
      data = wholeBlocks * static_cast<std::int64_t>(kSegmentBytes) +
             roundUp(rest * record + static_cast<std::int64_t>(kHeaderBytes) + 1, kParagraph);
    }
    total = roundUp(cleared, kParagraph) + data;
  }
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(total, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace talvoren

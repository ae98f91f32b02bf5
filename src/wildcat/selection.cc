// The scan: which records become listing entries, and the count of those
// that the capacity left out.

#include "wildcat/selection.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "listing/free_file_entry.h"
#include "platform/helper_threads.h"
#include "platform/host_files.h"
#include "platform/interrupt.h"
#include "services/errors.h"
#include "services/reports.h"
#include "wildcat/layouts.h"

namespace talvoren {
namespace {

// Sizes from here on no longer fit nine characters as bytes.
constexpr std::uint32_t kThousandsFrom = 10'000'000;
constexpr std::uint32_t kMillionsFrom = 1'000'000'000;

// The tests that decide whether a file is listed; none changes state.
bool listed(const RunSettings& settings, const SelectionKeys& keys) {
  if (!keys.named || !keys.inRange) return false;
  if (!keys.free) return false;
  if (isAreaExcluded(settings.excludedAreas, keys.area)) return false;
  if (keys.hasPassword && !settings.includePasswordFiles) return false;
  if (keys.offline && !settings.includeOfflineFiles) return false;
  return true;
}

// A decoded file: decodeRecord has turned down a record without a name or
// with an area out of range, and a stored name longer than 12 characters
// decodes as empty.
bool selected(const RunSettings& settings, const FileRecord& file) {
  SelectionKeys keys;
  keys.named = !file.name.empty();
  keys.inRange = true;
  keys.area = file.area;
  keys.hasPassword = file.hasPassword;
  keys.free = file.free;
  keys.offline = file.offline;
  return listed(settings, keys);
}

// A record that holds every field and that the rules turn down is passed by
// without decoding; any other goes through decodeRecord, which fails where a
// short record fails.
bool passedBy(const RunSettings& settings, int maxFileAreas, Bytes record) {
  if (notFreeAtAGlance(record)) return true;
  const std::optional<SelectionKeys> keys = peekSelectionKeys(record, maxFileAreas);
  return keys && !listed(settings, *keys);
}

// A live record whose file the rules list, decoded into `file`: passed by
// at a glance, else decoded and selected.
bool listedFile(const RunSettings& settings, int maxFileAreas, Bytes record, FileRecord& file) {
  return !passedBy(settings, maxFileAreas, record) && decodeRecord(record, maxFileAreas, file) &&
         selected(settings, file);
}

// Writes `value` grouped in thousands backwards from `end`, at most `width`
// characters: the rightmost ones of the grouped number.
void groupBackwards(char* end, std::size_t width, std::uint32_t value) {
  std::size_t written = 0;
  int digits = 0;
  do {
    if (digits > 0 && digits % 3 == 0) {
      if (written == width) return;
      *--end = ',';
      ++written;
    }
    if (written == width) return;
    *--end = static_cast<char>('0' + value % 10);
    ++written;
    value /= 10;
    ++digits;
  } while (value != 0);
}

// Every byte below 32 of `length` bytes at `text` becomes a blank. Such
// bytes are rare: eight bytes at a time are passed by when none of them is
// one (a byte is below 32 when its top three bits are clear).
void blankControlBytes(char* text, std::size_t length) {
  constexpr std::uint64_t kTopBits = 0xE0E0E0E0E0E0E0E0u;
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text + i, sizeof word);
    const std::uint64_t top = word & kTopBits;
    // Whether a byte of `top` is zero.
    if (((top - kOnes) & ~top & kHighs) == 0) continue;
    for (std::size_t k = i; k < i + 8; ++k) {
      if (static_cast<unsigned char>(text[k]) < 32) text[k] = ' ';
    }
  }
  for (; i < length; ++i) {
    if (static_cast<unsigned char>(text[i]) < 32) text[i] = ' ';
  }
}

// The entry of a listed file at `entry`: FreeFileEntry::kDescriptionStart
// characters and then the description.
void writeFreeFileEntry(const RecordFields& file, char* entry) {
  // The fixed fields are put straight into place, as FreeFileEntry::build
  // would justify them: each number grouped from its last digit backwards
  // in a field of blanks, keeping its rightmost characters.
  using Entry = FreeFileEntry;
  char* const fixed = entry;
  std::memset(fixed, ' ', Entry::kDescriptionStart);
  // Areas are 16-bit, so at most five digits; another value keeps its last
  // five characters, as any right-justified field does.
  {
    char digits[16];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, file.area);
    const std::size_t length = error == std::errc() ? static_cast<std::size_t>(end - digits) : 0;
    const std::size_t kept = std::min(length, Entry::kArea.width);
    std::memcpy(fixed + Entry::kArea.start + Entry::kArea.width - kept, end - kept, kept);
  }
  const std::size_t nameLength = std::min(file.name.size(), Entry::kName.width);
  std::memcpy(fixed + Entry::kName.start, file.name.data(), nameLength);
  {
    const auto size = static_cast<std::uint32_t>(std::max<std::int32_t>(file.size, 0));
    char* const end = fixed + Entry::kSize.start + Entry::kSize.width;
    if (size < kThousandsFrom) {
      groupBackwards(end, Entry::kSize.width, size);
    } else {
      end[-1] = size < kMillionsFrom ? 'k' : 'M';
      groupBackwards(end - 1, Entry::kSize.width - 1,
                     size < kMillionsFrom ? size / 1000 : size / 1'000'000);
    }
  }
  const std::string date = dayNumberToDate(file.dayNumber);
  std::memcpy(fixed + Entry::kDate.start, date.data(), std::min(date.size(), Entry::kDate.width));
  groupBackwards(fixed + Entry::kDownloads.start + Entry::kDownloads.width, Entry::kDownloads.width,
                 static_cast<std::uint32_t>(std::max(file.downloads, 0)));
  // The numbers and the date are digits, commas, slashes and blanks: only
  // the name and the description can bring control bytes.
  blankControlBytes(fixed + Entry::kName.start, nameLength);
  char* const description = entry + Entry::kDescriptionStart;
  if (!file.description.empty()) {
    std::memcpy(description, file.description.data(), file.description.size());
  }
  blankControlBytes(description, file.description.size());
}

// A large database is judged ahead of the scan on other threads, a segment
// of records at a time: each thread reads its segment with one positioned
// read and builds the entries of the files listed in it, and the scan puts
// them in the store in record order, as if it had judged the records
// itself. Only records that lie whole in the file, read without fail and
// hold every field are judged ahead; at the first other one the scan reads
// on the usual way, so that every end and every failure is met where, and
// as, the scan meets it.
class ScanAhead {
 public:
  struct Listed {
    std::int32_t recordNumber = 0;
    std::uint16_t dayNumber = 0;
    std::uint32_t size = 0;
    std::uint32_t start = 0;  // the entry's bytes in Segment::entries
    std::uint32_t length = 0;
  };
  struct Segment {
    explicit Segment(std::pmr::memory_resource* room) : listed(room), entries(room) {}
    std::int32_t first = 0;
    std::int32_t last = 0;
    std::int32_t judgedTo = 0;  // records first..judgedTo - 1 were judged
    std::pmr::vector<Listed> listed;
    // Bytes, not a string: taking its room writes nothing into it, where a
    // string's would write its end into a new page, on the run's thread.
    std::pmr::vector<char> entries;
    // Set and cleared under the mutex; watched without it.
    std::atomic<bool> ready{false};
    std::string_view entry(const Listed& file) const {
      return {entries.data() + file.start, file.length};
    }
  };

  // Judging ahead from record `first` on; nullptr where the database is too
  // small to gain from it or no thread can be started.
  static std::unique_ptr<ScanAhead> start(const Run& run, const FileDatabase& database,
                                          std::int32_t first) {
    const std::int64_t length = database.recordLength;
    const int descriptor = run.files.descriptorOf(run.databaseHandle);
    const unsigned processors = processorCount();
    if (database.noRecords || length < static_cast<std::int64_t>(layout::database::kFieldsEnd) ||
        database.sizeAtOpen < 0 || descriptor < 0 || processors < 2 || first < 1) {
      return nullptr;
    }
    // The records that lay whole in the file when it was opened, and whose
    // bytes all lie within 32-bit positions.
    const std::int64_t reach =
        std::min<std::int64_t>(database.sizeAtOpen, std::numeric_limits<std::int32_t>::max());
    const std::int64_t last = reach / length - 1;
    // A long database goes in longer segments, for fewer of them to hand
    // over between the threads.
    const std::int64_t segmentBytes = database.sizeAtOpen >= kLongDatabaseSegments * kSegmentBytes
                                          ? kLongSegmentBytes
                                          : kSegmentBytes;
    const auto perSegment = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(segmentBytes / length, 16, kMostPerSegment));
    if (last - first + 1 < kFewestSegments * static_cast<std::int64_t>(perSegment)) return nullptr;

    auto ahead = std::unique_ptr<ScanAhead>(new ScanAhead());
    ahead->settings_ = run.settings;
    ahead->maxFileAreas_ = run.bbs.maxFileAreas;
    ahead->descriptor_ = descriptor;
    ahead->recordLength_ = static_cast<std::size_t>(length);
    ahead->first_ = first;
    ahead->perSegment_ = perSegment;
    ahead->segments_ = static_cast<std::int32_t>((last - first + 1 + perSegment - 1) / perSegment);
    ahead->last_ = static_cast<std::int32_t>(last);
    const unsigned threads = std::min(processors - 1, kMostThreads);
    // Every buffer the threads judge into is taken here, at its full size, so
    // that a thread asks the heap for nothing while it judges. Without the
    // memory for them the scan judges alone.
    try {
      // In one block from the heap: a block of its own for each buffer
      // would have the heap write into a new page for each. A buffer never
      // grows past its room (no entry is longer than the longest); one that
      // would fails, and its segment is judged by the scan itself.
      ahead->slots_.resize(2 * threads + 2);
      const std::size_t perSlot =
          static_cast<std::size_t>(perSegment) * (sizeof(Listed) + FreeFileEntry::kLongest) +
          2 * alignof(std::max_align_t);
      const std::size_t room = perSlot * ahead->slots_.size();
      ahead->slotBytes_ = std::make_unique_for_overwrite<std::byte[]>(room);
      ahead->slotRoom_ = std::make_unique<std::pmr::monotonic_buffer_resource>(
          ahead->slotBytes_.get(), room, std::pmr::null_memory_resource());
      for (auto& slot : ahead->slots_) {
        slot = std::make_unique<Segment>(ahead->slotRoom_.get());
        slot->listed.reserve(static_cast<std::size_t>(perSegment));
        slot->entries.reserve(static_cast<std::size_t>(perSegment) * FreeFileEntry::kLongest);
      }
      for (unsigned k = 0; k < threads; ++k) {
        auto judging = std::make_unique<Judging>();
        judging->bytes.reserve(recordsPerRead(static_cast<std::size_t>(length)) *
                               static_cast<std::size_t>(length));
        ahead->judging_.push_back(std::move(judging));
      }
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    {
      // The threads start holding the ending signals: they are the run's
      // thread's to take.
      InterruptsHeld held;
      for (unsigned k = 0; k < threads; ++k) {
        try {
          ahead->threads_.emplace_back(
              [scan = ahead.get(), judging = ahead->judging_[k].get()] { scan->work(*judging); });
        } catch (const std::system_error&) {
          break;  // the scan's own thread judges what no thread takes
        }
      }
    }
    return ahead;
  }

  ~ScanAhead() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    room_.notify_all();
    for (HelperThread& thread : threads_) thread.joinSoon();
  }
  ScanAhead(const ScanAhead&) = delete;
  ScanAhead& operator=(const ScanAhead&) = delete;

  // The next segment in record order, once it is judged; nullptr after the
  // last. The one before it is done with.
  const Segment* next() {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    lockWatching(lock);
    // The one before is done with: its slot takes another segment, and a
    // thread waiting for room is told so once the lock is given up.
    bool freed = taken_ > 0;
    if (freed) slotOf(taken_ - 1).ready = false;
    auto letGo = [&] {
      lock.unlock();
      if (freed) room_.notify_one();
      freed = false;
    };
    const Segment* result = nullptr;
    if (taken_ < segments_) {
      Segment& segment = slotOf(taken_);
      if (claimed_ == taken_) {
        // No thread has it yet: judged here rather than waited for.
        ++claimed_;
        letGo();
        judgeSafely(taken_, segment, own_);
        lockWatching(lock);
        segment.ready = true;
      } else if (!segment.ready) {
        // Its thread is about to finish it: watched for rather than slept on.
        letGo();
        (void)watchFor(segment.ready);
        lockWatching(lock);
      }
      judged_.wait(lock, [&segment] { return segment.ready.load(); });
      ++taken_;
      result = &segment;
    }
    letGo();
    return result;
  }

 private:
  static constexpr std::int64_t kSegmentBytes = 128 * 1024;
  static constexpr std::int64_t kLongSegmentBytes = 256 * 1024;
  static constexpr std::int64_t kLongDatabaseSegments = 64;
  static constexpr std::int64_t kMostPerSegment = 2048;
  static constexpr std::int64_t kFewestSegments = 4;
  static constexpr unsigned kMostThreads = 6;
  static constexpr std::size_t kReadBytes = 32 * 1024;

  static std::size_t recordsPerRead(std::size_t recordLength) {
    return std::max<std::size_t>(1, kReadBytes / recordLength);
  }

  ScanAhead() = default;

  Segment& slotOf(std::int32_t index) {
    return *slots_[static_cast<std::size_t>(index) % slots_.size()];
  }

  // What one thread judges with.
  struct Judging {
    std::vector<std::uint8_t> bytes;
  };

  void work(Judging& judging) {
    for (;;) {
      std::int32_t index = 0;
      {
        // A segment is taken once the one in its slot has been used.
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] {
          return stopping_ || claimed_ == segments_ ||
                 claimed_ < taken_ + static_cast<std::int32_t>(slots_.size()) - 1;
        });
        if (stopping_ || claimed_ == segments_) return;
        index = claimed_++;
      }
      Segment& segment = slotOf(index);
      judgeSafely(index, segment, judging);
      passOnEndingSignals();
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        segment.ready = true;
      }
      judged_.notify_all();
    }
  }

  void judgeSafely(std::int32_t index, Segment& segment, Judging& judging) noexcept {
    segment.first = first_ + index * perSegment_;
    segment.last = std::min(last_, segment.first + perSegment_ - 1);
    try {
      judge(segment, judging);
    } catch (...) {
      // Nothing judged: the scan judges the segment itself.
      segment.judgedTo = segment.first;
      segment.listed.clear();
    }
  }

  void judge(Segment& segment, Judging& judging) {
    std::vector<std::uint8_t>& bytes = judging.bytes;
    segment.listed.clear();
    segment.entries.clear();
    const auto count = static_cast<std::size_t>(segment.last - segment.first + 1);
    // The segment is read some records at a time into one small buffer,
    // which stays in the processor's cache and takes few pages.
    const std::size_t perRead = recordsPerRead(recordLength_);
    if (bytes.size() < perRead * recordLength_) bytes.resize(perRead * recordLength_);
    std::size_t judged = 0;  // records read whole and judged
    while (judged < count) {
      const std::size_t asked = std::min(perRead, count - judged);
      std::size_t got = 0;
      (void)hostfs::readFullAt(descriptor_,
                               static_cast<std::int64_t>(segment.first + judged) *
                                   static_cast<std::int64_t>(recordLength_),
                               std::span<std::uint8_t>(bytes.data(), asked * recordLength_), got);
      const std::size_t whole = got / recordLength_;
      for (std::size_t k = 0; k < whole; ++k) {
        const Bytes record(bytes.data() + k * recordLength_, recordLength_);
        if (readS32(record, layout::database::kStatus) != 0) continue;
        // Every record here holds every field: its keys judge it as a
        // decoding would, and its entry is made from its bytes as they lie.
        if (notFreeAtAGlance(record)) continue;
        const std::optional<SelectionKeys> keys = peekSelectionKeys(record, maxFileAreas_);
        if (!keys || !listed(settings_, *keys)) continue;
        const RecordFields fields = fieldsOf(record, *keys);
        const std::size_t start = segment.entries.size();
        const std::size_t length = FreeFileEntry::kDescriptionStart + fields.description.size();
        segment.entries.resize(start + length);
        writeFreeFileEntry(fields, segment.entries.data() + start);
        segment.listed.push_back(Listed{segment.first + static_cast<std::int32_t>(judged + k),
                                        fields.dayNumber, static_cast<std::uint32_t>(fields.size),
                                        static_cast<std::uint32_t>(start),
                                        static_cast<std::uint32_t>(length)});
      }
      judged += whole;
      // Whatever was not read whole goes the usual way, from its first record.
      if (whole < asked) break;
    }
    segment.judgedTo = segment.first + static_cast<std::int32_t>(judged);
  }

  RunSettings settings_;
  int maxFileAreas_ = 0;
  int descriptor_ = -1;
  std::size_t recordLength_ = 0;
  std::int32_t first_ = 0;
  std::int32_t last_ = 0;  // the last record judged ahead
  std::int32_t perSegment_ = 0;
  std::int32_t segments_ = 0;
  // Declared before the slots, whose buffers they hold.
  std::unique_ptr<std::byte[]> slotBytes_;
  std::unique_ptr<std::pmr::monotonic_buffer_resource> slotRoom_;
  std::vector<std::unique_ptr<Segment>> slots_;
  std::vector<std::unique_ptr<Judging>> judging_;  // one for each thread
  std::vector<HelperThread> threads_;
  Judging own_;  // what the scan's own thread judges with
  std::mutex mutex_;
  std::condition_variable room_;    // a slot was freed, or the end
  std::condition_variable judged_;  // a segment is ready
  std::int32_t claimed_ = 0;        // segments taken by the threads
  std::int32_t taken_ = 0;          // segments handed to the scan
  bool stopping_ = false;
};

// Puts a listed file's entry in the store; true once the store is full.
bool keepEntry(Run& run, EntryStore& store, std::string_view entry, std::uint16_t dayNumber,
               std::uint32_t size) {
  RunState& state = run.state;
  const auto length = static_cast<std::int16_t>(entry.size());
  if (length > state.maxEntryLength) state.maxEntryLength = length;
  endOnECode(run, store.put(state.entryIndex, entry));
  if (state.keepEntryFacts) state.entryFacts.push_back({dayNumber, size});
  state.entryCount = state.entryIndex;
  ++state.entryIndex;
  // Stops once the store is full; the first selected file is always kept.
  return state.capacity <= state.entryIndex;
}

}  // namespace

std::string sizeFieldText(std::uint32_t size) {
  std::string grouped;
  if (size < kThousandsFrom) {
    grouped = groupThousands(size);
  } else if (size < kMillionsFrom) {
    grouped = groupThousands(size / 1000) + 'k';
  } else {
    grouped = groupThousands(size / 1'000'000) + 'M';
  }
  return grouped.substr(grouped.size() - FreeFileEntry::kSize.width);
}

void buildFreeFileEntry(const FileRecord& file, std::string& entry) {
  entry.resize(FreeFileEntry::kDescriptionStart + file.description.size());
  writeFreeFileEntry(RecordFields{file.area, file.name, file.size, file.dayNumber, file.downloads,
                                  file.description},
                     entry.data());
}

std::string buildFreeFileEntry(const FileRecord& file) {
  std::string entry;
  buildFreeFileEntry(file, entry);
  return entry;
}

void selectFreeFiles(Run& run, FileDatabase& database, EntryStore& store) {
  RunState& state = run.state;
  if (std::unique_ptr<ScanAhead> ahead = ScanAhead::start(run, database, state.recordNumber + 1)) {
    // The first segment is being judged: the store's area is made ready
    // meanwhile, not when its first entry is put.
    store.awaitArea();
    while (const ScanAhead::Segment* segment = ahead->next()) {
      for (const ScanAhead::Listed& listed : segment->listed) {
        state.recordNumber = listed.recordNumber;
        if (keepEntry(run, store, segment->entry(listed), listed.dayNumber, listed.size)) return;
      }
      state.recordNumber = segment->judgedTo - 1;
      if (segment->judgedTo <= segment->last) break;
    }
  }
  FileRecord file;
  std::string entry;
  entry.reserve(FreeFileEntry::kLongest);
  for (;;) {
    if (state.recordNumber == std::numeric_limits<std::int32_t>::max()) {
      throw RunError{kOverflow};
    }
    ++state.recordNumber;
    const RecordRead read = readNextRecord(run, database);
    if (read == RecordRead::kEndOfData) break;
    if (read == RecordRead::kNotLive) continue;
    if (!listedFile(run.settings, run.bbs.maxFileAreas, database.record, file)) continue;

    buildFreeFileEntry(file, entry);
    if (keepEntry(run, store, entry, file.dayNumber,
                  static_cast<std::uint32_t>(std::max<std::int32_t>(file.size, 0)))) {
      break;
    }
  }
}

bool scanStoppedAtCapacity(const RunState& state) { return state.capacity <= state.entryIndex; }

void countNotListed(Run& run, FileDatabase& database) {
  RunState& state = run.state;
  state.notListedCount = 0;
  FileRecord file;
  // The count is a remark on a finished scan: whatever stops the reading
  // here ends the count and nothing else.
  try {
    for (;;) {
      if (state.recordNumber == std::numeric_limits<std::int32_t>::max()) break;
      ++state.recordNumber;
      const RecordRead read = readRecord(run, database);
      if (read == RecordRead::kReadFailed) {
        run.ecode = 0;
        break;
      }
      if (read == RecordRead::kEndOfData) break;
      if (read == RecordRead::kNotLive) continue;
      // A record that holds every field is counted on its keys alone: it
      // would decode without fail, and to the same judgement.
      if (notFreeAtAGlance(database.record)) continue;
      if (const std::optional<SelectionKeys> keys =
              peekSelectionKeys(database.record, run.bbs.maxFileAreas)) {
        if (!listed(run.settings, *keys)) continue;
        ++state.notListedCount;
        if (state.keepEntryFacts) state.notListedDays.push_back(keys->dayNumber);
        continue;
      }
      if (!decodeRecord(database.record, run.bbs.maxFileAreas, file)) continue;
      if (!selected(run.settings, file)) continue;
      ++state.notListedCount;
      if (state.keepEntryFacts) state.notListedDays.push_back(file.dayNumber);
    }
  } catch (const RunError&) {
  }
}

}  // namespace talvoren

// The scan: which records become listing entries, and the count of those
// that the capacity left out.

#include "wildcat/selection.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include "listing/free_file_entry.h"
#include "services/errors.h"
#include "services/reports.h"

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

// Every byte below 32 of `length` bytes at `text` becomes a blank.
void blankControlBytes(char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(text[i]) < 32) text[i] = ' ';
  }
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
  // The fixed fields are put straight into place, as FreeFileEntry::build
  // would justify them: each number grouped from its last digit backwards
  // in a field of blanks, keeping its rightmost characters.
  using Entry = FreeFileEntry;
  char fixed[Entry::kDescriptionStart];
  std::memset(fixed, ' ', sizeof fixed);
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
  entry.assign(fixed, sizeof fixed);
  entry.append(file.description);
  blankControlBytes(entry.data() + Entry::kDescriptionStart, file.description.size());
}

std::string buildFreeFileEntry(const FileRecord& file) {
  std::string entry;
  buildFreeFileEntry(file, entry);
  return entry;
}

void selectFreeFiles(Run& run, FileDatabase& database, EntryStore& store) {
  RunState& state = run.state;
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
    if (passedBy(run.settings, run.bbs.maxFileAreas, database.record)) continue;
    if (!decodeRecord(database.record, run.bbs.maxFileAreas, file)) continue;
    if (!selected(run.settings, file)) continue;

    buildFreeFileEntry(file, entry);
    const auto length = static_cast<std::int16_t>(entry.size());
    if (length > state.maxEntryLength) state.maxEntryLength = length;
    endOnECode(run, store.put(state.entryIndex, entry));
    if (state.keepEntryFacts) {
      state.entryFacts.push_back(
          {file.dayNumber, static_cast<std::uint32_t>(std::max<std::int32_t>(file.size, 0))});
    }
    state.entryCount = state.entryIndex;
    ++state.entryIndex;
    // Stops once the store is full; the first selected file is always kept.
    if (state.capacity <= state.entryIndex) break;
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

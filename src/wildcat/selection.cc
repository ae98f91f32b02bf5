// A FreeFileEntry, one line of plain characters per selected file, taken
// apart again by the listing writer:
//
//   characters  width  field
//        1-5        5  file area, right-justified
//        6-17      12  file name, left-justified
//       18-26       9  size (see sizeFieldText)
//       27-34       8  date, mm/dd/yy
//       35-40       6  downloads: the last 6 characters of its grouped digits
//       41-115   0-75  description, as stored
//
// Bytes below 32 in the name and the description are written as blanks.

#include "wildcat/selection.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "services/errors.h"
#include "services/reports.h"

namespace talvoren {
namespace {

constexpr std::size_t kAreaWidth = 5;
constexpr std::size_t kNameWidth = 12;
constexpr std::size_t kSizeWidth = 9;
constexpr std::size_t kDownloadsWidth = 6;
constexpr std::size_t kLongestEntry = 115;

// The rightmost `width` characters of the 13-character grouped number.
void appendGrouped(std::string& entry, std::uint32_t value, std::size_t width) {
  const std::string grouped = groupThousands(value);
  entry.append(grouped, grouped.size() - width, width);
}

// Sizes from here on no longer fit nine characters as bytes.
constexpr std::uint32_t kThousandsFrom = 10'000'000;
constexpr std::uint32_t kMillionsFrom = 1'000'000'000;

// The tests that decide whether a decoded file is listed; none changes state.
bool selected(const Run& run, const FileRecord& file) {
  const RunSettings& settings = run.settings;
  if (!file.free) return false;
  if (isAreaExcluded(settings.excludedAreas, file.area)) return false;
  if (file.hasPassword && !settings.includePasswordFiles) return false;
  if (file.offline && !settings.includeOfflineFiles) return false;
  // A stored name longer than 12 characters decodes as empty.
  return !file.name.empty();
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
  return grouped.substr(grouped.size() - kSizeWidth);
}

void buildFreeFileEntry(const FileRecord& file, std::string& entry) {
  entry.clear();
  // Areas are 16-bit, so at most five digits.
  std::string area = std::to_string(file.area);
  entry.append(kAreaWidth - std::min(area.size(), kAreaWidth), ' ');
  entry.append(area);
  entry.append(file.name, 0, kNameWidth);
  entry.append(kNameWidth - std::min(file.name.size(), kNameWidth), ' ');
  entry.append(sizeFieldText(static_cast<std::uint32_t>(std::max<std::int32_t>(file.size, 0))));
  entry.append(file.dateText);
  appendGrouped(entry, static_cast<std::uint32_t>(std::max(file.downloads, 0)), kDownloadsWidth);
  entry.append(file.description);
  // The numbers and the date are digits, commas, slashes and blanks: only
  // the name and the description can bring control bytes.
  blankControlBytes(entry);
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
  entry.reserve(kLongestEntry);
  for (;;) {
    if (state.recordNumber == std::numeric_limits<std::int32_t>::max()) {
      throw RunError{kOverflow};
    }
    ++state.recordNumber;
    const RecordRead read = readNextRecord(run, database);
    if (read == RecordRead::kEndOfData) break;
    if (read == RecordRead::kNotLive) continue;
    if (!decodeRecord(database.record, run.bbs.maxFileAreas, file)) continue;
    if (!selected(run, file)) continue;

    buildFreeFileEntry(file, entry);
    const auto length = static_cast<std::int16_t>(entry.size());
    if (length > state.maxEntryLength) state.maxEntryLength = length;
    run.ecode = static_cast<std::int16_t>(store.put(state.entryIndex, entry));
    if (run.ecode > 0) ECodeReport(run);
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
      if (!decodeRecord(database.record, run.bbs.maxFileAreas, file)) continue;
      if (selected(run, file)) ++state.notListedCount;
    }
  } catch (const RunError&) {
  }
}

}  // namespace talvoren

// The file database, read record by record; its layout is written out in
// wildcat/layouts.h.

#include "wildcat/file_database.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "services/errors.h"
#include "services/reports.h"
#include "wildcat/layouts.h"

namespace talvoren {
namespace {

using namespace layout::database;

// Rounds toward minus infinity.
int floorDiv(int a, int b) {
  int quotient = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --quotient;
  return quotient;
}

void putTwoDigits(std::string& text, std::size_t at, int value) {
  value %= 100;
  text[at] = static_cast<char>('0' + value / 10);
  text[at + 1] = static_cast<char>('0' + value % 10);
}

}  // namespace

FileDatabase openFileDatabase(Run& run) {
  const std::string fullName = run.bbs.fileDbPath + run.settings.databaseName;
  // Read access, sharing with the BBS that may be writing it meanwhile.
  run.files.openForReading(fullName, run.state.shareMode, run.databaseHandle);
  endOnECode(run);

  std::array<std::uint8_t, kHeaderBytes> header{};
  std::int16_t count = static_cast<std::int16_t>(header.size());
  run.files.readBlock(run.databaseHandle, 0, header, count);
  endOnECode(run);
  // A new board's database, shorter than its header, holds no records.
  if (count < static_cast<std::int16_t>(header.size())) {
    FileDatabase empty;
    empty.noRecords = true;
    return empty;
  }

  const std::uint16_t length = readU16(header, kHeaderRecordLength);
  if (length > std::numeric_limits<std::int16_t>::max()) throw RunError{kOverflow};

  FileDatabase database;
  database.sizeAtOpen = run.files.currentSize(run.databaseHandle);
  database.recordLength = static_cast<std::int16_t>(length);
  database.storage.assign(length, 0);
  database.record = database.storage;
  return database;
}

RecordRead readNextRecord(Run& run, FileDatabase& database) {
  const RecordRead read = readRecord(run, database);
  if (read == RecordRead::kReadFailed) endOnECode(run);
  return read;
}

RecordRead readRecord(Run& run, FileDatabase& database) {
  if (database.noRecords) return RecordRead::kEndOfData;
  const std::int16_t length = database.recordLength;
  // The offset must be a 32-bit file position; beyond that it overflows, as
  // the 32-bit arithmetic of the offsets does, rather than wrapping around
  // to an earlier record or quietly ending the list short.
  const std::int64_t offset = static_cast<std::int64_t>(run.state.recordNumber) * length;
  if (offset < 0 || offset > std::numeric_limits<std::int32_t>::max()) {
    throw RunError{kOverflow, 0,
                   "the file database is larger than its 32-bit record offsets can reach "
                   "(2 GiB): its records past that point cannot be read"};
  }
  // Judged where it lies in the read-ahead buffer; read on its own only
  // where the buffer does not serve.
  const auto position = static_cast<std::int32_t>(offset);
  const auto wanted = static_cast<std::size_t>(static_cast<std::uint16_t>(length));
  if (const std::optional<Bytes> held =
          database.readAhead.view(run, run.databaseHandle, position, wanted)) {
    if (held->size() < wanted) return RecordRead::kEndOfData;
    database.record = *held;
  } else {
    std::int16_t count = length;
    database.readAhead.transfer(run, run.databaseHandle, position, database.storage, count);
    if (run.ecode > 0) return RecordRead::kReadFailed;
    if (count < length) return RecordRead::kEndOfData;
    database.record = database.storage;
  }
  // A record length of 0 transfers all of its 0 bytes every time; its status
  // lies beyond the record and raises RunError 9, so such a database cannot
  // loop forever.
  return readS32(database.record, kStatus) == 0 ? RecordRead::kLive : RecordRead::kNotLive;
}

bool decodeRecord(Bytes record, int maxFileAreas, FileRecord& decoded) {
  decoded.name.clear();
  decoded.hasPassword = false;
  decoded.dayNumber = 0;
  decoded.area = 0;
  decoded.downloads = 0;
  decoded.size = 0;
  decoded.description.clear();
  decoded.free = false;
  decoded.offline = false;

  if (readU8(record, kName) == 0) return false;
  assignPascalString(record, kName, kNameMax, decoded.name);
  // Read here, as the record is read; only a listed file needs it as text.
  decoded.dayNumber = readU16(record, kDayNumber);
  decoded.hasPassword = readU8(record, kPassword) != 0;
  const int area = readU16(record, kArea);
  if (area < 1 || area > maxFileAreas) {
    decoded.name.clear();
    return false;
  }
  decoded.area = area;
  decoded.downloads = readU16(record, kDownloads);
  const std::int32_t size = readS32(record, kSize);
  decoded.size = size < 0 ? 0 : size;
  assignPascalString(record, kDescription, kDescriptionMax, decoded.description);
  const std::uint8_t flags = readU8(record, kFlags);
  decoded.free = (flags & kFreeFlag) != 0;
  decoded.offline = (flags & kOfflineFlag) != 0;
  return true;
}

std::optional<SelectionKeys> peekSelectionKeys(Bytes record, int maxFileAreas) {
  if (record.size() < kFieldsEnd) return std::nullopt;
  SelectionKeys keys;
  const std::uint8_t nameLength = record[kName];
  keys.named = nameLength >= 1 && nameLength <= kNameMax;
  keys.area = readU16(record, kArea);
  keys.inRange = keys.area >= 1 && keys.area <= maxFileAreas;
  keys.hasPassword = record[kPassword] != 0;
  const std::uint8_t flags = record[kFlags];
  keys.free = (flags & kFreeFlag) != 0;
  keys.offline = (flags & kOfflineFlag) != 0;
  keys.dayNumber = readU16(record, kDayNumber);
  return keys;
}

RecordFields fieldsOf(Bytes record, const SelectionKeys& keys) {
  RecordFields fields;
  fields.area = keys.area;
  fields.name = pascalView(record, kName, kNameMax);
  fields.dayNumber = keys.dayNumber;
  fields.downloads = readU16(record, kDownloads);
  fields.size = std::max(readS32(record, kSize), 0);
  fields.description = pascalView(record, kDescription, kDescriptionMax);
  return fields;
}

bool notFreeAtAGlance(Bytes record) {
  return record.size() >= kFieldsEnd && (record[kFlags] & kFreeFlag) == 0;
}

std::string dayNumberToDate(std::uint16_t dayNumber) {
  // Day numbers count a 29 February in year offset 0 (1900), so from day 59
  // on they are the Gregorian date; the last one, 65535, stands for no date.
  const int day = dayNumber + 1;
  if (day > 65535) return "00/00/00";
  int year = day / 365;
  int rest = day - 365 * year - floorDiv(year - 1, 4);
  if (rest < 1) {
    rest += 365;
    --year;
    if (year % 4 == 0) ++rest;
  }
  static constexpr std::array<int, 12> kMonthDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 1;
  while (month < 12) {
    const int monthDays =
        kMonthDays[static_cast<std::size_t>(month - 1)] + (month == 2 && year % 4 == 0 ? 1 : 0);
    if (rest <= monthDays) break;
    rest -= monthDays;
    ++month;
  }
  std::string text = "00/00/00";
  putTwoDigits(text, 0, month);
  putTwoDigits(text, 3, rest);
  putTwoDigits(text, 6, year);
  return text;
}

std::string groupThousands(std::uint32_t value) {
  constexpr std::size_t kWidth = 13;
  std::string text(kWidth, ' ');
  std::size_t at = kWidth;
  int digits = 0;
  do {
    if (digits > 0 && digits % 3 == 0) text[--at] = ',';
    text[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
    ++digits;
  } while (value != 0);
  return text;
}

}  // namespace talvoren

// The file database: a 16-byte header, then fixed-length records of R bytes,
// record n (n = 1, 2, ...) at byte offset n x R; the first R bytes, the header
// among them, are never a record. A read of R bytes that comes back short is
// the end of the records, so a partial last record is ignored. A file shorter
// than the header holds no records at all. Integers are little-endian.
//
//   header offset  size  field
//               8     2  read by the BBS, not by us
//              12     2  record length R, unsigned; above 32767 is unusable
//
//   record offset  size  field
//               0     4  status, signed: 0 live, anything else skipped
//               4     4  file size in bytes, signed: negative counts as 0
//               8     1  name length, 1..12 (0: no file; above 12: empty name)
//               9    12  name characters
//              21     1  password length: non-zero means a password
//              22    14  password characters (never needed)
//              36     2  date, a day number (see dayNumberToDate)
//              78     1  description length, 0..75 (above: empty)
//              79    75  description characters
//             156     1  flags: 0x04 free download, 0x20 offline
//             158     2  download count
//             162     2  file area, 1..maxFileAreas
//
// Every field lies within the first 164 bytes. A shorter record fails with
// RunError 9 at the first field that decoding reaches beyond its end.

#include "wildcat/file_database.h"

#include <array>
#include <limits>
#include <string_view>

#include "services/errors.h"
#include "services/reports.h"

namespace talvoren {
namespace {

constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kHeaderRecordLength = 12;

constexpr std::size_t kStatus = 0;
constexpr std::size_t kSize = 4;
constexpr std::size_t kName = 8;
constexpr std::size_t kNameMax = 12;
constexpr std::size_t kPasswordLength = 21;
constexpr std::size_t kDayNumber = 36;
constexpr std::size_t kDescription = 78;
constexpr std::size_t kDescriptionMax = 75;
constexpr std::size_t kFlags = 156;
constexpr std::size_t kDownloads = 158;
constexpr std::size_t kArea = 162;

// Every field lies before this byte.
constexpr std::size_t kFieldsEnd = kArea + 2;

constexpr std::uint8_t kFreeFlag = 0x04;
constexpr std::uint8_t kOfflineFlag = 0x20;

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
  if (run.ecode > 0) ECodeReport(run);

  std::array<std::uint8_t, kHeaderBytes> header{};
  std::int16_t count = static_cast<std::int16_t>(header.size());
  run.files.BlockTransfer(run.databaseHandle, 0, 0, header, count);
  if (run.ecode > 0) ECodeReport(run);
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
  if (read == RecordRead::kReadFailed) ECodeReport(run);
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
  decoded.hasPassword = readU8(record, kPasswordLength) != 0;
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
  keys.hasPassword = record[kPasswordLength] != 0;
  const std::uint8_t flags = record[kFlags];
  keys.free = (flags & kFreeFlag) != 0;
  keys.offline = (flags & kOfflineFlag) != 0;
  keys.dayNumber = readU16(record, kDayNumber);
  return keys;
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

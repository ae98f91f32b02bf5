/*
 * Builds a file database as a byte string in memory. recordBytes lays one record out at the
 * offsets of wildcat/layouts.h, and databaseBytes places the results behind the header area. Odd
 * or damaged files can be asked for too, so the order of the steps matters: fields, raw bytes and
 * the cut to the record length, then trailing bytes, header values and the file length.
 */
#include "bbs_writer/database_writer.h"

#include <algorithm>
#include <stdexcept>

#include "platform/little_endian.h"
#include "wildcat/layouts.h"

namespace talvoren::bbs_writer {
namespace {

using namespace layout::database;

// The maximum applies to the text alone; lengthByte is stored unchecked, so a name length of 13
// can stand before the 8 characters of FILE.ZIP.
void putText(std::string& bytes, std::size_t offset, std::size_t maximum, const std::string& text,
             std::optional<std::uint8_t> lengthByte, const char* field) {
  if (text.size() > maximum) {
    throw std::invalid_argument(std::string("database record ") + field + " too long: " + text);
  }
  bytes[offset] = static_cast<char>(lengthByte.value_or(static_cast<std::uint8_t>(text.size())));
  bytes.replace(offset + 1, text.size(), text);
}

}  // namespace

DatabaseRecord fileRecord(int area, const std::string& name, std::int32_t size,
                          std::uint16_t dayNumber, std::uint16_t downloads,
                          const std::string& description, std::uint8_t flags,
                          const std::string& password) {
  DatabaseRecord record;
  record.area = static_cast<std::uint16_t>(area);
  record.name = name;
  record.size = size;
  record.dayNumber = dayNumber;
  record.downloads = downloads;
  record.description = description;
  record.flags = flags;
  record.password = password;
  return record;
}

std::string recordBytes(const DatabaseRecord& record, std::size_t recordLength) {
  // Room for all the fields even when the record is shorter, so that the stores below stay inside
  // the buffer; the resize at the end makes the cut.
  std::string bytes(std::max(recordLength, kRecordFieldBytes), '\0');
  storeU32(bytes.data() + kStatus, record.status);
  storeU32(bytes.data() + kSize, record.size);
  putText(bytes, kName, kNameMax, record.name, record.nameLength, "name");
  putText(bytes, kPassword, kPasswordMax, record.password, record.passwordLength, "password");
  storeU16(bytes.data() + kDayNumber, record.dayNumber);
  putText(bytes, kDescription, kDescriptionMax, record.description, record.descriptionLength,
          "description");
  bytes[kFlags] = static_cast<char>(record.flags);
  storeU16(bytes.data() + kDownloads, record.downloads);
  storeU16(bytes.data() + kArea, record.area);
  for (const auto& [offset, value] : record.raw) {
    // The limit is the working buffer, not recordLength: with 100-byte records, offset 150 passes
    // and is cut off afterwards, while offset 164 throws.
    if (offset >= bytes.size()) {
      throw std::invalid_argument("database record raw byte beyond the record: " +
                                  std::to_string(offset));
    }
    bytes[offset] = static_cast<char>(value);
  }
  bytes.resize(recordLength);
  return bytes;
}

std::string databaseBytes(const DatabaseFile& file) {
  const std::size_t length = file.recordLength;
  std::string bytes(std::max(length, kHeaderBytes), '\0');
  for (std::size_t n = 1; n <= file.records.size(); ++n) {
    const std::string record = recordBytes(file.records[n - 1], length);
    const std::size_t offset = n * length;
    if (bytes.size() < offset + length) bytes.resize(offset + length, '\0');
    bytes.replace(offset, length, record);
  }
  // Trailing bytes follow the last record, or the header area when there
  // are no records.
  bytes.resize(std::max(kHeaderBytes, (file.records.size() + 1) * length), '\0');
  bytes += file.trailing;
  storeU16(bytes.data() + kHeaderValue8, file.headerValue8);
  storeU16(bytes.data() + kHeaderRecordLength, file.recordLength);
  // Comes last because the header stores need their 16 bytes even when the file is cut shorter; a
  // length beyond the end adds zeros.
  if (file.length) bytes.resize(*file.length, '\0');
  return bytes;
}

}  // namespace talvoren::bbs_writer

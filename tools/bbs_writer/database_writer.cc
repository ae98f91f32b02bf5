#include "bbs_writer/database_writer.h"

#include <algorithm>
#include <stdexcept>

namespace talvoren::bbs_writer {
namespace {

constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kHeaderValue8 = 8;
constexpr std::size_t kHeaderRecordLength = 12;

constexpr std::size_t kStatus = 0;
constexpr std::size_t kSize = 4;
constexpr std::size_t kName = 8;
constexpr std::size_t kNameMax = 12;
constexpr std::size_t kPassword = 21;
constexpr std::size_t kPasswordMax = 14;
constexpr std::size_t kDayNumber = 36;
constexpr std::size_t kDescription = 78;
constexpr std::size_t kDescriptionMax = 75;
constexpr std::size_t kFlags = 156;
constexpr std::size_t kDownloads = 158;
constexpr std::size_t kArea = 162;

void putU16(std::string& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

void putS32(std::string& bytes, std::size_t offset, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[offset + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  }
}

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
  std::string bytes(std::max(recordLength, kRecordFieldBytes), '\0');
  putS32(bytes, kStatus, record.status);
  putS32(bytes, kSize, record.size);
  putText(bytes, kName, kNameMax, record.name, record.nameLength, "name");
  putText(bytes, kPassword, kPasswordMax, record.password, record.passwordLength, "password");
  putU16(bytes, kDayNumber, record.dayNumber);
  putText(bytes, kDescription, kDescriptionMax, record.description, record.descriptionLength,
          "description");
  bytes[kFlags] = static_cast<char>(record.flags);
  putU16(bytes, kDownloads, record.downloads);
  putU16(bytes, kArea, record.area);
  for (const auto& [offset, value] : record.raw) {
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
  putU16(bytes, kHeaderValue8, file.headerValue8);
  putU16(bytes, kHeaderRecordLength, file.recordLength);
  if (file.length) bytes.resize(*file.length, '\0');
  return bytes;
}

}  // namespace talvoren::bbs_writer

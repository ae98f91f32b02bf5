// Writes file databases (ALLFILES.DAT or a GROUP= database) for the test
// fixtures and the sample BBS: a 16-byte header, then fixed-length records,
// record n at byte offset n x recordLength. Only the fields that talvoren
// reads are filled in; every other byte is 0.
//
// The header and the record are laid out as wildcat/layouts.h writes them
// out, the one place that the reader takes them from too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "wildcat/layouts.h"

namespace talvoren::bbs_writer {

inline constexpr std::uint8_t kFreeFlag = layout::database::kFreeFlag;
inline constexpr std::uint8_t kOfflineFlag = layout::database::kOfflineFlag;

// The bytes a record needs for every field.
inline constexpr std::size_t kRecordFieldBytes = layout::database::kFieldsEnd;

struct DatabaseRecord {
  std::int32_t status = 0;
  std::int32_t size = 0;
  std::string name = "FILE.ZIP";  // at most 12 characters
  std::string password;           // at most 14 characters
  std::uint16_t dayNumber = 0;
  std::string description;  // at most 75 characters
  std::uint8_t flags = kFreeFlag;
  std::uint16_t downloads = 0;
  std::uint16_t area = 1;

  // Length bytes written instead of the texts' own lengths (a name length of
  // 13, a description length of 76, ...).
  std::optional<std::uint8_t> nameLength;
  std::optional<std::uint8_t> passwordLength;
  std::optional<std::uint8_t> descriptionLength;

  // Bytes set last, by offset within the record, for anything odd.
  std::map<std::size_t, std::uint8_t> raw;
};

struct DatabaseFile {
  std::uint16_t recordLength = 192;
  std::uint16_t headerValue8 = 0;
  std::vector<DatabaseRecord> records;  // records 1, 2, ... in order
  // Bytes after the last record (after the 16 header bytes when those reach
  // further), such as the start of a partial record.
  std::string trailing;
  // Cuts the whole file to this length (shorter than the header included).
  std::optional<std::size_t> length;
};

// A record with the fields talvoren reads: a free download unless `flags`
// says otherwise, with no password unless one is given.
DatabaseRecord fileRecord(int area, const std::string& name, std::int32_t size,
                          std::uint16_t dayNumber, std::uint16_t downloads,
                          const std::string& description, std::uint8_t flags = kFreeFlag,
                          const std::string& password = "");

// The recordLength bytes of one record: the fields laid out as above and cut
// at recordLength, so a record shorter than 164 bytes lacks the fields beyond
// its end. A text longer than its field, or a raw byte beyond both the fields
// and recordLength, throws std::invalid_argument.
std::string recordBytes(const DatabaseRecord& record, std::size_t recordLength);

// The bytes of the file: the header area (the first recordLength bytes, at
// least 16), then each record. A record length below 16 makes the first
// records overlap the header; the header's two values are written last, so
// they always stand.
std::string databaseBytes(const DatabaseFile& file);

}  // namespace talvoren::bbs_writer

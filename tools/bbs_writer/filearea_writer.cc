/*
 * Builds the area name file in a zeroed buffer of its full size, writing the names first and then
 * the replacement length bytes.
 */
#include "bbs_writer/filearea_writer.h"

#include <stdexcept>

#include "wildcat/layouts.h"

namespace talvoren::bbs_writer {
namespace {

using layout::filearea::kName;
constexpr std::size_t kMaxNameLength = layout::filearea::kNameMax;

// Offset of area `area`'s record, checked against the file.
std::size_t recordOffset(const FileAreaFile& file, int area) {
  // The test for area < 1 comes first, as a negative number would turn huge in the cast. Area 3 of
  // 128-byte records gives 256.
  if (area < 1 || static_cast<std::size_t>(area) > file.areaCount) {
    throw std::invalid_argument("FILEAREA.DAT has no area " + std::to_string(area));
  }
  return (static_cast<std::size_t>(area) - 1) * file.recordLength;
}

}  // namespace

std::string fileAreaBytes(const FileAreaFile& file) {
  std::string bytes(file.areaCount * file.recordLength + file.trailingBytes, '\0');
  for (const auto& [area, name] : file.names) {
    // The length byte takes room too: a 20-byte record holds at most 19 characters.
    if (name.size() > kMaxNameLength || 1 + name.size() > file.recordLength) {
      throw std::invalid_argument("FILEAREA.DAT name does not fit: " + name);
    }
    const std::size_t at = recordOffset(file, area);
    bytes[at + kName] = static_cast<char>(name.size());
    bytes.replace(at + kName + 1, name.size(), name);
  }
  for (const auto& [area, length] : file.lengthBytes) {
    // With empty records the offset would not lie inside a record of the area.
    if (file.recordLength == 0) throw std::invalid_argument("FILEAREA.DAT records are empty");
    bytes[recordOffset(file, area) + kName] = static_cast<char>(length);
  }
  return bytes;
}

}  // namespace talvoren::bbs_writer

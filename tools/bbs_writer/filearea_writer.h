// Writes FILEAREA.DAT files, the names of the file areas, for the test
// fixtures and the sample BBS: `areaCount` records of `recordLength` bytes,
// area 1 first, each beginning with its name as a length byte and up to 30
// characters; every other byte is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace talvoren::bbs_writer {

struct FileAreaFile {
  std::size_t recordLength = 128;
  std::size_t areaCount = 0;                // usually the BBS's maxFileAreas
  std::map<int, std::string> names;         // area -> name; areas not named stay empty
  std::map<int, std::uint8_t> lengthBytes;  // area -> length byte written instead
                                            // of the name's own length
  std::size_t trailingBytes = 0;            // zero bytes after the last record
};

// The bytes of the file. A name longer than 30 characters, or a name or
// area that does not fit its record or the file, throws std::invalid_argument.
std::string fileAreaBytes(const FileAreaFile& file);

}  // namespace talvoren::bbs_writer

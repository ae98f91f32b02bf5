// Writes MAKEWILD.DAT files, the BBS's configuration, in the 3.x or the 4.x
// layout, for the test fixtures and the sample BBS. Only the fields that
// talvoren reads are filled in; every other byte is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace talvoren::bbs_writer {

struct MakewildFile {
  int layout = 4;  // 3 or 4: which offsets the fields go to
  std::string versionText = "4.10";
  std::string bbsName = "Talvoren Test BBS";
  std::string fileDbPath = "C:\\WILDCAT\\";
  std::uint16_t maxFileAreas = 100;
  std::uint16_t maxConferences = 10;
  // Length of the file; the default holds every field of the layout. A
  // shorter length cuts the file there (0 gives an empty file).
  std::optional<std::size_t> length;
};

// The bytes of the file. Each text is written with its own length as the
// length byte, so a text longer than the reader's maximum can be written too;
// one that would run into the next field throws std::invalid_argument.
std::string makewildBytes(const MakewildFile& file);

}  // namespace talvoren::bbs_writer

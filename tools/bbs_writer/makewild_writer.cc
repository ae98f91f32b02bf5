#include "bbs_writer/makewild_writer.h"

#include <stdexcept>

namespace talvoren::bbs_writer {
namespace {

struct Offsets {
  std::size_t version;
  std::size_t bbsName;
  std::size_t fileDbPath;
  std::size_t maxFileAreas;
  std::size_t maxConferences;
};

// Where the fields stand in each layout.
constexpr Offsets kLayout4{0, 99, 130, 1105, 1107};
constexpr Offsets kLayout3{0, 64, 95, 801, 803};

// What the BBS's own program writes is much longer; talvoren reads only the
// first 1280 bytes, so that is what we write by default.
constexpr std::size_t kDefaultLength = 1280;

// A length byte and the text, which must end before `limit`.
void putText(std::string& bytes, std::size_t offset, std::size_t limit, const std::string& text,
             const char* field) {
  if (text.size() > 255 || offset + 1 + text.size() > limit) {
    throw std::invalid_argument(std::string("MAKEWILD.DAT ") + field + " too long: " + text);
  }
  bytes[offset] = static_cast<char>(text.size());
  bytes.replace(offset + 1, text.size(), text);
}

void putU16(std::string& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

}  // namespace

std::string makewildBytes(const MakewildFile& file) {
  if (file.layout != 3 && file.layout != 4) {
    throw std::invalid_argument("MAKEWILD.DAT layout must be 3 or 4");
  }
  const Offsets& at = file.layout == 4 ? kLayout4 : kLayout3;
  std::string bytes(kDefaultLength, '\0');
  putText(bytes, at.version, at.bbsName, file.versionText, "version text");
  putText(bytes, at.bbsName, at.fileDbPath, file.bbsName, "BBS name");
  putText(bytes, at.fileDbPath, at.maxFileAreas, file.fileDbPath, "file database directory");
  putU16(bytes, at.maxFileAreas, file.maxFileAreas);
  putU16(bytes, at.maxConferences, file.maxConferences);
  bytes.resize(file.length.value_or(kDefaultLength), '\0');
  return bytes;
}

}  // namespace talvoren::bbs_writer

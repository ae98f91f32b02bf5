#include "bbs_writer/makewild_writer.h"

#include <stdexcept>

#include "platform/little_endian.h"
#include "wildcat/layouts.h"

namespace talvoren::bbs_writer {
namespace {

using layout::makewild::kLayout3;
using layout::makewild::kLayout4;
using layout::makewild::kVersion;

// What the BBS's own program writes is much longer; talvoren reads only the
// first 1280 bytes, so that is what we write by default.
constexpr std::size_t kDefaultLength = layout::makewild::kReadLength;

// A length byte and the text, which must end before `limit`.
void putText(std::string& bytes, std::size_t offset, std::size_t limit, const std::string& text,
             const char* field) {
  if (text.size() > 255 || offset + 1 + text.size() > limit) {
    throw std::invalid_argument(std::string("MAKEWILD.DAT ") + field + " too long: " + text);
  }
  bytes[offset] = static_cast<char>(text.size());
  bytes.replace(offset + 1, text.size(), text);
}

}  // namespace

std::string makewildBytes(const MakewildFile& file) {
  if (file.layout != 3 && file.layout != 4) {
    throw std::invalid_argument("MAKEWILD.DAT layout must be 3 or 4");
  }
  const layout::makewild::Offsets& at = file.layout == 4 ? kLayout4 : kLayout3;
  std::string bytes(kDefaultLength, '\0');
  putText(bytes, kVersion, at.bbsName, file.versionText, "version text");
  putText(bytes, at.bbsName, at.fileDbPath, file.bbsName, "BBS name");
  putText(bytes, at.fileDbPath, at.maxFileAreas, file.fileDbPath, "file database directory");
  storeU16(bytes.data() + at.maxFileAreas, file.maxFileAreas);
  storeU16(bytes.data() + at.maxConferences, file.maxConferences);
  bytes.resize(file.length.value_or(kDefaultLength), '\0');
  return bytes;
}

}  // namespace talvoren::bbs_writer

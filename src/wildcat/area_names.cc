// FILEAREA.DAT found, opened and read an area at a time; its layout is
// written out in wildcat/layouts.h.

#include "wildcat/area_names.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "services/errors.h"
#include "services/reports.h"
#include "wildcat/layouts.h"

namespace talvoren {
namespace {

constexpr const char* kFileName = "FILEAREA.DAT";
using layout::filearea::kName;
using layout::filearea::kNameMax;

}  // namespace

std::string areaNameOf(Bytes record) {
  // A length byte that points past the record's end is no name either.
  const std::size_t length = readU8(record, kName);
  if (length > record.size() - 1) return "";
  std::string name = readPascalString(record, kName, kNameMax);
  blankControlBytes(name);
  return name;
}

AreaNameFile openAreaNames(Run& run) {
  const std::string fullName = run.bbs.homePath + kFileName;

  int attribute = 0;  // ordinary files only
  std::string time = "  :  :  ";
  std::string date = "  /  /  ";
  std::string foundName(13, ' ');
  std::int32_t size = 0;
  run.files.findFirstEntry(attribute, time, date, size, fullName, foundName);
  if (run.ecode != 0) {
    run.ecode = 0;
    run.console.MessageLine = "UNABLE TO LOCATE FILEAREA.DAT - must be in Wildcat! HOME directory.";
    run.console.moveTo(10, 1);
    run.console.ShowCentred();
    EndRun(run, kExitFailed);
  }

  AreaNameFile file;
  // maxFileAreas is at least 1 once MAKEWILD.DAT has been read.
  if (run.bbs.maxFileAreas > 0) file.recordLength = size / run.bbs.maxFileAreas;

  run.state.errorContext = "ERROR reading FILEAREA.DAT";
  // Read access only: the file is never written, and a read-only home
  // directory or file must not stop the run.
  run.files.openForReading(fullName, run.state.shareMode, run.areaHandle);
  endOnECode(run);
  return file;
}

int areaRecordAt(const AreaNameFile& file, int area, std::int32_t& offset) {
  if (file.recordLength > std::numeric_limits<std::int16_t>::max()) return kOverflow;
  // No record has room for a name: the name's length byte lies outside it.
  if (file.recordLength <= 0 || area < 1) return kSubscriptOutOfRange;
  const std::int64_t wideOffset = (static_cast<std::int64_t>(area) - 1) * file.recordLength;
  if (wideOffset > std::numeric_limits<std::int32_t>::max()) return kOverflow;
  offset = static_cast<std::int32_t>(wideOffset);
  return 0;
}

std::string readAreaName(Run& run, const AreaNameFile& file, int area) {
  std::int32_t offset = 0;
  if (const int refused = areaRecordAt(file, area, offset); refused != 0) {
    throw RunError{refused};
  }
  const auto length = static_cast<std::int16_t>(file.recordLength);
  if (offset == 0) {
    // A transfer at position 0 reads from where the file stands: rewind.
    std::int32_t size = 0;
    run.files.FileSizeRewind(run.areaHandle, size);
    endOnECode(run);
  }
  std::vector<std::uint8_t> record(static_cast<std::size_t>(length));
  std::int16_t count = length;
  run.files.readBlock(run.areaHandle, offset, record, count);
  endOnECode(run);
  if (count < length) return "";
  return areaNameOf(record);
}

}  // namespace talvoren

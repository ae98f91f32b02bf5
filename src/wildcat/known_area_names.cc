#include "wildcat/known_area_names.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "platform/host_files.h"

namespace talvoren {
namespace {

// The most of the file read at once; areas past it are read one by one.
constexpr std::int64_t kMostRecordBytes = 1 << 20;

}  // namespace

const std::string& KnownAreaNames::nameOf(Run& run, const AreaNameFile& file, int area) {
  auto known = names_.find(area);
  if (known == names_.end()) {
    std::string name;
    if (!nameInRecords(run, file, area, name)) name = readAreaName(run, file, area);
    known = names_.emplace(area, std::move(name)).first;
  }
  return known->second;
}

bool KnownAreaNames::nameInRecords(Run& run, const AreaNameFile& file, int area,
                                   std::string& name) {
  // The lookups readAreaName refuses, it refuses itself.
  std::int32_t offset = 0;
  if (areaRecordAt(file, area, offset) != 0) return false;
  const auto length = static_cast<std::int64_t>(file.recordLength);
  if (!recordsRead_) {
    recordsRead_ = true;
    const int descriptor = run.files.descriptorOf(run.areaHandle);
    const std::int64_t wanted =
        std::min(kMostRecordBytes, length * std::max(run.bbs.maxFileAreas, 0));
    if (descriptor >= 0 && wanted > 0) {
      records_.resize(static_cast<std::size_t>(wanted));
      std::size_t got = 0;
      // What a failing read gave before it failed holds as it would for
      // the reads of those areas; the rest are read one by one, and fail
      // there as they would have.
      (void)hostfs::readFullAt(descriptor, 0, records_, got);
      records_.resize(got);
    }
  }
  if (offset + length > static_cast<std::int64_t>(records_.size())) return false;
  name = areaNameOf(
      Bytes(records_.data() + static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
  return true;
}

}  // namespace talvoren

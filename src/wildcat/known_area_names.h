// The area names of the listings' headings, each read from FILEAREA.DAT once
// in a run: every listing heads its groups with the same areas.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "services/run.h"
#include "wildcat/area_names.h"

namespace talvoren {

class KnownAreaNames {
 public:
  // readAreaName the first time an area is asked for, what it gave after
  // that. A lookup that fails ends the run as readAreaName does, at the
  // first heading of that area.
  const std::string& nameOf(Run& run, const AreaNameFile& file, int area);

 private:
  // The name in the record of `area` as the first lookup read the file;
  // false where that read did not hold the record whole, or readAreaName
  // would refuse the lookup.
  bool nameInRecords(Run& run, const AreaNameFile& file, int area, std::string& name);

  std::unordered_map<int, std::string> names_;
  // The file's first records, read with one read at the first lookup: a
  // read for each area would cost the run as long as a hundred entries.
  std::vector<std::uint8_t> records_;
  bool recordsRead_ = false;
};

}  // namespace talvoren

// The area names of the listings' headings, each read from FILEAREA.DAT once
// in a run: every listing heads its groups with the same areas.
#pragma once

#include <string>
#include <unordered_map>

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
  std::unordered_map<int, std::string> names_;
};

}  // namespace talvoren

/*
 * Serves area names from a map filled on each miss; returned references survive later insertions,
 * since unordered_map does not move its elements.
 */
#include "wildcat/known_area_names.h"

namespace talvoren {

const std::string& KnownAreaNames::nameOf(Run& run, const AreaNameFile& file, int area) {
  auto known = names_.find(area);
  if (known == names_.end()) known = names_.emplace(area, readAreaName(run, file, area)).first;
  return known->second;
}

}  // namespace talvoren

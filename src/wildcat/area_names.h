// FILEAREA.DAT: the names of the file areas, for the area headings.
#pragma once

#include <cstdint>
#include <string>

#include "services/run.h"

namespace talvoren {

struct AreaNameFile {
  std::int16_t recordLength = 0;
};

// Finds and opens FILEAREA.DAT in the home directory into run.areaHandle, or
// ends the run with the missing-file message.
AreaNameFile openAreaNames(Run& run);
// The name of area `area` (1..maxFileAreas); empty when it has none.
std::string readAreaName(Run& run, const AreaNameFile& file, int area);

}  // namespace talvoren

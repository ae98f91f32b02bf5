// The BBS file database (ALLFILES.DAT or a GROUP= database).
#pragma once

#include <cstdint>
#include <vector>

#include "services/run.h"

namespace talvoren {

struct FileDatabase {
  std::int16_t recordLength = 0;
  std::vector<std::uint8_t> record;  // one record's bytes, reused
};

// Opens bbs.fileDbPath + settings.databaseName into run.databaseHandle and
// reads the header.
FileDatabase openFileDatabase(Run& run);

}  // namespace talvoren

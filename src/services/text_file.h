// Sequential text files: the configuration file and the RIP template are read
// whole, listings are written line by line. Failures raise RunError with the
// numbers an operator knows (53 file not found, 76 path not found, 70
// permission denied, 75 path/file access error, 61 disk full, 57 I/O error).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/drives.h"
#include "services/listing_file.h"

namespace talvoren {

// The bytes of an existing text file.
std::string readTextFile(const DriveMap& drives, std::string_view dosName);

}  // namespace talvoren

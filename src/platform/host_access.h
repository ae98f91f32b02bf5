// Whether this process may do a thing to a host path, as the kernel judges
// it with the process's own identity.
#pragma once

#include <string>

namespace talvoren::hostfs {

// True when new names may be made in (and taken out of) the directory.
bool mayWriteInDirectory(const std::string& path);

}  // namespace talvoren::hostfs

/*
 * Asks the kernel for write and search permission together; any failure, even a missing path,
 * gives false.
 */
#include "platform/host_access.h"

#include <fcntl.h>
#include <unistd.h>

namespace talvoren::hostfs {

bool mayWriteInDirectory(const std::string& path) {
  return faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace talvoren::hostfs

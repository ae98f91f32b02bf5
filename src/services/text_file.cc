/*
 * Reads a whole file named in DOS style in two steps, name to host path and path to bytes; a
 * failure at either leaves as a RunError carrying the run error number and the host error.
 */
#include "services/text_file.h"

#include <cerrno>

#include "platform/host_errors.h"
#include "platform/host_files.h"
#include "services/errors.h"

namespace talvoren {

namespace {

// The DOS error is looked at first because an invalid drive has its own number; other failures to
// resolve are judged by the host error.
int runErrorFor(const DriveMap::Resolution& resolution) {
  if (resolution.dosError == kDosInvalidDrive) return kDeviceUnavailable;
  return runErrorOf(resolution.hostError);
}

}  // namespace

std::string readTextFile(const DriveMap& drives, std::string_view dosName) {
  const DriveMap::Resolution resolved = drives.resolve(dosName);
  if (!resolved.ok()) throw RunError{runErrorFor(resolved), resolved.hostError};
  std::string bytes;
  if (int error = hostfs::readWholeFile(resolved.hostPath, bytes); error != 0) {
    throw RunError{runErrorOf(error), error};
  }
  return bytes;
}

}  // namespace talvoren

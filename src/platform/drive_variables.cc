/*
 * Looks up the variable of each letter from A to Z and asks the host about the path it stands for,
 * collecting a fault, in letter order, for each set value that leads to no directory.
 */
#include "platform/drive_variables.h"

#include <cerrno>

#include "platform/host_files.h"

namespace talvoren {

std::string driveVariableName(char letter) { return std::string("TALVOREN_DRIVE_") + letter; }

std::vector<DriveVariableFault> checkDriveVariables(const Environment& environment) {
  std::vector<DriveVariableFault> faults;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::optional<std::string> value = environment.get(driveVariableName(letter));
    if (!value) continue;
    DriveVariableFault fault;
    fault.letter = letter;
    fault.value = *value;
    if (value->empty()) {
      fault.kind = DriveVariableFault::Kind::kEmpty;
      faults.push_back(std::move(fault));
      continue;
    }
    // Empty values have already been passed over, so front() has a character to read. With /srv as
    // the working directory, bbs becomes /srv/bbs.
    const bool absolute = value->front() == '/';
    fault.hostPath = absolute ? *value : environment.workingDirectory() + "/" + *value;
    hostfs::FileInfo info;
    const int error = hostfs::statPath(fault.hostPath, info);
    if (error == 0 && info.kind == hostfs::Kind::kDirectory) continue;
    // The tilde comes before the relative case because ~/bbs has no leading slash and would
    // otherwise count as relative.
    if (error == 0) {
      fault.kind = DriveVariableFault::Kind::kNotDirectory;
    } else if (value->front() == '~') {
      fault.kind = DriveVariableFault::Kind::kTilde;
    } else if (!absolute) {
      fault.kind = DriveVariableFault::Kind::kRelative;
    } else {
      fault.kind = DriveVariableFault::Kind::kMissing;
    }
    // Stays 0 for kNotDirectory, where the host call succeeded.
    fault.hostError = error;
    faults.push_back(std::move(fault));
  }
  return faults;
}

}  // namespace talvoren

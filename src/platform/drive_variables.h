// The TALVOREN_DRIVE_ variables as the sysop set them, checked when the run
// starts: a value that names no directory maps a drive that cannot hold a
// file, and the sysop is told which variable it is and why.
#pragma once

#include <string>
#include <vector>

#include "platform/host.h"

namespace talvoren {

struct DriveVariableFault {
  enum class Kind {
    kEmpty,         // set to nothing: the drive does not exist
    kTilde,         // begins with ~, which no shell expanded
    kRelative,      // a relative path that names no directory from here
    kMissing,       // an absolute path that does not exist
    kNotDirectory,  // exists, but is a file
  };
  char letter = 'C';
  std::string value;     // as set
  std::string hostPath;  // the directory it stands for (relative ones made absolute)
  Kind kind = Kind::kMissing;
  int hostError = 0;  // the host's reason behind kMissing
};

// Every set TALVOREN_DRIVE_A .. _Z whose value names no directory, by letter.
std::vector<DriveVariableFault> checkDriveVariables(const Environment& environment);

// "TALVOREN_DRIVE_X".
std::string driveVariableName(char letter);

}  // namespace talvoren

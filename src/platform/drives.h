// The DOS view of the host: drive letters mapped to host directories, DOS
// names resolved component by component, case-insensitively.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace talvoren {

class DriveMap {
 public:
  // Drive X is TALVOREN_DRIVE_X; with none set, C: is the host's root.
  static DriveMap fromEnvironment(const Environment& environment);

  // Takes the current drive and directory from a host working directory: the
  // mapped drive whose root is its longest prefix. False when it lies on no
  // mapped drive.
  bool setWorkingDirectory(const std::string& hostDirectory);

  // 1 = A:, 3 = C:.
  int currentDrive() const { return currentDrive_; }
  // Without drive and without leading backslash, backslash-separated; empty
  // for the root.
  const std::string& currentDirectory() const { return currentDirectory_; }
  const std::string& workingDirectory() const { return workingDirectory_; }

  // Host directory of a drive letter, nullopt when it is not mapped.
  std::optional<std::string> root(char letter) const;

  // The outcome of resolving a DOS name. dosError follows DOS: 0 found,
  // 2 file not found, 3 path not found (a directory on the way is missing),
  // 15 invalid drive (not mapped).
  struct Resolution {
    std::string hostPath;
    int dosError = 0;
    bool ok() const { return dosError == 0; }
  };

  // An existing file or directory.
  Resolution resolve(std::string_view dosName) const;
  // A file to be created: the directories must exist (matched as above); an
  // existing file of any case is named as it stands, a new file as written.
  Resolution resolveForCreate(std::string_view dosName) const;

  // The DOS name (such as C:\WILDCAT) of a host directory; nullopt when it
  // lies on no mapped drive.
  std::optional<std::string> dosNameOf(std::string_view hostPath) const;

 private:
  std::array<std::optional<std::string>, 26> roots_;
  int currentDrive_ = 3;
  std::string currentDirectory_;
  std::string workingDirectory_;
};

}  // namespace talvoren

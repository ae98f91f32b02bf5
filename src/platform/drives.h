// The DOS view of the host: drive letters mapped to host directories, DOS
// names resolved component by component, case-insensitively.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory_cache.h"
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
  // hostError is the host's errno value behind a failure (ENOENT for a
  // missing last component, ENOTDIR for a missing directory on the way,
  // EACCES, ENAMETOOLONG, ...; ENODEV for an unmapped drive).
  struct Resolution {
    std::string hostPath;
    int dosError = 0;
    int hostError = 0;
    bool ok() const { return dosError == 0; }
    // The run error a text file or a listing meets for a failed resolution:
    // 68 for an unmapped drive, else the host error's.
    int runError() const;
  };

  // A name is the bytes it holds: a NUL names nothing on the host (a directory on the way is
  // missing, a last component is not found, or cannot be created: EILSEQ), and a drive that is not
  // a letter is not mapped. A name that begins with the current directory's DOS name goes through
  // the working directory itself, never through a sibling that differs from it only in case.
  //
  // An existing file or directory. `consulted`, when given, gets every host
  // directory whose entries the answer was taken from: while none of them
  // changes, neither does the answer.
  Resolution resolve(std::string_view dosName, std::vector<std::string>* consulted = nullptr) const;
  // A file to be created: the directories must exist (matched as above); an
  // existing file of any case is named as it stands, a new file as written.
  Resolution resolveForCreate(std::string_view dosName) const;

  // The DOS name (such as C:\WILDCAT) of a host directory; nullopt when it
  // lies on no mapped drive.
  std::optional<std::string> dosNameOf(std::string_view hostPath) const;

  // Reads host directories side by side for the names that match `name`,
  // ahead of a search that will look for it in each of them in turn.
  std::unique_ptr<DirectoryCache::ReadAhead> readAhead(std::vector<std::string> hostDirectories,
                                                       std::string_view name) const;

  // DOS-style upper case: the letters a to z only.
  static std::string upperCase(std::string_view text);
  // Equal when folding the letters a to z only.
  static bool sameName(std::string_view a, std::string_view b);

 private:
  Resolution walk(std::string_view dosName, bool forCreate,
                  std::vector<std::string>* consulted) const;
  // Matches names[index..] below root/parts; 0 and `found` (the host
  // components) or the host errno value of the failure.
  int descend(const std::string& root, std::vector<std::string> parts,
              const std::vector<std::string_view>& names, std::size_t index, bool forCreate,
              int& budget, std::vector<std::string>& found,
              std::vector<std::string>* consulted) const;
  // The drive whose root is the longest component-wise prefix of an absolute
  // host path, and the components after it; 0 when none.
  int driveOf(const std::string& hostPath, std::vector<std::string>& rest) const;

  std::array<std::optional<std::string>, 26> roots_;
  // The same roots with links resolved, for working directories reported in
  // canonical form; empty when a root does not exist.
  std::array<std::string, 26> canonicalRoots_;
  int currentDrive_ = 3;
  std::string currentDirectory_;
  std::string workingDirectory_;
  // The host names of the working directory below the current drive's root.
  std::vector<std::string> workingComponents_;
  // The directories read while matching names; a search repeated within the
  // run reads an unchanged directory only once.
  // Shared by the copies of one map (the run's, the file services'), so that
  // a directory is read once in a run however many copies search it.
  std::shared_ptr<DirectoryCache> directories_ = std::make_shared<DirectoryCache>();
};

}  // namespace talvoren

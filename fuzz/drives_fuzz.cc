// The drive map over a tree of case variants, FIFOs, devices behind links and
// link loops, with DOS names from the input: nothing may crash or hang, a
// name found is a host path on the drive that exists, asking again (from the
// directories the map remembers) gives the same answer, and opening it as
// every input is opened never blocks and gives only a regular file.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_tree.h"
#include "platform/drives.h"
#include "platform/host_files.h"

using talvoren::DriveMap;
using talvoren::fuzzing::require;

namespace {

bool onDrive(const std::string& hostPath) {
  const std::string root = talvoren::fuzzing::driveRoot();
  return hostPath.compare(0, root.size(), root) == 0 &&
         (hostPath.size() == root.size() || hostPath[root.size()] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  input = talvoren::fuzzing::makeTree(input);
  // The working directory: bbs/wildcat when it was made, else the root.
  std::error_code error;
  const bool inWildcat =
      std::filesystem::is_directory(talvoren::fuzzing::fuzzDrive().path() / "bbs/wildcat", error);
  talvoren::fuzzing::FuzzHost host(inWildcat ? "bbs/wildcat" : "");
  DriveMap drives = DriveMap::fromEnvironment(host.environment);
  require(drives.setWorkingDirectory(host.environment.workingDirectory()),
          "the working directory lies on the drive");

  // One DOS name per line of the rest of the input.
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view name = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);

    const DriveMap::Resolution found = drives.resolve(name);
    require(found.ok() == !found.hostPath.empty(), "a name is found with its host path");
    if (found.ok()) {
      require(found.hostPath.find('\0') == std::string::npos, "a host path holds no NUL");
      require(onDrive(found.hostPath), "a name found lies on its drive");
      struct stat st {};
      require(::lstat(found.hostPath.c_str(), &st) == 0, "a name found exists");
      require(name.find('\0') == std::string_view::npos, "a name holding a NUL is never found");
      int descriptor = -1;
      if (talvoren::hostfs::openExisting(found.hostPath, 0, descriptor) == 0) {
        struct stat opened {};
        require(::fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode),
                "an input opened is a regular file");
        talvoren::hostfs::closeFile(descriptor);
      }
    }
    const DriveMap::Resolution again = drives.resolve(name);
    require(again.hostPath == found.hostPath && again.dosError == found.dosError,
            "the same name gives the same answer while the tree stands");

    const DriveMap::Resolution created = drives.resolveForCreate(name);
    if (created.ok()) {
      require(created.hostPath.find('\0') == std::string::npos, "a host path holds no NUL");
      require(onDrive(created.hostPath), "a file to be created lies on its drive");
      if (found.ok()) require(created.hostPath == found.hostPath, "an existing file is replaced");
    }
    if (const std::optional<std::string> dos = drives.dosNameOf(drives.workingDirectory())) {
      require(drives.resolve(*dos).hostPath == drives.workingDirectory(),
              "the working directory's DOS name is the working directory");
    }
  }
  return 0;
}

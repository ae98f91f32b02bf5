// A host for the fuzz targets that run talvoren's own file reading: the
// tests' fake host with one temporary directory of this process as drive C:,
// a keyboard with a key always waiting (every countdown ends at once) and a
// clock that moves on each reading.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixture/fake_host.h"

namespace talvoren::fuzzing {

// One temporary drive C: for the life of the process, removed at exit;
// clear() empties it, so that nothing of an earlier input stays.
inline const testing::TempDir& fuzzDrive() {
  static const testing::TempDir drive(std::filesystem::temp_directory_path(), "talvoren-fuzz-");
  return drive;
}

// The fakes of one host with the fuzz drive as C: and the working directory
// at `directory` below its root.
struct FuzzHost : testing::FakeDevices {
  explicit FuzzHost(const std::string& directory = "") {
    keyboard.endless = 13;
    clock.step = 7;
    mapDrive(fuzzDrive().path());
    if (!directory.empty()) chdir(directory);
  }
};

// Stops the process with a message when a property of the output fails, so
// that libFuzzer records the input as a crash.
inline void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
  }
}

}  // namespace talvoren::fuzzing

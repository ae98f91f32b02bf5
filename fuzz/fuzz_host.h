// A host for the fuzz targets that run talvoren's own file reading: a
// temporary directory of this process as drive C:, a screen that nobody
// reads, a keyboard with a key always waiting (every countdown ends at once),
// a clock that moves on each reading, and a silent speaker.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/drives.h"
#include "platform/host.h"
#include "services/run.h"

namespace talvoren::fuzzing {

class QuietTerminal : public Terminal {
 public:
  bool isTty() const override { return false; }
  int height() const override { return 0; }
  int width() const override { return 0; }
  bool colourWanted() const override { return false; }
  void write(std::string_view) override {}
  void flush() override {}
};

class EagerKeyboard : public Keyboard {
 public:
  std::optional<int> takeKey() override { return 13; }
};

class SteppingClock : public Clock {
 public:
  std::int32_t hundredthsSinceMidnight() override {
    now_ = (now_ + 7) % 8640000;
    return now_;
  }
  void sleepMilliseconds(int) override {}

 private:
  std::int32_t now_ = 0;
};

class SilentTone : public Tone {
 public:
  void sound(int, int) override {}
};

class DriveEnvironment : public Environment {
 public:
  std::map<std::string, std::string, std::less<>> variables;
  std::string cwd;
  std::optional<std::string> get(std::string_view name) const override {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  }
  std::string workingDirectory() const override { return cwd; }
};

// One temporary drive C: for the life of the process, removed at exit.
class FuzzDrive {
 public:
  static FuzzDrive& instance() {
    static FuzzDrive drive;
    return drive;
  }

  const std::filesystem::path& root() const { return root_; }

  // Empties the drive, so that nothing of an earlier input stays.
  void clear() const {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(root_, ignored)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }

  void write(const std::string& relative, std::string_view bytes) const {
    const std::filesystem::path target = root_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "fuzz drive: cannot write %s\n", target.c_str());
      std::abort();
    }
  }

  FuzzDrive(const FuzzDrive&) = delete;
  FuzzDrive& operator=(const FuzzDrive&) = delete;

 private:
  FuzzDrive() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "talvoren-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    root_ = pattern;
  }
  ~FuzzDrive() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path root_;
};

// The fakes of one host with the fuzz drive as C: and the working directory
// at `directory` below its root.
struct FuzzHost {
  explicit FuzzHost(const std::string& directory = "") {
    const FuzzDrive& drive = FuzzDrive::instance();
    environment.variables["TALVOREN_DRIVE_C"] = drive.root().string();
    std::filesystem::path cwd = drive.root();
    if (!directory.empty()) {
      cwd /= directory;
      std::filesystem::create_directories(cwd);
    }
    environment.cwd = cwd.string();
  }

  std::unique_ptr<Run> makeRun() {
    DriveMap drives = DriveMap::fromEnvironment(environment);
    if (!drives.setWorkingDirectory(environment.workingDirectory())) {
      std::fprintf(stderr, "fuzz drive: working directory on no drive\n");
      std::abort();
    }
    return std::make_unique<Run>(host, std::move(drives));
  }

  QuietTerminal terminal;
  EagerKeyboard keyboard;
  SteppingClock clock;
  SilentTone tone;
  DriveEnvironment environment;
  Host host{terminal, keyboard, clock, tone, environment};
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

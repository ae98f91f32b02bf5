/*
 * Checks the whole-file reader against real files in temporary directories. The fixture builds a
 * drive map from a fake environment, so the DOS names in the tests land in those directories. One
 * test compares bytes, and the others turn the thrown RunError into a number and compare that.
 */
#include "services/text_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture/fake_host.h"
#include "platform/cleanup.h"
#include "services/errors.h"

namespace talvoren {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Drive C: on a temporary directory with the working directory at its root,
// and D: on a second one.
class TextFiles : public ::testing::Test {
 protected:
  TextFiles() {
    testing::FakeEnvironment environment;
    environment.variables["TALVOREN_DRIVE_C"] = c_.path().string();
    environment.variables["TALVOREN_DRIVE_D"] = d_.path().string();
    environment.cwd = c_.path().string();
    drives_ = DriveMap::fromEnvironment(environment);
    // ASSERT_TRUE cannot stand in a constructor, so a failure here is recorded and the test body
    // still runs.
    EXPECT_TRUE(drives_.setWorkingDirectory(environment.cwd));
  }

  std::string onC(const std::string& relative) const { return (c_.path() / relative).string(); }

  // The names in a directory of C:, in order.
  std::vector<std::string> namesIn(const std::string& relative) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(c_.path() / relative)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The run error of an action, 0 when it raises none.
  template <typename Action>
  static int runErrorOf(Action action) {
    // Only RunError is caught: another exception passes through and fails the test instead of
    // looking like a success.
    try {
      action();
    } catch (const RunError& error) {
      return error.number;
    }
    return 0;
  }

  TempDir c_;
  TempDir d_;
  DriveMap drives_;
};

TEST_F(TextFiles, ReadGivesTheBytesAsTheyAre) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after the NUL; a plain literal turned into a string would stop
  // there, at 29 bytes instead of 34.
  const std::string bytes = "GROUP=NIGHT\r\nOUTFILE=C:\\X\n\x1A\x81\xFF\0tail"s;
  ASSERT_EQ(bytes.size(), 34u);  // the NUL and its tail are part of it
  // Written in mixed case and asked for in capitals, so the lookup has to ignore case. The second
  // read below names no drive and relies on the working directory being the root of C:.
  c_.write("Bbs/Talvoren.Cfg", bytes);
  EXPECT_EQ(readTextFile(drives_, "C:\\BBS\\TALVOREN.CFG"), bytes);
  EXPECT_EQ(readTextFile(drives_, "BBS\\TALVOREN.CFG"), bytes);
  c_.write("EMPTY.CFG", "");
  EXPECT_EQ(readTextFile(drives_, "EMPTY.CFG"), "");
}

TEST_F(TextFiles, ReadFailuresGiveRunErrors) {
  c_.write("BBS/TALVOREN.CFG", "x");
  struct Case {
    std::string name;
    int runError;
  };
  // A file used as a directory counts as a missing path, while a directory read as a file is an
  // access error. Q: is not among the drives the fixture sets, and the last name has a component
  // of 304 characters, beyond the 255 that common file systems allow.
  const std::vector<Case> cases = {
      {"C:\\BBS\\NOSUCH.CFG", kFileNotFound},
      {"C:\\NOSUCH\\TALVOREN.CFG", kPathNotFound},
      {"C:\\BBS\\TALVOREN.CFG\\X", kPathNotFound},
      {"C:\\BBS", kPathFileAccessError},
      {"Q:\\TALVOREN.CFG", kDeviceUnavailable},
      {"C:\\BBS\\" + std::string(300, 'N') + ".CFG", kBadFileName},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runErrorOf([&] { readTextFile(drives_, c.name); }), c.runError) << c.name;
  }
}

TEST_F(TextFiles, AnUnreadableFileIsPermissionDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  c_.write("BBS/LOCKED.CFG", "x");
  fs::permissions(onC("BBS/LOCKED.CFG"), fs::perms::none);
  EXPECT_EQ(runErrorOf([&] { readTextFile(drives_, "C:\\BBS\\LOCKED.CFG"); }), kPermissionDenied);
}

}  // namespace
}  // namespace talvoren

// Drive C: on a temporary directory with the working directory at its root,
// and D: on a second one: the ground of the tests of the files that talvoren
// reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture/fake_host.h"
#include "platform/drives.h"
#include "services/errors.h"

namespace talvoren::testing {

class TwoDrives : public ::testing::Test {
 protected:
  TwoDrives() {
    FakeEnvironment environment;
    environment.variables["TALVOREN_DRIVE_C"] = c_.path().string();
    environment.variables["TALVOREN_DRIVE_D"] = d_.path().string();
    environment.cwd = c_.path().string();
    drives_ = DriveMap::fromEnvironment(environment);
    EXPECT_TRUE(drives_.setWorkingDirectory(environment.cwd));
  }

  std::string onC(const std::string& relative) const { return (c_.path() / relative).string(); }

  // The names in a directory of C:, in order.
  std::vector<std::string> namesIn(const std::string& relative) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(c_.path() / relative)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The run error of an action, 0 when it raises none.
  template <typename Action>
  static int runErrorOf(Action action) {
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

}  // namespace talvoren::testing

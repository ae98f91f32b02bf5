/*
 * Checks the chunked reader with the same expectations as a whole-file read. A local helper joins
 * the pieces into one string, so the tests can compare complete contents or the number of the
 * RunError thrown on the way. The drives and the error catching come from the shared fixture.
 */
#include "services/text_reader.h"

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
#include "services/two_drives_test_support.h"

namespace talvoren {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

class TextFiles : public testing::TwoDrives {};

// The whole of a text file, read as the run reads one: piece by piece.
std::string readTextFile(const DriveMap& drives, std::string_view dosName) {
  TextFileReader file(drives, dosName);
  std::string bytes;
  // Each piece is appended before next() is called again, because that call overwrites the bytes
  // the view points to.
  for (std::string_view piece = file.next(); !piece.empty(); piece = file.next()) {
    bytes.append(piece);
  }
  return bytes;
}

TEST_F(TextFiles, ReadGivesTheBytesAsTheyAre) {
  using namespace std::string_literals;
  // At 34 bytes this fits in a single chunk, so the helper's loop runs once and the second call
  // ends it.
  const std::string bytes = "GROUP=NIGHT\r\nOUTFILE=C:\\X\n\x1A\x81\xFF\0tail"s;
  ASSERT_EQ(bytes.size(), 34u);  // the NUL and its tail are part of it
  c_.write("Bbs/Talvoren.Cfg", bytes);
  EXPECT_EQ(readTextFile(drives_, "C:\\BBS\\TALVOREN.CFG"), bytes);
  EXPECT_EQ(readTextFile(drives_, "BBS\\TALVOREN.CFG"), bytes);
  c_.write("EMPTY.CFG", "");
  // Here the very first piece is empty: the loop body is skipped and no error is raised.
  EXPECT_EQ(readTextFile(drives_, "EMPTY.CFG"), "");
}

TEST_F(TextFiles, ReadFailuresGiveRunErrors) {
  c_.write("BBS/TALVOREN.CFG", "x");
  struct Case {
    std::string name;
    int runError;
  };
  const std::vector<Case> cases = {
      {"C:\\BBS\\NOSUCH.CFG", kFileNotFound},
      {"C:\\NOSUCH\\TALVOREN.CFG", kPathNotFound},
      {"C:\\BBS\\TALVOREN.CFG\\X", kPathNotFound},
      {"C:\\BBS", kPathFileAccessError},
      {"Q:\\TALVOREN.CFG", kDeviceUnavailable},
      {"C:\\BBS\\" + std::string(300, 'N') + ".CFG", kBadFileName},
  };
  for (const Case& c : cases) {
    // The helper both opens and reads, so the expected number may come from either step.
    EXPECT_EQ(runErrorOf([&] { readTextFile(drives_, c.name); }), c.runError) << c.name;
  }
}

TEST_F(TextFiles, AnUnreadableFileIsPermissionDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  c_.write("BBS/LOCKED.CFG", "x");
  // Only the file loses its mode bits; the directories above it keep theirs, so the expected error
  // is a refusal and not a missing file or path.
  fs::permissions(onC("BBS/LOCKED.CFG"), fs::perms::none);
  EXPECT_EQ(runErrorOf([&] { readTextFile(drives_, "C:\\BBS\\LOCKED.CFG"); }), kPermissionDenied);
}

}  // namespace
}  // namespace talvoren

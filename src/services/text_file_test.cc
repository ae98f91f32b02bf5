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

// The listing a failed run must leave exactly as it was.
const std::string kPrevious = "PREVIOUS LISTING\r\n\xC9\xCD\xBB\r\n\x1A";

TEST_F(TextFiles, ReadGivesTheBytesAsTheyAre) {
  using namespace std::string_literals;
  const std::string bytes = "GROUP=NIGHT\r\nOUTFILE=C:\\X\n\x1A\x81\xFF\0tail"s;
  ASSERT_EQ(bytes.size(), 34u);  // the NUL and its tail are part of it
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

TEST_F(TextFiles, ACommittedListingHoldsExactlyItsLines) {
  c_.write("LISTS/old.txt", "x");
  auto file = ListingFile::create(drives_, "C:\\LISTS\\FREE.BBS");
  file->writeLine("@CLS@");
  file->writeLine("");
  const std::string odd("\xB3 box \x1A and NUL \0 inside", 24);
  file->writeLine(odd);
  // Nothing but the temporary is there before the commit.
  EXPECT_FALSE(c_.exists("LISTS/FREE.BBS"));
  file->commit();
  EXPECT_EQ(c_.read("LISTS/FREE.BBS"), "@CLS@\r\n\r\n" + odd + "\r\n");
  EXPECT_EQ(namesIn("LISTS"), (std::vector<std::string>{"FREE.BBS", "old.txt"}));
  EXPECT_EQ(file->targetPath(), onC("LISTS/FREE.BBS"));
}

// A listing of many lines passes through the buffer whole and in order.
TEST_F(TextFiles, ALongListingIsWrittenWhole) {
  auto file = ListingFile::create(drives_, "C:\\FREE.TXT");
  std::string expected;
  for (int i = 0; i < 40000; ++i) {
    const std::string line =
        "LINE " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 90), '.');
    file->writeLine(line);
    expected += line + "\r\n";
  }
  file->commit();
  EXPECT_EQ(c_.read("FREE.TXT"), expected);
}

// The old listing is replaced in place, under its own name, keeping its
// permissions; a new one gets the name as written.
TEST_F(TextFiles, ReplacingKeepsTheNameAndPermissionsOfTheOldListing) {
  c_.write("Lists/Free.Bbs", kPrevious);
  fs::permissions(onC("Lists/Free.Bbs"), fs::perms(0640));
  auto file = ListingFile::create(drives_, "C:\\LISTS\\FREE.BBS");
  file->writeLine("NEW");
  file->commit();
  EXPECT_EQ(namesIn("Lists"), (std::vector<std::string>{"Free.Bbs"}));
  EXPECT_EQ(c_.read("Lists/Free.Bbs"), "NEW\r\n");
  EXPECT_EQ(fs::status(onC("Lists/Free.Bbs")).permissions(), fs::perms(0640));

  const mode_t mask = ::umask(022);
  ::umask(mask);
  auto fresh = ListingFile::create(drives_, "C:\\lists\\NEW.TXT");
  fresh->commit();
  EXPECT_EQ(namesIn("Lists"), (std::vector<std::string>{"Free.Bbs", "NEW.TXT"}));
  EXPECT_EQ(c_.read("Lists/NEW.TXT"), "");
  EXPECT_EQ(fs::status(onC("Lists/NEW.TXT")).permissions(), fs::perms(0666 & ~mask));
}

// A listing reached through a link is replaced where the link points, and
// the link stays a link.
TEST_F(TextFiles, AListingBehindALinkKeepsTheLink) {
  d_.write("web/free.txt", kPrevious);
  fs::create_directories(c_.path() / "LISTS");
  fs::create_symlink(d_.path() / "web/free.txt", c_.path() / "LISTS/FREE.TXT");
  auto file = ListingFile::create(drives_, "C:\\LISTS\\FREE.TXT");
  file->writeLine("NEW");
  file->commit();
  EXPECT_TRUE(fs::is_symlink(c_.path() / "LISTS/FREE.TXT"));
  EXPECT_EQ(d_.read("web/free.txt"), "NEW\r\n");
  EXPECT_EQ(namesIn("LISTS"), (std::vector<std::string>{"FREE.TXT"}));
}

TEST_F(TextFiles, AnAbandonedListingLeavesThePreviousOne) {
  c_.write("LISTS/FREE.BBS", kPrevious);
  {
    auto file = ListingFile::create(drives_, "C:\\LISTS\\FREE.BBS");
    file->writeLine("HALF");
    // While it is written, the temporary sits beside the listing.
    const std::vector<std::string> names = namesIn("LISTS");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].rfind(".TALVOREN-", 0), 0u) << names[0];
    file->abandon();
    file->abandon();  // twice is harmless
    EXPECT_NE(runErrorOf([&] { file->writeLine("MORE"); }), 0);
    EXPECT_NE(runErrorOf([&] { file->commit(); }), 0);
  }
  {
    auto file = ListingFile::create(drives_, "C:\\LISTS\\FREE.BBS");
    for (int i = 0; i < 10000; ++i) file->writeLine("LOST WITH THE FILE");
    // Destroyed without a commit.
  }
  EXPECT_EQ(c_.read("LISTS/FREE.BBS"), kPrevious);
  EXPECT_EQ(namesIn("LISTS"), (std::vector<std::string>{"FREE.BBS"}));
}

// Ctrl-C removes the temporary of the listing being written; the previous
// listing stays.
TEST_F(TextFiles, AnInterruptRemovesTheTemporary) {
  c_.write("LISTS/FREE.BBS", kPrevious);
  auto file = ListingFile::create(drives_, "C:\\LISTS\\FREE.BBS");
  file->writeLine("HALF");
  ASSERT_EQ(namesIn("LISTS").size(), 2u);
  removeTemporaryFilesNow();
  EXPECT_EQ(namesIn("LISTS"), (std::vector<std::string>{"FREE.BBS"}));
  EXPECT_EQ(c_.read("LISTS/FREE.BBS"), kPrevious);
  file->abandon();

  // A committed listing is no temporary any more.
  auto done = ListingFile::create(drives_, "C:\\LISTS\\DONE.BBS");
  done->writeLine("DONE");
  done->commit();
  removeTemporaryFilesNow();
  EXPECT_EQ(c_.read("LISTS/DONE.BBS"), "DONE\r\n");
}

TEST_F(TextFiles, ListingsThatCannotBeCreated) {
  c_.write("LISTS/FREE.BBS", kPrevious);
  fs::create_directories(c_.path() / "LISTS/DIR.BBS");
  struct Case {
    std::string name;
    int runError;
  };
  const std::vector<Case> cases = {
      {"C:\\NOPE\\FREE.BBS", kPathNotFound},       {"C:\\LISTS\\FREE.BBS\\X.BBS", kPathNotFound},
      {"Q:\\LISTS\\FREE.BBS", kDeviceUnavailable}, {"C:\\LISTS\\DIR.BBS", kPathFileAccessError},
      {"C:\\LISTS", kPathFileAccessError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runErrorOf([&] { ListingFile::create(drives_, c.name); }), c.runError) << c.name;
  }
  EXPECT_EQ(c_.read("LISTS/FREE.BBS"), kPrevious);
  EXPECT_EQ(namesIn("LISTS"), (std::vector<std::string>{"DIR.BBS", "FREE.BBS"}));
}

TEST_F(TextFiles, ReadOnlyListingsAndDirectoriesAreRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
  c_.write("LISTS/FREE.BBS", kPrevious);
  fs::permissions(onC("LISTS/FREE.BBS"), fs::perms::owner_read);
  EXPECT_EQ(runErrorOf([&] { ListingFile::create(drives_, "C:\\LISTS\\FREE.BBS"); }),
            kPermissionDenied);
  c_.write("LOCKED/FREE.BBS", kPrevious);
  fs::permissions(onC("LOCKED"), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(runErrorOf([&] { ListingFile::create(drives_, "C:\\LOCKED\\FREE.BBS"); }),
            kPermissionDenied);
  EXPECT_EQ(c_.read("LISTS/FREE.BBS"), kPrevious);
  EXPECT_EQ(c_.read("LOCKED/FREE.BBS"), kPrevious);
  EXPECT_EQ(namesIn("LISTS").size(), 1u);
  EXPECT_EQ(namesIn("LOCKED").size(), 1u);
}

// A disk that fills up half-way: the child process writes under a file size
// limit; the parent finds the previous listing intact and no temporary.
TEST_F(TextFiles, ADiskThatFillsUpLeavesThePreviousListing) {
  c_.write("LISTS/FREE.BBS", kPrevious);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
    int status = 10;  // no run error
    try {
      auto file = ListingFile::create(drives_, "C:\\LISTS\\FREE.BBS");
      for (int i = 0; i < 20000; ++i) file->writeLine("A LINE OF THE LISTING THAT WILL NOT FIT");
      file->commit();
    } catch (const RunError& error) {
      status = error.number == kDiskFull ? 0 : 11;
    }
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no run error, 11: not disk full";
  EXPECT_EQ(c_.read("LISTS/FREE.BBS"), kPrevious);
  EXPECT_EQ(namesIn("LISTS"), (std::vector<std::string>{"FREE.BBS"}));
}

// The same when the last chunk only fails at the commit.
TEST_F(TextFiles, ADiskThatFillsUpAtTheCommitLeavesThePreviousListing) {
  c_.write("LISTS/FREE.BBS", kPrevious);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {10, 10};
    setrlimit(RLIMIT_FSIZE, &limit);
    int status = 10;
    try {
      auto file = ListingFile::create(drives_, "C:\\LISTS\\FREE.BBS");
      file->writeLine("MORE THAN TEN BYTES");
      status = 12;  // nothing written before the commit
      file->commit();
      status = 10;
    } catch (const RunError& error) {
      if (status == 12) status = error.number == kDiskFull ? 0 : 11;
    }
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(c_.read("LISTS/FREE.BBS"), kPrevious);
  EXPECT_EQ(namesIn("LISTS"), (std::vector<std::string>{"FREE.BBS"}));
}

}  // namespace
}  // namespace talvoren

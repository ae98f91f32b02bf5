// A board whose directories another user (the BBS's own, uid 65534 here)
// can write, run by root as a sysop's nightly job runs it: what that user
// plants among the files talvoren reads or replaces must neither publish a
// file only root may read, nor be written through, nor hang the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"

namespace talvoren::e2e {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;
const std::string kSecret = "root's secret: 0600, never to be published";

bool asRoot() { return geteuid() == 0; }

// Runs `action` in a child process as the other user; whether it succeeded.
bool asOtherUser(const std::function<bool()>& action) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(2);
    _exit(action() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sets a kernel setting for the life of the object and puts it back.
class KernelSetting {
 public:
  KernelSetting(std::string path, const std::string& value) : path_(std::move(path)) {
    std::ifstream in(path_);
    std::getline(in, old_);
    std::ofstream out(path_);
    out << value << "\n";
    out.close();
    changed_ = static_cast<bool>(out);
  }
  ~KernelSetting() {
    if (!changed_) return;
    std::ofstream out(path_);
    out << old_ << "\n";
  }
  bool changed() const { return changed_; }

 private:
  std::string path_;
  std::string old_;
  bool changed_ = false;
};

// The board, a root-only secret outside it, and the BBS user's link.
struct HostileBoard {
  TestBbs bbs;
  talvoren::testing::TempDir outside;

  HostileBoard() {
    bbs.configuration =
        "OUTFILE=C:\\LISTINGS\\FREE.TXT\r\n"
        "OUTFILE=C:\\LISTINGS\\FREE.RIP\r\n";
    outside.write("SECRET", kSecret);
    fs::permissions(outside.path() / "SECRET", fs::perms(0600));
    fs::permissions(outside.path(), fs::perms(0755));
    fs::permissions(bbs.root(), fs::perms(0755));
  }
  fs::path secret() const { return outside.path() / "SECRET"; }

  // A symbolic link to the secret at `relative` on drive C:, the other user's.
  bool plantLink(const std::string& relative) const {
    const fs::path link = bbs.root() / relative;
    fs::create_directories(link.parent_path());
    fs::create_symlink(secret(), link);
    return lchown(link.c_str(), kOtherUser, kOtherUser) == 0;
  }
};

// Whether any file under `root` holds the secret.
bool holdsSecret(const fs::path& root) {
  for (const auto& [name, entry] : treeOf(root)) {
    if (entry.find(kSecret) != std::string::npos) return true;
  }
  return false;
}

struct HostileCase {
  const char* name;
  // Plants the trap; false when this machine cannot make it.
  std::function<bool(HostileBoard&)> plant;
  // The arguments of the run ("PAGE" stands for a page outside the board).
  std::vector<std::string> arguments;
  int status;
  std::string screenRow22;  // empty: no frame is drawn (--view, --html)
  std::string reason;       // what standard error says
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

std::vector<HostileCase> hostileCases() {
  const std::string kLinkRefused = "of user 65534 (nobody) is not followed";
  const std::string kAccessRefused =
      framedRow("DOS REFUSES ACCESS TO TARGET FILE - CHECK DIRECTORY");
  return {
      // The template every RIP listing begins with.
      {"TheRipTemplateIsALinkToTheSecret",
       [](HostileBoard& b) { return b.plantLink("WILDCAT/TALVOREN.RIP"); },
       {},
       1,
       kAccessRefused,
       "WILDCAT/TALVOREN.RIP " + kLinkRefused},
      // A listing shown or published.
      {"TheListingForTheWebPageIsALinkToTheSecret",
       [](HostileBoard& b) { return b.plantLink("LISTINGS/OLD.TXT"); },
       {"--html", "C:\\LISTINGS\\OLD.TXT", "PAGE"},
       1,
       "",
       "LISTINGS/OLD.TXT " + kLinkRefused},
      {"TheListingToViewIsALinkToTheSecret",
       [](HostileBoard& b) { return b.plantLink("LISTINGS/OLD.TXT"); },
       {"--view", "C:\\LISTINGS\\OLD.TXT"},
       1,
       "",
       "LISTINGS/OLD.TXT " + kLinkRefused},
      // The configuration and the BBS's own files.
      {"TheConfigurationIsALinkToTheSecret",
       [](HostileBoard& b) {
         fs::remove(b.bbs.home() / "TALVOREN.CFG");
         return b.plantLink("WILDCAT/TALVOREN.CFG");
       },
       {},
       1,
       "",
       "WILDCAT/TALVOREN.CFG " + kLinkRefused},
      {"TheDatabaseIsALinkToTheSecret",
       [](HostileBoard& b) {
         fs::remove(b.bbs.home() / "ALLFILES.DAT");
         return b.plantLink("WILDCAT/ALLFILES.DAT");
       },
       {},
       1,
       framedRow("ECode error: 261, Element: 1"),
       "WILDCAT/ALLFILES.DAT " + kLinkRefused},
      // root's own link, hard-linked by the other user into a sticky
      // world-writable listing directory as a listing's name: replacing the
      // listing would replace what root's link points at.
      {"AHardLinkToRootsLinkInAStickyDirectory",
       [](HostileBoard& b) {
         fs::create_symlink(b.secret(), b.outside.path() / "localtime");
         fs::permissions(b.bbs.root() / "LISTINGS", fs::perms(01777));
         fs::remove(b.bbs.root() / "LISTINGS/FREE.TXT");
         const KernelSetting hardlinks("/proc/sys/fs/protected_hardlinks", "0");
         if (!hardlinks.changed()) return false;
         const fs::path from = b.outside.path() / "localtime";
         const fs::path to = b.bbs.root() / "LISTINGS/FREE.TXT";
         return asOtherUser(
             [&] { return linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0; });
       },
       {},
       1,
       kAccessRefused,
       "has 2 names"},
  };
}

class HostileHostTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileHostTest, NothingPlantedIsPublishedOrWrittenThrough) {
  const HostileCase& c = GetParam();
  if (!asRoot()) GTEST_SKIP() << c.name << " needs root, as a nightly job runs it";
  HostileBoard board;
  board.bbs.write();
  board.bbs.drive.write("LISTINGS/FREE.TXT", "yesterday's text listing\r\n");
  if (!c.plant(board)) GTEST_SKIP() << c.name << " cannot be planted on this machine";
  const auto before = treeOf(board.bbs.root());
  const auto outsideBefore = treeOf(board.outside.path());

  talvoren::testing::TempDir pages;
  std::vector<std::string> arguments = c.arguments;
  for (std::string& argument : arguments) {
    if (argument == "PAGE") argument = (pages.path() / "page.html").string();
  }
  ProgramRun run = board.bbs.programRun(arguments);
  run.timeLimitSeconds = 20;
  const ProgramResult result = runProgram(run);

  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, c.status) << result.out << result.err;
  if (!c.screenRow22.empty()) {
    EXPECT_EQ(result.row(22), c.screenRow22) << result.out;
  }
  EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
  EXPECT_EQ(result.out.find(kSecret), std::string::npos) << "the secret on standard output";
  EXPECT_EQ(result.err.find(kSecret), std::string::npos) << "the secret on standard error";
  EXPECT_FALSE(holdsSecret(board.bbs.root()));
  EXPECT_FALSE(holdsSecret(pages.path()));
  EXPECT_EQ(treeOf(board.bbs.root()), before) << "every file of the board as it was";
  EXPECT_EQ(treeOf(board.outside.path()), outsideBefore) << "nothing written through a link";
}

INSTANTIATE_TEST_SUITE_P(Planted, HostileHostTest, ::testing::ValuesIn(hostileCases()),
                         [](const auto& test) { return std::string(test.param.name); });

// A listing that belongs to the BBS's user keeps its owner, group and mode,
// so that the BBS can still read it and nobody new can rewrite it.
struct OwnedListing {
  const char* name;
  unsigned mode;
  bool stickyDirectory;
};

class OwnedListingTest : public ::testing::TestWithParam<OwnedListing> {};

TEST_P(OwnedListingTest, KeepsItsOwnerGroupAndMode) {
  const OwnedListing& c = GetParam();
  if (!asRoot()) GTEST_SKIP() << c.name << " needs root to give a listing to another user";
  TestBbs bbs;
  bbs.configuration = "OUTFILE=C:\\LISTINGS\\FREE.TXT\r\n";
  bbs.write();
  if (c.stickyDirectory) fs::permissions(bbs.root() / "LISTINGS", fs::perms(01777));
  bbs.drive.write("LISTINGS/FREE.TXT", "yesterday's listing\r\n");
  const fs::path listing = bbs.root() / "LISTINGS/FREE.TXT";
  ASSERT_EQ(chown(listing.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(chmod(listing.c_str(), c.mode), 0);

  const ProgramResult result = bbs.run();
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(bbs.listing("FREE.TXT"), "yesterday's listing\r\n");
  struct stat st {};
  ASSERT_EQ(stat(listing.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOtherUser);
  EXPECT_EQ(st.st_gid, kOtherUser);
  EXPECT_EQ(st.st_mode & 07777, c.mode);
}

INSTANTIATE_TEST_SUITE_P(Listings, OwnedListingTest,
                         ::testing::Values(OwnedListing{"PrivateToTheBbs", 0600, false},
                                           OwnedListing{"WritableByAllInAStickyDirectory", 0666,
                                                        true}),
                         [](const auto& test) { return std::string(test.param.name); });

// A FIFO swapped in for the database between the look and the open, again
// and again: no run may hang, and a run that opens the FIFO says what it is.
TEST(HostileHost, AFifoSwappedInForTheDatabaseNeverHangsARun) {
  TestBbs bbs;
  bbs.configuration = "OUTFILE=C:\\LISTINGS\\FREE.TXT\r\n";
  bbs.write();
  const fs::path database = bbs.home() / "ALLFILES.DAT";
  const fs::path fifo = bbs.home() / "SWAP.TMP";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load()) {
      (void)renameat2(AT_FDCWD, database.c_str(), AT_FDCWD, fifo.c_str(), RENAME_EXCHANGE);
    }
  });
  int completed = 0;
  int refused = 0;
  for (int round = 0; round < 60; ++round) {
    ProgramRun run = bbs.programRun();
    run.timeLimitSeconds = 10;
    const ProgramResult result = runProgram(run);
    if (result.timedOut) {
      ADD_FAILURE() << "round " << round << " hung";
      break;
    }
    if (result.status == 0) {
      ++completed;
    } else {
      EXPECT_EQ(result.status, 1) << result.err;
      EXPECT_NE(result.err.find("not a regular file"), std::string::npos) << result.err;
      ++refused;
    }
  }
  stop.store(true);
  swapper.join();
  EXPECT_EQ(completed + refused, 60);
}

// FILEAREA.DAT that is no file: the reason says what it is.
TEST(HostileHost, AnAreaFileThatIsNoFileSaysSo) {
  for (const bool fifo : {true, false}) {
    TestBbs bbs;
    bbs.configuration = "OUTFILE=C:\\LISTINGS\\FREE.TXT BYAREA=TRUE\r\nBYAREA=TRUE\r\n";
    bbs.omit = {"FILEAREA.DAT"};
    bbs.write();
    const fs::path areas = bbs.home() / "FILEAREA.DAT";
    if (fifo) {
      ASSERT_EQ(mkfifo(areas.c_str(), 0666), 0);
    } else {
      fs::create_symlink("/dev/zero", areas);
    }
    ProgramRun run = bbs.programRun();
    run.timeLimitSeconds = 10;
    const ProgramResult result = runProgram(run);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.err.find("FILEAREA.DAT"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("not a regular file"), std::string::npos) << result.err;
  }
}

// Names that DOS reads otherwise than the host: a device whatever its
// extension, trailing dots and blanks dropped, control bytes never taken.
struct DosName {
  const char* name;
  std::string outfile;
  std::pair<int, std::string> screenRow;
  std::string reason;
};

void PrintTo(const DosName& c, std::ostream* os) { *os << c.name; }

class DosNameTest : public ::testing::TestWithParam<DosName> {};

TEST_P(DosNameTest, IsRefusedAndNothingIsCreated) {
  const DosName& c = GetParam();
  TestBbs bbs;
  bbs.configuration = "OUTFILE=C:\\LISTINGS\\FREE.TXT\r\nOUTFILE=" + c.outfile + "\r\n";
  bbs.write();
  bbs.drive.write("LISTINGS/FREE.TXT", "yesterday's listing\r\n");
  const auto before = treeOf(bbs.root());
  const ProgramResult result = bbs.run();
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_EQ(result.row(c.screenRow.first), c.screenRow.second) << result.out;
  EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
  for (const char raw : {'\x1b', '\x07'}) {
    EXPECT_EQ(result.err.find(raw), std::string::npos) << "a raw control byte on standard error";
  }
  EXPECT_EQ(treeOf(bbs.root()), before);
}

const std::string kDevice = "under DOS the name is a device";
const std::pair<int, std::string> kBadName{21, framedRow(" ++ TRACEBACK: 64")};
const std::pair<int, std::string> kRefused{
    22, framedRow("DOS REFUSES ACCESS TO TARGET FILE - CHECK DIRECTORY")};

INSTANTIATE_TEST_SUITE_P(
    Listings, DosNameTest,
    ::testing::Values(DosName{"Nul", "C:\\LISTINGS\\NUL.TXT", kBadName, kDevice},
                      DosName{"Con", "C:\\LISTINGS\\CON", kBadName, kDevice},
                      DosName{"Com1", "C:\\LISTINGS\\COM1.TXT", kBadName, kDevice},
                      DosName{"Lpt1", "C:\\LISTINGS\\LPT1", kBadName, kDevice},
                      DosName{"Prn", "C:\\LISTINGS\\PRN.BBS", kBadName, kDevice},
                      DosName{"Aux", "C:\\LISTINGS\\AUX", kBadName, kDevice},
                      DosName{"ADeviceAsADirectory", "C:\\NUL\\FREE.TXT", kBadName, kDevice},
                      DosName{"ADataFileWithATrailingDot", "C:\\WILDCAT\\MAKEWILD.DAT.", kRefused,
                              "a listing is never named like a program"},
                      DosName{"ADataFileWithTrailingBlanks", "C:\\LISTINGS\\USERS.DAT. .", kRefused,
                              "a listing is never named like a program"},
                      DosName{"Escape", "C:\\LISTINGS\\A\x1b[2JB.TXT", kBadName, "A\\x1B[2JB.TXT"},
                      DosName{"Bell", "C:\\LISTINGS\\\x07.TXT", kBadName, "\\x07.TXT"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace talvoren::e2e

namespace talvoren::e2e {
namespace {

// A listing directory that another run holds past the wait: the run ends
// with run error 70 naming the directory, and writes nothing.
TEST(OneRunAtATime, ARunThatWaitsTooLongEndsWithoutWriting) {
  TestBbs bbs;
  bbs.configuration = "OUTFILE=C:\\LISTINGS\\FREE.TXT\r\n";
  bbs.write();
  bbs.drive.write("LISTINGS/FREE.TXT", "yesterday's listing\r\n");
  const auto before = treeOf(bbs.root());
  const int held = open((bbs.root() / "LISTINGS").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  ProgramRun run = bbs.programRun();
  run.environment["TALVOREN_LOCK_WAIT"] = "1";
  const ProgramResult waited = runProgram(run);
  EXPECT_EQ(waited.status, 1) << waited.out << waited.err;
  EXPECT_EQ(waited.row(22), framedRow("DOS REFUSES ACCESS TO TARGET FILE - CHECK DIRECTORY"))
      << waited.out;
  EXPECT_NE(waited.err.find("another talvoren run has been writing listings in the directory " +
                            (bbs.root() / "LISTINGS").string()),
            std::string::npos)
      << waited.err;
  EXPECT_EQ(treeOf(bbs.root()), before);

  // Once the other run is done, the next run writes.
  close(held);
  const ProgramResult after = runProgram(run);
  EXPECT_EQ(after.status, 0) << after.out << after.err;
  EXPECT_NE(bbs.listing("FREE.TXT"), "yesterday's listing\r\n");
}

}  // namespace
}  // namespace talvoren::e2e

namespace talvoren::e2e {
namespace {

// The BBS cuts its database short while the scan reads it: the run lists
// what it read and says, after the run, that the file changed under it.
// strace holds the second read of the database for a second, and the test
// truncates the file meanwhile.
TEST(ChangingDatabase, AScanOfAFileThatShrankSaysSo) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not on this machine";
  TestBbs bbs;
  bbs.configuration = "OUTFILE=C:\\LISTINGS\\FREE.TXT\r\n";
  bbs.database.records.clear();
  for (int i = 1; i <= 400; ++i) {
    bbs.database.records.push_back(
        freeFile(1, "F" + std::to_string(i) + ".ZIP", i, 34392, 1, "a file"));
  }
  bbs.write();
  const fs::path database = bbs.home() / "ALLFILES.DAT";
  const auto whole = fs::file_size(database);

  ProgramRun run = bbs.programRun();
  run.environment["ASAN_OPTIONS"] = "detect_leaks=0";
  run.arguments = {"-f",
                   "-qq",
                   "-o",
                   "/dev/null",
                   "-P",
                   database.string(),
                   "-e",
                   "trace=pread64",
                   "-e",
                   "inject=pread64:delay_enter=1s:when=2",
                   talvorenBinary()};
  run.binary = "/usr/bin/strace";
  std::thread bbsWrites([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fs::resize_file(database, whole / 2);
  });
  const ProgramResult result = runProgram(run);
  bbsWrites.join();
  if (result.err.find("strace:") != std::string::npos) {
    GTEST_SKIP() << "strace cannot trace here: " << result.err;
  }
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.err.find("changed size while it was read (from " + std::to_string(whole) +
                            " to " + std::to_string(whole / 2) + " bytes)"),
            std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace talvoren::e2e

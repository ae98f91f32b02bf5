#include "services/listing_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixture/fake_host.h"
#include "platform/cleanup.h"
#include "platform/host_files.h"
#include "services/errors.h"
#include "services/two_drives_test_support.h"

namespace talvoren {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Listings are written as unnamed files unless a test asks for named
// temporaries, as on a FAT drive.
class ListingFiles : public testing::TwoDrives {
 protected:
  ~ListingFiles() override { hostfs::allowUnnamedFiles(true); }
};

// The listing a failed run must leave exactly as it was.
const std::string kPrevious = "PREVIOUS LISTING\r\n\xC9\xCD\xBB\r\n\x1A";

// A process id that no process has any more.
int deadProcessId() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return static_cast<int>(child);
}

// A listing that a table names and that this user may be unable to make
// (only root gives a link to another user or makes a device): the case stays
// in its table and is skipped by name.
struct TargetCase {
  std::string name;
  int runError = 0;
  bool replacing = false;
  bool made = true;
  const char* needs = "";
};

// Once the cases that could be made have run: skips the test, naming each
// one that could not and why, when there are any.
void skipUnmade(const std::vector<TargetCase>& cases) {
  std::string unmade;
  for (const TargetCase& c : cases) {
    if (!c.made) unmade += (unmade.empty() ? "" : "; ") + c.name + " (" + c.needs + ")";
  }
  if (!unmade.empty()) GTEST_SKIP() << "cases that cannot be made here: " << unmade;
}

TEST_F(ListingFiles, ACommittedListingHoldsExactlyItsLines) {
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

// Once the run has no more listings to sync beside, the thread that synced
// the long ones ends, and a long listing completed after that is still
// synced and put in place whole. In a child process, so that no other test
// meets the thread ended.
TEST_F(ListingFiles, ALongListingAfterTheSyncThreadHasEndedIsStillWhole) {
  c_.write("LISTS/old.txt", "x");
  const std::string line(100, 'x');
  const int lines = static_cast<int>(ListingFile::kLongListingBytes / 100) + 10;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(30);  // a hang ends the child instead of the test
    auto first = ListingFile::create(drives_, "C:\\LISTS\\FIRST.TXT");
    for (int k = 0; k < lines; ++k) first->writeLine(line);
    first->commit();  // long: synced on the thread beside
    const int before = testing::threadsOfProcess();
    ListingFile::endSyncThread();
    if (!testing::threadsCameDownTo(before - 1)) _exit(1);
    auto second = ListingFile::create(drives_, "C:\\LISTS\\SECOND.TXT");
    for (int k = 0; k < lines; ++k) second->writeLine(line);
    second->commit();
    _exit(c_.read("LISTS/SECOND.TXT").size() == static_cast<std::size_t>(lines) * 102 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child hung or died";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: the sync thread did not end, 2: the listing is not whole";
}

// Part of a completed listing copied into others, between their own lines:
// on the same drive and on another, through unnamed and named temporaries;
// long enough to go to the disk in several runs.
TEST_F(ListingFiles, APartOfAListingIsCopiedIntoAnother) {
  fs::create_directories(c_.path() / "LISTS");
  for (const bool unnamed : {true, false}) {
    hostfs::allowUnnamedFiles(unnamed);
    auto source = ListingFile::create(drives_, "C:\\LISTS\\FIRST.TXT");
    source->writeLine("head");
    const std::int64_t start = source->position();
    std::string body;
    for (int i = 0; i < 70000; ++i) body += "line " + std::to_string(i) + "\r\n";
    source->write(body);
    const std::int64_t length = source->position() - start;
    source->writeLine("tail");
    source->complete();
    for (const char* name : {"C:\\LISTS\\SECOND.TXT", "D:\\SECOND.TXT"}) {
      auto copy = ListingFile::create(drives_, name);
      copy->writeLine("@CLS@");
      copy->copyFrom(*source, start, length);
      copy->writeLine("@PAUSE@");
      EXPECT_EQ(copy->position(), static_cast<std::int64_t>(7 + body.size() + 9));
      copy->commit();
    }
    // More than the source holds is refused, and the file is not written.
    auto beyond = ListingFile::create(drives_, "C:\\LISTS\\THIRD.TXT");
    EXPECT_EQ(runErrorOf([&] { beyond->copyFrom(*source, start, length + 7); }),
              kPathFileAccessError);
    source->install();
    source->release();
    EXPECT_EQ(c_.read("LISTS/FIRST.TXT"), "head\r\n" + body + "tail\r\n");
    EXPECT_EQ(c_.read("LISTS/SECOND.TXT"), "@CLS@\r\n" + body + "@PAUSE@\r\n");
    EXPECT_EQ(d_.read("SECOND.TXT"), "@CLS@\r\n" + body + "@PAUSE@\r\n");
  }
}

// A listing of many lines passes through the buffer whole and in order.
TEST_F(ListingFiles, ALongListingIsWrittenWhole) {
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

// Runs handed over together follow the lines written before them, in order
// and whole, more of them than the host takes in one call, empty ones among
// them.
TEST_F(ListingFiles, RunsWrittenTogetherFollowTheLinesBefore) {
  auto file = ListingFile::create(drives_, "C:\\FREE.TXT");
  file->writeLine("HEADER");
  std::vector<std::string> runs;
  std::string expected = "HEADER\r\n";
  for (int i = 0; i < 150; ++i) {
    runs.push_back(i % 7 == 0 ? std::string()
                              : std::string(static_cast<std::size_t>(i * 37),
                                            static_cast<char>('a' + i % 26)));
    expected += runs.back();
  }
  const std::vector<std::string_view> views(runs.begin(), runs.end());
  file->writeEach(views);
  file->writeLine("END");
  file->commit();
  EXPECT_EQ(c_.read("FREE.TXT"), expected + "END\r\n");
}

// The old listing is replaced in place, under its own name, keeping its
// permissions; a new one gets the name as written.
TEST_F(ListingFiles, ReplacingKeepsTheNameAndPermissionsOfTheOldListing) {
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
TEST_F(ListingFiles, AListingBehindALinkKeepsTheLink) {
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

TEST_F(ListingFiles, AnAbandonedListingLeavesThePreviousOne) {
  c_.write("LISTS/FREE.BBS", kPrevious);
  {
    hostfs::allowUnnamedFiles(false);
    auto file = ListingFile::create(drives_, "C:\\LISTS\\FREE.BBS");
    file->writeLine("HALF");
    // While it is written, a named temporary sits beside the listing, with
    // the process id in its name.
    const std::vector<std::string> names = namesIn("LISTS");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].rfind(".TALVOREN-" + std::to_string(getpid()) + "-", 0), 0u) << names[0];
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
TEST_F(ListingFiles, AnInterruptRemovesTheTemporary) {
  c_.write("LISTS/FREE.BBS", kPrevious);
  hostfs::allowUnnamedFiles(false);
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

TEST_F(ListingFiles, ListingsThatCannotBeCreated) {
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

// A listing without a write permission bit stays, whoever runs talvoren.
TEST_F(ListingFiles, ReadOnlyListingsAreRefused) {
  for (const auto mode : {fs::perms::owner_read, fs::perms(0444), fs::perms(0555)}) {
    c_.write("LISTS/FREE.BBS", kPrevious);
    fs::permissions(onC("LISTS/FREE.BBS"), mode);
    EXPECT_EQ(runErrorOf([&] { ListingFile::create(drives_, "C:\\LISTS\\FREE.BBS"); }),
              kPermissionDenied);
    EXPECT_EQ(c_.read("LISTS/FREE.BBS"), kPrevious);
    EXPECT_EQ(namesIn("LISTS").size(), 1u);
    fs::permissions(onC("LISTS/FREE.BBS"), fs::perms::owner_all);
  }
}

TEST_F(ListingFiles, RefusedListingDirectory) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes in every directory";
  c_.write("LOCKED/FREE.BBS", kPrevious);
  fs::permissions(onC("LOCKED"), fs::perms::owner_read | fs::perms::owner_exec);
  for (bool unnamed : {true, false}) {
    hostfs::allowUnnamedFiles(unnamed);
    EXPECT_EQ(runErrorOf([&] { ListingFile::create(drives_, "C:\\LOCKED\\FREE.BBS"); }),
              kPermissionDenied);
  }
  fs::permissions(onC("LOCKED"), fs::perms::owner_all);
  EXPECT_EQ(c_.read("LOCKED/FREE.BBS"), kPrevious);
  EXPECT_EQ(namesIn("LOCKED").size(), 1u);
}

// The exit status of `work` run in a child process whose files may grow to
// `limit` bytes, the way a full disk stops them (SIGXFSZ ignored); -1 when
// the child did not exit.
int exitStatusUnderFileSizeLimit(rlim_t limit, const std::function<int()>& work) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limits = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &limits);
    _exit(work());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A disk that fills up half-way: the child process writes under a file size
// limit; the parent finds the previous listing intact and no temporary.
// Both when lines are written one by one and when runs of bytes go together
// (the disk fills up in the middle of a run).
TEST_F(ListingFiles, ADiskThatFillsUpLeavesThePreviousListing) {
  for (const bool together : {false, true}) {
    SCOPED_TRACE(together ? "runs together" : "line by line");
    c_.write("LISTS/FREE.BBS", kPrevious);
    const int status = exitStatusUnderFileSizeLimit(100000, [&] {
      int result = 10;  // no run error
      try {
        auto file = ListingFile::create(drives_, "C:\\LISTS\\FREE.BBS");
        const std::string line = "A LINE OF THE LISTING THAT WILL NOT FIT";
        if (together) {
          const std::string run = line + "\r\n";
          const std::vector<std::string_view> runs(20000, run);
          file->writeEach(runs);
        } else {
          for (int i = 0; i < 20000; ++i) file->writeLine(line);
        }
        file->commit();
      } catch (const RunError& error) {
        result = error.number == kDiskFull ? 0 : 11;
      }
      return result;
    });
    EXPECT_EQ(status, 0) << "10: no run error, 11: not disk full";
    EXPECT_EQ(c_.read("LISTS/FREE.BBS"), kPrevious);
    EXPECT_EQ(namesIn("LISTS"), (std::vector<std::string>{"FREE.BBS"}));
  }
}

// The same when the last chunk only fails at the commit.
TEST_F(ListingFiles, ADiskThatFillsUpAtTheCommitLeavesThePreviousListing) {
  c_.write("LISTS/FREE.BBS", kPrevious);
  const int status = exitStatusUnderFileSizeLimit(10, [&] {
    int result = 10;
    try {
      auto file = ListingFile::create(drives_, "C:\\LISTS\\FREE.BBS");
      file->writeLine("MORE THAN TEN BYTES");
      result = 12;  // nothing written before the commit
      file->commit();
      result = 10;
    } catch (const RunError& error) {
      if (result == 12) result = error.number == kDiskFull ? 0 : 11;
    }
    return result;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(c_.read("LISTS/FREE.BBS"), kPrevious);
  EXPECT_EQ(namesIn("LISTS"), (std::vector<std::string>{"FREE.BBS"}));
}

// Only a regular file is ever replaced; whatever else stands under the
// listing's name, or a link of another user on the way, stays as it is and no
// file is left beside it.
TEST_F(ListingFiles, ListingsThatAreNoRegularFileAreRefused) {
  fs::create_directories(c_.path() / "LISTS");
  ASSERT_EQ(mkfifo(onC("LISTS/FIFO.TXT").c_str(), 0666), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = onC("LISTS/SOCKET.TXT");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(sock);
  // Links that belong to another user: one in place of the listing, one in
  // place of its directory; only root can give a link away.
  d_.write("secret", kPrevious);
  fs::create_directories(d_.path() / "dir");
  fs::create_symlink(d_.path() / "secret", c_.path() / "LISTS/LINK.TXT");
  fs::create_symlink(d_.path() / "dir", c_.path() / "UP");
  const bool othersLinks = geteuid() == 0 &&
                           lchown(onC("LISTS/LINK.TXT").c_str(), 65534, 65534) == 0 &&
                           lchown(onC("UP").c_str(), 65534, 65534) == 0;
  const bool device = mknod(onC("LISTS/NULL.TXT").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  const std::vector<TargetCase> cases = {
      {.name = "C:\\LISTS\\FIFO.TXT", .runError = kPermissionDenied},
      {.name = "C:\\LISTS\\SOCKET.TXT", .runError = kPermissionDenied},
      {.name = "C:\\LISTS\\NULL.TXT",
       .runError = kPermissionDenied,
       .made = device,
       .needs = "a character device needs root"},
      {.name = "C:\\LISTS\\LINK.TXT",
       .runError = kPermissionDenied,
       .made = othersLinks,
       .needs = "another user's link needs root"},
      {.name = "C:\\UP\\FREE.TXT",
       .runError = kPermissionDenied,
       .made = othersLinks,
       .needs = "another user's link needs root"},
  };
  const std::vector<std::string> before = namesIn("LISTS");
  for (bool unnamed : {true, false}) {
    hostfs::allowUnnamedFiles(unnamed);
    for (const TargetCase& c : cases) {
      if (!c.made) continue;
      EXPECT_EQ(runErrorOf([&] { ListingFile::create(drives_, c.name); }), c.runError) << c.name;
    }
  }
  EXPECT_EQ(namesIn("LISTS"), before);
  EXPECT_TRUE(fs::is_fifo(c_.path() / "LISTS/FIFO.TXT"));
  EXPECT_TRUE(fs::is_socket(c_.path() / "LISTS/SOCKET.TXT"));
  EXPECT_EQ(d_.read("secret"), kPrevious);
  EXPECT_TRUE(fs::is_empty(d_.path() / "dir"));
  skipUnmade(cases);
}

// A link of this user's own (or root's) leads the listing on, through a
// directory above it as through its own name.
TEST_F(ListingFiles, OwnLinksAreFollowed) {
  d_.write("web/free.txt", kPrevious);
  fs::create_symlink(d_.path() / "web", c_.path() / "WEB");
  fs::create_symlink("free.txt", d_.path() / "web/FREE.LNK");
  auto file = ListingFile::create(drives_, "C:\\WEB\\FREE.LNK");
  file->writeLine("NEW");
  file->commit();
  EXPECT_TRUE(fs::is_symlink(d_.path() / "web/FREE.LNK"));
  EXPECT_EQ(d_.read("web/free.txt"), "NEW\r\n");

  // A loop of links is a path that is not there.
  fs::create_symlink("LOOP.B", c_.path() / "LOOP.A");
  fs::create_symlink("LOOP.A", c_.path() / "LOOP.B");
  EXPECT_EQ(runErrorOf([&] { ListingFile::create(drives_, "C:\\LOOP.A"); }), kPathNotFound);
}

// Put in place, a listing can be put back: the old one returns under its
// name, a new one goes; released, the old one is gone for good. Neither
// leaves a file beside the listings, in either way of writing them.
TEST_F(ListingFiles, PutBackAndRelease) {
  for (bool unnamed : {true, false}) {
    hostfs::allowUnnamedFiles(unnamed);
    c_.write("LISTS/OLD.TXT", kPrevious);
    fs::permissions(onC("LISTS/OLD.TXT"), fs::perms(0640));
    auto old = ListingFile::create(drives_, "C:\\LISTS\\OLD.TXT");
    auto fresh = ListingFile::create(drives_, "C:\\LISTS\\NEW.TXT");
    for (auto* file : {old.get(), fresh.get()}) {
      file->writeLine("NEW");
      file->finish();
      file->install();
    }
    EXPECT_EQ(c_.read("LISTS/OLD.TXT"), "NEW\r\n");
    EXPECT_EQ(c_.read("LISTS/NEW.TXT"), "NEW\r\n");
    old->putBack();
    fresh->putBack();
    EXPECT_EQ(namesIn("LISTS"), std::vector<std::string>{"OLD.TXT"}) << unnamed;
    EXPECT_EQ(c_.read("LISTS/OLD.TXT"), kPrevious);
    EXPECT_EQ(fs::status(onC("LISTS/OLD.TXT")).permissions(), fs::perms(0640));

    auto again = ListingFile::create(drives_, "C:\\LISTS\\OLD.TXT");
    again->writeLine("AGAIN");
    again->finish();
    again->install();
    again->release();
    again.reset();  // released: nothing is put back
    EXPECT_EQ(namesIn("LISTS"), std::vector<std::string>{"OLD.TXT"}) << unnamed;
    EXPECT_EQ(c_.read("LISTS/OLD.TXT"), "AGAIN\r\n");
    EXPECT_EQ(fs::status(onC("LISTS/OLD.TXT")).permissions(), fs::perms(0640));
    fs::remove(onC("LISTS/OLD.TXT"));
  }
}

// The temporaries of runs killed before they could remove them go with the
// next listing written in their directory; those of a run still going, and
// files that only look alike, stay.
TEST_F(ListingFiles, DeadRunsTemporariesAreRemoved) {
  const std::string dead = ".TALVOREN-" + std::to_string(deadProcessId()) + "-AB12CD.TMP";
  const std::string live = ".TALVOREN-1-AB12CD.TMP";
  const std::vector<std::string> kept = {live, ".TALVOREN-ABCDEF.TMP", ".TALVOREN-12-AB.TMP",
                                         "TALVOREN-99999999-AB12CD.TMP"};
  c_.write("LISTS/" + dead, "dead run");
  for (const std::string& name : kept) c_.write("LISTS/" + name, "kept");
  auto file = ListingFile::create(drives_, "C:\\LISTS\\FREE.TXT");
  file->writeLine("NEW");
  file->commit();
  std::vector<std::string> expected = kept;
  expected.push_back("FREE.TXT");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(namesIn("LISTS"), expected);
}

// With the run's locks, each directory of its listings is cleared of dead
// runs' temporaries, however many of the listings stand in it.
TEST_F(ListingFiles, DeadRunsTemporariesGoFromEveryDirectoryOfTheRun) {
  const std::string dead = ".TALVOREN-" + std::to_string(deadProcessId()) + "-AB12CD.TMP";
  for (const char* directory : {"LISTS", "OTHER"})
    c_.write(std::string(directory) + "/" + dead, "dead run");
  ListingLocks locks;
  const std::vector<std::string> names = {"C:\\LISTS\\FREE.TXT", "C:\\LISTS\\FREE.BBS",
                                          "C:\\OTHER\\FREE.TXT"};
  ASSERT_EQ(locks.lock(drives_, names, 0, [](const std::string&) {}), "");
  std::vector<std::unique_ptr<ListingFile>> files;
  for (const std::string& name : names) {
    files.push_back(ListingFile::create(drives_, name, &locks));
    files.back()->writeLine("NEW");
  }
  for (auto& file : files) file->commit();
  EXPECT_EQ(namesIn("LISTS"), (std::vector<std::string>{"FREE.BBS", "FREE.TXT"}));
  EXPECT_EQ(namesIn("OTHER"), (std::vector<std::string>{"FREE.TXT"}));
}

// Every directory of a run's listings is locked, however its names are
// written and however many stand in it: another run finds each one held.
TEST_F(ListingFiles, EveryDirectoryOfTheRunIsLockedOnce) {
  fs::create_directories(c_.path() / "LISTS");
  fs::create_directories(c_.path() / "OTHER");
  ListingLocks locks;
  const std::vector<std::string> names = {"C:\\LISTS\\FREE.TXT", "c:\\lists\\free.bbs",
                                          "C:\\LISTS\\..\\OTHER\\FREE.TXT", "C:\\OTHER\\ALL.TXT"};
  ASSERT_EQ(locks.lock(drives_, names, 0, [](const std::string&) {}), "");
  for (const char* other : {"C:\\LISTS\\NEW.TXT", "C:\\OTHER\\NEW.TXT"}) {
    SCOPED_TRACE(other);
    ListingLocks second;
    int waited = 0;
    const std::string held =
        second.lock(drives_, {other}, 0, [&waited](const std::string&) { ++waited; });
    EXPECT_FALSE(held.empty());
    EXPECT_EQ(waited, 1);
  }
}

// examine() finds what create() would, by the same rules, and touches
// nothing: no temporary, no dead run's temporary removed, no file replaced.
TEST_F(ListingFiles, ExaminingATargetFindsWhatCreatingWouldAndChangesNothing) {
  c_.write("LISTS/FREE.BBS", kPrevious);
  c_.write("LISTS/READONLY.TXT", kPrevious);
  fs::permissions(onC("LISTS/READONLY.TXT"), fs::perms(0444));
  fs::create_directories(c_.path() / "LISTS/DIR.BBS");
  ASSERT_EQ(mkfifo(onC("LISTS/FIFO.TXT").c_str(), 0666), 0);
  const std::string dead = ".TALVOREN-" + std::to_string(deadProcessId()) + "-AB12CD.TMP";
  c_.write("LISTS/" + dead, "dead run");
  d_.write("secret", kPrevious);
  fs::create_symlink(d_.path() / "secret", c_.path() / "LISTS/LINK.TXT");
  fs::create_symlink(d_.path() / "secret", c_.path() / "LISTS/OWN.TXT");
  // Only root can give a link to another user.
  const bool othersLink =
      geteuid() == 0 && lchown(onC("LISTS/LINK.TXT").c_str(), 65534, 65534) == 0;
  const std::vector<TargetCase> cases = {
      {"C:\\LISTS\\NEW.TXT", 0, false},
      {"C:\\lists\\free.bbs", 0, true},
      {"C:\\NOPE\\FREE.BBS", kPathNotFound, false},
      {"C:\\LISTS\\FREE.BBS\\X.BBS", kPathNotFound, false},
      {"Q:\\LISTS\\FREE.BBS", kDeviceUnavailable, false},
      {"C:\\LISTS\\DIR.BBS", kPathFileAccessError, false},
      {"C:\\LISTS\\READONLY.TXT", kPermissionDenied, false},
      {"C:\\LISTS\\FIFO.TXT", kPermissionDenied, false},
      {"C:\\LISTS\\OWN.TXT", 0, true},  // this user's own link
      {.name = "C:\\LISTS\\LINK.TXT",
       .runError = kPermissionDenied,
       .made = othersLink,
       .needs = "another user's link needs root"},
  };
  std::vector<std::string> before = namesIn("LISTS");
  for (const TargetCase& c : cases) {
    if (!c.made) continue;
    ListingFile::Target target;
    EXPECT_EQ(runErrorOf([&] { target = ListingFile::examine(drives_, c.name); }), c.runError)
        << c.name;
    EXPECT_EQ(target.replacing, c.replacing) << c.name;
    EXPECT_EQ(namesIn("LISTS"), before) << c.name << ": examining changed the directory";
  }
  const ListingFile::Target found = ListingFile::examine(drives_, "C:\\LISTS\\FREE.BBS");
  EXPECT_EQ(found.hostPath, onC("LISTS/FREE.BBS"));
  auto fileAt = [](const std::string& path) {
    hostfs::FileInfo info;
    EXPECT_EQ(hostfs::statPath(path, info), 0) << path;
    return info;
  };
  EXPECT_TRUE(found.replaces(fileAt(onC("LISTS/FREE.BBS"))));
  EXPECT_FALSE(found.replaces(fileAt(onC("LISTS/READONLY.TXT"))));
  EXPECT_EQ(c_.read("LISTS/FREE.BBS"), kPrevious);

  // create() refuses the same targets with the same run errors.
  for (const TargetCase& c : cases) {
    if (c.runError == 0 || !c.made) continue;
    EXPECT_EQ(runErrorOf([&] { ListingFile::create(drives_, c.name); }), c.runError) << c.name;
  }
  EXPECT_EQ(d_.read("secret"), kPrevious);
  fs::permissions(onC("LISTS/READONLY.TXT"), fs::perms::owner_all);
  skipUnmade(cases);
}

// A directory this user cannot write in is found by examining too.
TEST_F(ListingFiles, ExaminingFindsADirectoryThatRefusesNewFiles) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes in every directory";
  c_.write("LOCKED/FREE.BBS", kPrevious);
  fs::permissions(onC("LOCKED"), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(runErrorOf([&] { ListingFile::examine(drives_, "C:\\LOCKED\\FREE.BBS"); }),
            runErrorOf([&] { ListingFile::create(drives_, "C:\\LOCKED\\FREE.BBS"); }));
  EXPECT_EQ(runErrorOf([&] { ListingFile::examine(drives_, "C:\\LOCKED\\NEW.BBS"); }),
            kPermissionDenied);
  fs::permissions(onC("LOCKED"), fs::perms::owner_all);
}

}  // namespace
}  // namespace talvoren

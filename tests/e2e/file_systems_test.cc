// The listings on the file systems a sysop's board really uses: an exFAT or
// FAT drive through FUSE, which can neither swap two names nor keep owners
// and modes, and Linux's own ext4. Two runs at once into one listing
// directory, and a run killed at each rename of its set, must never lose a
// listing or leave a set made of two runs' listings.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"

namespace talvoren::e2e {
namespace {

namespace fs = std::filesystem;

const char* const kToolPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The full path of a tool on the usual directories, or empty.
std::string toolPath(const std::string& name) {
  std::string directories = kToolPath;
  for (std::size_t at = 0; at <= directories.size();) {
    const std::size_t end = std::min(directories.find(':', at), directories.size());
    const fs::path candidate = fs::path(directories.substr(at, end - at)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = end + 1;
  }
  return {};
}

// Runs a helper tool (mkfs, losetup, a FUSE mounter) to its end.
ProgramResult runTool(const std::string& tool, std::vector<std::string> arguments) {
  ProgramRun run;
  run.binary = toolPath(tool);
  run.arguments = std::move(arguments);
  run.workingDirectory = "/";
  run.environment = {{"PATH", kToolPath}};
  run.input.clear();
  run.timeLimitSeconds = 30;
  return runProgram(run);
}

// The test process and its runs get a mount namespace of their own, once:
// an image mounted here is seen by nobody else and goes with the process,
// whatever becomes of the test. Empty when that worked, else why not.
std::string privateMounts() {
  static const std::string why = []() -> std::string {
    if (unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace: ") + strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("no private mounts: ") + strerror(errno);
    }
    return {};
  }();
  return why;
}

// A file-system image of its own, formatted and mounted through FUSE under
// a temporary directory; unmounted (and its loop device let go) at the end.
class MountedImage {
 public:
  enum class Kind { kExfat, kFat };

  // The mounted image, or nothing and the reason in `whyNot` when this
  // machine cannot mount one: no FUSE, no loop device or no tool.
  static std::unique_ptr<MountedImage> mount(Kind kind, std::string& whyNot) {
    const std::vector<std::string> tools =
        kind == Kind::kExfat ? std::vector<std::string>{"mkfs.exfat", "losetup", "mount.exfat-fuse"}
                             : std::vector<std::string>{"mkfs.vfat", "fusefat"};
    for (const std::string& tool : tools) {
      if (toolPath(tool).empty()) {
        whyNot = tool + " is not installed (scripts/setup installs it)";
        return nullptr;
      }
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      whyNot = "the kernel offers no FUSE (/dev/fuse)";
      return nullptr;
    }
    if (whyNot = privateMounts(); !whyNot.empty()) return nullptr;

    std::unique_ptr<MountedImage> image(new MountedImage());
    const std::string file = (image->place_.path() / "drive.img").string();
    {
      std::ofstream(file, std::ios::binary).close();
      fs::resize_file(file, 32 * 1024 * 1024);
    }
    fs::create_directories(image->root());
    const ProgramResult made =
        runTool(kind == Kind::kExfat ? "mkfs.exfat" : "mkfs.vfat", {"-n", "BBS", file});
    EXPECT_EQ(made.status, 0) << made.out << made.err;
    if (made.status != 0) return nullptr;
    std::string device = file;
    if (kind == Kind::kExfat) {
      // exFAT through FUSE takes a block device.
      const ProgramResult loop = runTool("losetup", {"--find", "--show", file});
      if (loop.status != 0 || loop.out.empty()) {
        whyNot = "no loop device: " + loop.err;
        return nullptr;
      }
      image->loopDevice_ = loop.out.substr(0, loop.out.find('\n'));
      device = image->loopDevice_;
    }
    const ProgramResult mounted =
        kind == Kind::kExfat ? runTool("mount.exfat-fuse", {device, image->root().string()})
                             : runTool("fusefat", {"-o", "rw+", device, image->root().string()});
    EXPECT_EQ(mounted.status, 0) << mounted.out << mounted.err;
    if (mounted.status != 0) return nullptr;
    image->mounted_ = true;
    return image;
  }

  ~MountedImage() {
    if (mounted_ && umount2(root().c_str(), 0) != 0) umount2(root().c_str(), MNT_DETACH);
    if (!loopDevice_.empty()) {
      // The FUSE daemon lets go of the device just after the unmount.
      for (int attempt = 0; attempt < 50; ++attempt) {
        if (runTool("losetup", {"-d", loopDevice_}).status == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }

  fs::path root() const { return place_.path() / "mnt"; }

 private:
  MountedImage() = default;
  talvoren::testing::TempDir place_;
  std::string loopDevice_;
  bool mounted_ = false;
};

// The listing set both boards write, on drive L:.
const std::vector<std::string> kSet = {"FREE.TXT", "FREE.BBS", "NEW.TXT"};

std::string setConfiguration() {
  return "OUTFILE=L:\\FREE.TXT\r\nOUTFILE=L:\\FREE.BBS /CLS /PAUSE\r\nOUTFILE=L:\\NEW.TXT /CLS\r\n";
}

// A board of its own on drive C: that writes kSet into `listings` as drive
// L:; `which` tells its listings apart from another board's.
struct Board {
  TestBbs bbs;
  fs::path listings;

  Board(const std::string& which, const fs::path& listingDirectory) : listings(listingDirectory) {
    bbs.makewild.bbsName = "Board " + which;
    bbs.database.records.clear();
    for (int i = 1; i <= 150; ++i) {
      bbs.database.records.push_back(freeFile(1 + i % 3, which + std::to_string(i) + ".ZIP",
                                              i * 1000, 34392, static_cast<std::uint16_t>(i),
                                              "File " + std::to_string(i) + " of board " + which));
    }
    bbs.configuration = setConfiguration();
    bbs.write();
  }

  ProgramRun programRun() const {
    ProgramRun run = bbs.programRun();
    run.environment["TALVOREN_DRIVE_L"] = listings.string();
    return run;
  }
};

// Every name in a directory with its bytes.
std::map<std::string, std::string> filesIn(const fs::path& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] = std::string((std::istreambuf_iterator<char>(in)), {});
  }
  return files;
}

void putFiles(const fs::path& directory, const std::map<std::string, std::string>& files) {
  for (const auto& entry : fs::directory_iterator(directory)) fs::remove_all(entry.path());
  for (const auto& [name, bytes] : files) {
    std::ofstream(directory / name, std::ios::binary) << bytes;
  }
}

// A set of listings by the name of whose it is ("A", "old").
using LabelledSets = std::vector<std::pair<std::string, std::map<std::string, std::string>>>;

// Every name of a listing directory with whose listing its bytes are, such
// as "FREE.TXT=A FREE.TXT" or ".TALVOREN-...-FREE.BBS.OLD=old FREE.BBS", in
// one line.
std::string describe(const std::map<std::string, std::string>& files, const LabelledSets& sets) {
  std::string text;
  for (const auto& [name, bytes] : files) {
    std::string whose = "unknown bytes";
    for (const auto& [label, set] : sets) {
      for (const auto& [listing, expected] : set) {
        if (bytes == expected) whose = label + " " + listing;
      }
    }
    text += name + "=" + whose + ", ";
  }
  return text;
}

// A run started without waiting for it; standard output and error go to
// files, standard input holds one carriage return.
class StartedRun {
 public:
  StartedRun(const ProgramRun& spec, const fs::path& scratch, const std::string& tag)
      : out_(scratch / (tag + ".out")), err_(scratch / (tag + ".err")) {
    const fs::path in = scratch / (tag + ".in");
    std::ofstream(in, std::ios::binary) << "\r";
    std::vector<std::string> args{spec.binary};
    args.insert(args.end(), spec.arguments.begin(), spec.arguments.end());
    std::vector<std::string> env;
    for (const auto& [key, value] : spec.environment) env.push_back(key + "=" + value);
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> argv, envp;
      for (std::string& a : args) argv.push_back(a.data());
      for (std::string& e : env) envp.push_back(e.data());
      argv.push_back(nullptr);
      envp.push_back(nullptr);
      const int input = open(in.c_str(), O_RDONLY);
      const int output = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int error = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (input < 0 || output < 0 || error < 0) _exit(120);
      dup2(input, 0);
      dup2(output, 1);
      dup2(error, 2);
      if (chdir(spec.workingDirectory.c_str()) != 0) _exit(121);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }

  // Waits for the end, killing the run after `limitSeconds`.
  ProgramResult finish(int limitSeconds) {
    ProgramResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    int wstatus = 0;
    while (waitpid(pid_, &wstatus, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &wstatus, 0);
        result.timedOut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.status = 128 + WTERMSIG(wstatus);
    auto slurp = [](const fs::path& path) {
      std::ifstream in(path, std::ios::binary);
      return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    result.out = slurp(out_);
    result.err = slurp(err_);
    return result;
  }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
};

// Rounds of two boards' runs started at the same moment into one listing
// directory: each run ends with 0 and the set is whole, nothing beside it,
// every listing of it one board's.
void twoRunsAtOnce(const fs::path& listings, int rounds) {
  const Board a("A", listings), b("B", listings);
  talvoren::testing::TempDir scratch;
  LabelledSets sets;
  for (const Board* board : {&a, &b}) {
    const ProgramResult alone = runProgram(board->programRun());
    ASSERT_EQ(alone.status, 0) << alone.out << alone.err;
    sets.emplace_back(board == &a ? "A" : "B", filesIn(listings));
    ASSERT_EQ(sets.back().second.size(), kSet.size());
  }
  const std::string wholeA = describe(sets[0].second, sets);
  const std::string wholeB = describe(sets[1].second, sets);
  ASSERT_NE(wholeA, wholeB);

  int wins[2] = {0, 0};
  for (int round = 1; round <= rounds; ++round) {
    // Alternately first, so that neither board always starts ahead.
    const Board& first = round % 2 ? a : b;
    const Board& second = round % 2 ? b : a;
    StartedRun one(first.programRun(), scratch.path(), "one");
    // The second starts a little later from round to round, so that the
    // moments the two sets go in place meet in some rounds.
    std::this_thread::sleep_for(std::chrono::microseconds(round % 20 * 100));
    StartedRun two(second.programRun(), scratch.path(), "two");
    const ProgramResult results[2] = {one.finish(90), two.finish(90)};
    for (const ProgramResult& result : results) {
      EXPECT_FALSE(result.timedOut) << "round " << round;
      EXPECT_EQ(result.status, 0) << "round " << round << "\n" << result.out << result.err;
    }
    const std::string made = describe(filesIn(listings), sets);
    EXPECT_TRUE(made == wholeA || made == wholeB) << "round " << round << ": " << made;
    if (::testing::Test::HasFailure()) return;
    ++wins[made == wholeA ? 0 : 1];
  }
  // Which run ends last is up to the scheduler.
  std::cout << "[ sets     ] board A's " << wins[0] << ", board B's " << wins[1] << " of " << rounds
            << " rounds\n";
}

// Runs `test` with a LISTINGS directory on a fresh image of `kind`, or skips
// the test where this machine cannot mount one.
void onImage(MountedImage::Kind kind, const std::function<void(const fs::path&)>& test) {
  std::string whyNot;
  const std::unique_ptr<MountedImage> image = MountedImage::mount(kind, whyNot);
  if (!image) {
    if (!::testing::Test::HasFailure()) GTEST_SKIP() << whyNot;
    return;
  }
  fs::create_directories(image->root() / "LISTINGS");
  test(image->root() / "LISTINGS");
}

TEST(FileSystems, ExfatTwoRunsAtOnce) {
  onImage(MountedImage::Kind::kExfat,
          [](const fs::path& listings) { twoRunsAtOnce(listings, 100); });
}

TEST(FileSystems, Ext4TwoRunsAtOnce) {
  talvoren::testing::TempDir listings;
  twoRunsAtOnce(listings.path(), 200);
}

// A run under strace that is killed on entering the `when`-th call of
// `syscall`, before the call is made.
ProgramRun killedAt(ProgramRun run, const std::string& syscall, int when) {
  // A sanitized build's leak check cannot run under a tracer.
  run.environment["ASAN_OPTIONS"] = "detect_leaks=0";
  run.arguments.insert(
      run.arguments.begin(),
      {"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + syscall, "-e",
       "inject=" + syscall + ":signal=KILL:when=" + std::to_string(when), run.binary});
  run.binary = toolPath("strace");
  return run;
}

// How many times a whole run makes `syscall`.
int callsOf(ProgramRun run, const std::string& syscall, const fs::path& trace) {
  run.environment["ASAN_OPTIONS"] = "detect_leaks=0";
  run.arguments.insert(run.arguments.begin(),
                       {"-f", "-qq", "-o", trace.string(), "-e", "trace=" + syscall, run.binary});
  run.binary = toolPath("strace");
  const ProgramResult result = runProgram(run);
  EXPECT_EQ(result.status, 0) << syscall << "\n" << result.out << result.err;
  std::ifstream in(trace);
  int calls = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(" " + syscall + "(") != std::string::npos) ++calls;
  }
  return calls;
}

// A run killed outright on entering each rename of its set (and each removal
// of an old listing set aside, the moments after the last rename), then a
// run that fails after it began writing: that run puts the killed run's old
// listings back first, so every listing holds its old bytes or, killed once
// the whole set stood, every one the new; no old listing is lost and
// nothing is left beside the set.
void killedAtEachRename(const fs::path& listings) {
  if (toolPath("strace").empty())
    GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  const Board board("A", listings);
  talvoren::testing::TempDir scratch;
  std::map<std::string, std::string> old;
  for (const std::string& name : kSet) old[name] = "yesterday's " + name + "\r\n";
  putFiles(listings, old);
  ASSERT_EQ(runProgram(board.programRun()).status, 0);
  const LabelledSets sets = {{"old", old}, {"new", filesIn(listings)}};
  const std::string allOld = describe(old, sets);
  const std::string allNew = describe(sets[1].second, sets);

  // The failing run: its last listing's directory does not exist.
  TestBbs failing;
  failing.configuration = setConfiguration() + "OUTFILE=C:\\NOWHERE\\FREE.TXT\r\n";
  failing.write();
  ProgramRun failingRun = failing.programRun();
  failingRun.environment["TALVOREN_DRIVE_L"] = listings.string();

  // Every second name given to an old listing, every rename, whichever call
  // the C library makes of it, and every removal, by its number among the
  // calls of its kind.
  std::vector<std::pair<std::string, int>> kills;
  for (const char* syscall : {"linkat", "rename", "renameat", "renameat2", "unlinkat"}) {
    putFiles(listings, old);
    const int calls = callsOf(board.programRun(), syscall, scratch.path() / "trace");
    for (int n = 1; n <= calls; ++n) kills.emplace_back(syscall, n);
  }
  ASSERT_GE(kills.size(), 2 * kSet.size()) << "fewer renames and removals than a set needs";

  int asideLeft = 0;  // kills that left an old listing aside
  for (const auto& [syscall, when] : kills) {
    putFiles(listings, old);
    const ProgramResult killed = runProgram(killedAt(board.programRun(), syscall, when));
    ASSERT_EQ(killed.status, 128 + SIGKILL) << syscall << " " << when << "\n" << killed.err;
    const std::string left = describe(filesIn(listings), sets);
    if (left.find(".OLD=old ") != std::string::npos) ++asideLeft;
    const ProgramResult after = runProgram(failingRun);
    EXPECT_EQ(after.status, 1) << after.out << after.err;
    EXPECT_EQ(after.row(20), framedRow("ERROR preparing: C:\\NOWHERE\\FREE.TXT")) << after.out;
    const std::string now = describe(filesIn(listings), sets);
    // Before the last rename the set had not stood whole: the old set.
    const bool beforeTheWholeSet = syscall != "unlinkat";
    EXPECT_TRUE(now == allOld || (!beforeTheWholeSet && now == allNew))
        << "killed on entering " << syscall << " call " << when << ", which left\n  " << left
        << "\nthen the failing run left\n  " << now;
  }
  EXPECT_GT(asideLeft, 0) << "no kill fell while an old listing stood aside";
}

TEST(FileSystems, ExfatRunKilledAtEachRename) {
  onImage(MountedImage::Kind::kExfat, killedAtEachRename);
}

// On the host's own file system an old listing keeps a second name while
// its successor replaces it in one step.
TEST(FileSystems, Ext4RunKilledAtEachRename) {
  talvoren::testing::TempDir listings;
  killedAtEachRename(listings.path());
}

// FAT through FUSE keeps no owners or modes and swaps no names: a run makes
// its listings, and a second replaces them, each the same bytes as on ext4.
void fatTakesTheListings(const fs::path& listings) {
  talvoren::testing::TempDir ext4;
  ASSERT_EQ(runProgram(Board("A", ext4.path()).programRun()).status, 0);
  const std::map<std::string, std::string> expected = filesIn(ext4.path());
  const Board board("A", listings);
  for (const char* pass : {"new listings", "replacing them"}) {
    const ProgramResult result = runProgram(board.programRun());
    EXPECT_EQ(result.status, 0) << pass << "\n" << result.out << result.err;
    EXPECT_EQ(result.err, "") << pass;
    EXPECT_EQ(result.row(23), framedRow("Output files are complete.")) << pass << "\n"
                                                                       << result.out;
    const LabelledSets sets = {{"ext4's", expected}};
    EXPECT_EQ(describe(filesIn(listings), sets), describe(expected, sets)) << pass;
  }
}

TEST(FileSystems, FatTakesTheListings) { onImage(MountedImage::Kind::kFat, fatTakesTheListings); }

}  // namespace
}  // namespace talvoren::e2e

// `talvoren --view` tried as a sysop tries it: the built program in a real
// terminal (tmux), the sample board's display file on the screen in colours
// with its box characters, a key for its @PAUSE@, the shell's terminal modes
// as they were afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "e2e/e2e_support.h"
#include "fixture/fake_host.h"

namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs a shell command; its standard output, and its exit status in `status`.
std::string runCommand(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int result = pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

bool haveTmux() {
  int status = 0;
  runCommand("command -v tmux >/dev/null 2>&1", &status);
  return status == 0;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The last row that holds anything.
std::string lastRow(const std::string& screen) {
  std::size_t end = screen.find_last_not_of(" \n");
  if (end == std::string::npos) return "";
  const std::size_t start = screen.rfind('\n', end);
  return screen.substr(start == std::string::npos ? 0 : start + 1,
                       end + 1 - (start == std::string::npos ? 0 : start + 1));
}

// A tmux server of its own, with one 80x25 window running a plain bash.
class TmuxScreen {
 public:
  TmuxScreen(const fs::path& directory, const std::string& environment)
      : tmux_("tmux -L talvoren-view-" + std::to_string(getpid()) + " -f /dev/null") {
    const std::string shell = "env -i PATH=/usr/bin:/bin HOME=" + quoted(directory.string()) +
                              " TERM=xterm-256color " + environment +
                              " PS1='view$ ' bash --norc --noprofile -i";
    int status = 0;
    runCommand(tmux_ + " new-session -d -x 80 -y 25 -s view -c " + quoted(directory.string()) +
                   " " + quoted(shell),
               &status);
    started_ = status == 0;
  }
  ~TmuxScreen() { runCommand(tmux_ + " kill-server >/dev/null 2>&1"); }
  TmuxScreen(const TmuxScreen&) = delete;
  TmuxScreen& operator=(const TmuxScreen&) = delete;

  bool started() const { return started_; }
  void type(const std::string& text) {
    runCommand(tmux_ + " send-keys -t view -l " + quoted(text));
    runCommand(tmux_ + " send-keys -t view Enter");
  }
  void key(const std::string& name) { runCommand(tmux_ + " send-keys -t view " + name); }
  // The visible rows; with `colours` the SGR sequences of the cells too;
  // with `history` the rows scrolled away as well.
  std::string capture(bool colours, bool history = false) {
    return runCommand(tmux_ + " capture-pane -t view -p" + (colours ? " -e" : "") +
                      (history ? " -S -" : ""));
  }
  // Looks at the screen until `seen` holds (for at most about ten seconds).
  bool waitFor(const std::function<bool(const std::string&)>& seen, bool colours = false) {
    for (int look = 0; look < 200; ++look) {
      if (seen(capture(colours))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The shell's line editing and echo as stty gives them once the prompt is
  // back ("icanon,echo" when both are on; "-icanon" for one that is off),
  // or "(no answer)".
  std::string shellModes() {
    type(
        "echo \"modes=$(stty -a | tr ' ;' '\\n\\n' | grep -xE -- '-?(icanon|echo)' | paste "
        "-sd, -)\"");
    const auto answered = [](const std::string& s) {
      return s.find("modes=") != std::string::npos && lastRow(s) == "view$";
    };
    if (!waitFor(answered)) return "(no answer)";
    const std::string shown = capture(false);
    const std::size_t at = shown.rfind("\nmodes=") + 7;
    return shown.substr(at, shown.find('\n', at) - at);
  }

 private:
  std::string tmux_;
  bool started_ = false;
};

// The sample board with its listings, made as scripts/sample makes it; the
// display file's name relative to `root`.
std::string makeListing(const fs::path& root) {
  const fs::path source = fs::path(TALVOREN_SOURCE_DIR) / "sample";
  fs::create_directories(root / "WILDCAT");
  fs::create_directories(root / "LISTINGS");
  int status = 0;
  runCommand(quoted(MKSAMPLE_BINARY) + " " + quoted((source / "sample-bbs.txt").string()) + " " +
                 quoted((root / "WILDCAT").string()) + " 'C:\\WILDCAT\\' >/dev/null",
             &status);
  EXPECT_EQ(status, 0) << "mksample";
  fs::copy_file(source / "TALVOREN.CFG", root / "WILDCAT" / "TALVOREN.CFG");
  fs::copy_file(source / "TALVOREN.RIP", root / "WILDCAT" / "TALVOREN.RIP");
  runCommand("cd " + quoted((root / "WILDCAT").string()) + " && TALVOREN_DRIVE_C=" +
                 quoted(root.string()) + " " + quoted(TALVOREN_BINARY) + " </dev/null >/dev/null",
             &status);
  EXPECT_EQ(status, 0) << "talvoren on the sample board";
  return "LISTINGS/FREEFILE.BBS";
}

TEST(ViewInATerminal, TheSampleListingInColoursWaitsForAKeyAndGivesTheTerminalBack) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not on this machine";
  ASSERT_TRUE(contains(runCommand(quoted(TALVOREN_BINARY) + " --help"), "--view"))
      << "talvoren --help no longer names --view";
  talvoren::testing::TempDir board;
  const std::string listing = makeListing(board.path());
  ASSERT_TRUE(fs::exists(board.path() / listing));

  TmuxScreen screen(board.path(), "TALVOREN_DRIVE_C=" + quoted(board.path().string()));
  ASSERT_TRUE(screen.started());
  ASSERT_TRUE(screen.waitFor([](const std::string& s) { return contains(s, "view$"); }));
  screen.type(std::string(TALVOREN_BINARY) + " --view " + listing + "; echo \"status=$?\"");

  // Screenful after screenful (a blank for the next), up to the @PAUSE@ at
  // the end of the listing: a dimmed prompt on the last row, the program
  // still waiting.
  // A screen seen before the last key is not taken for the next one.
  std::string seen;
  for (int screenful = 0;; ++screenful) {
    ASSERT_LT(screenful, 20) << screen.capture(false);
    ASSERT_TRUE(screen.waitFor(
        [&](const std::string& s) {
          return s != seen &&
                 (lastRow(s).ends_with("[press a key]") || lastRow(s).ends_with("q to stop]"));
        },
        false))
        << screen.capture(false);
    seen = screen.capture(false);
    if (lastRow(seen).ends_with("[press a key]")) break;
    screen.key("Space");
  }
  const std::string coloured = screen.capture(true);
  EXPECT_TRUE(contains(lastRow(coloured), "\x1b[2m")) << lastRow(coloured);
  EXPECT_FALSE(contains(screen.capture(false), "status=0"));

  // The whole listing, the rows scrolled away included: the box and the
  // rules as Unicode, the colour codes turned into colours, none left as text.
  const std::string plain = screen.capture(false, true);
  const std::string all = screen.capture(true, true);
  EXPECT_TRUE(contains(plain, "║ Lakeside Harbour BBS ║")) << plain;
  EXPECT_TRUE(contains(plain, "╔══════")) << plain;
  EXPECT_TRUE(contains(plain, "Listing of Free Files")) << plain;
  EXPECT_TRUE(contains(plain, "ARJ241A.EXE")) << plain;
  EXPECT_FALSE(contains(plain, "@0E@")) << plain;
  EXPECT_FALSE(contains(plain, "@CLS@")) << plain;
  EXPECT_FALSE(contains(plain, "@PAUSE@")) << plain;
  EXPECT_TRUE(contains(all, "\x1b[97m\x1b[44m╔")) << "the box in bright white on blue";
  EXPECT_TRUE(contains(all, "\x1b[93mListing of Free Files")) << "the title in yellow";
  EXPECT_TRUE(contains(all, "\x1b[93mARJ241A.EXE")) << "the file name in yellow";

  // A key ends the pause: the prompt goes, the program ends with status 0
  // and the shell is back.
  screen.key("x");
  ASSERT_TRUE(screen.waitFor([](const std::string& s) {
    return contains(s, "status=0") && lastRow(s) == "view$";
  })) << screen.capture(false);
  EXPECT_FALSE(contains(screen.capture(false), "[press a key]"));

  // The terminal's modes are the shell's again: line editing and echo on.
  EXPECT_EQ(screen.shellModes(), "icanon,echo") << screen.capture(false);
}

// The same program in a pipe: plain text a test or a script can read, the
// files under their names, a missing one named with its reason.
TEST(ViewInAPipe, PlainTextUnderEachNameAndAMissingFileFails) {
  ASSERT_TRUE(contains(runCommand(quoted(TALVOREN_BINARY) + " --help"), "--view"))
      << "talvoren --help no longer names --view";
  talvoren::testing::TempDir board;
  const std::string listing = makeListing(board.path());
  ASSERT_TRUE(fs::exists(board.path() / listing));

  talvoren::e2e::ProgramRun run;
  run.arguments = {"--view", listing, "LISTINGS/NOPE.BBS"};
  run.workingDirectory = board.path();
  run.environment = {{"PATH", "/usr/bin:/bin"}, {"TALVOREN_DRIVE_C", board.path().string()}};
  const talvoren::e2e::ProgramResult result = talvoren::e2e::runProgram(run);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "talvoren: cannot read LISTINGS/NOPE.BBS: not found\n");
  EXPECT_TRUE(result.out.starts_with("==> " + listing + " <==\n\n")) << result.out;
  EXPECT_TRUE(contains(result.out, "║ Lakeside Harbour BBS ║\n")) << result.out;
  EXPECT_FALSE(contains(result.out, "\x1b")) << result.out;
  EXPECT_FALSE(contains(result.out, "@0E@")) << result.out;
  EXPECT_FALSE(contains(result.out, "@CLS@")) << result.out;
  EXPECT_FALSE(contains(result.out, "[press a key]")) << result.out;
  EXPECT_FALSE(fs::exists(board.path() / "LISTINGS" / "NOPE.BBS"));
}

// A listing longer than the screen: a screenful, the prompt, a key, the
// next screenful; "q" ends the view and the shell gets its terminal back.
TEST(ViewInATerminal, ALongListingPagesAndQEndsIt) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not on this machine";
  talvoren::testing::TempDir board;
  std::string lines;
  for (int i = 1; i <= 100; ++i) lines += "file " + std::to_string(i) + "\r\n";
  board.write("LONG.TXT", lines);

  TmuxScreen screen(board.path(), "TALVOREN_DRIVE_C=" + quoted(board.path().string()));
  ASSERT_TRUE(screen.started());
  ASSERT_TRUE(screen.waitFor([](const std::string& s) { return contains(s, "view$"); }));
  screen.type("clear; " + std::string(TALVOREN_BINARY) + " --view LONG.TXT; echo \"status=$?\"");

  const auto prompted = [](const std::string& s) { return lastRow(s).ends_with("q to stop]"); };
  ASSERT_TRUE(screen.waitFor(prompted)) << screen.capture(false);
  std::string shown = screen.capture(false);
  EXPECT_TRUE(shown.starts_with("file 1\nfile 2\n")) << shown;
  EXPECT_TRUE(contains(shown, "\nfile 24\n")) << shown;
  EXPECT_FALSE(contains(shown, "file 25\n")) << shown;
  EXPECT_TRUE(contains(lastRow(screen.capture(true)), "\x1b[2m")) << "the prompt is dimmed";

  screen.key("Space");
  ASSERT_TRUE(screen.waitFor([&](const std::string& s) {
    return prompted(s) && contains(s, "file 48\n");
  })) << screen.capture(false);
  shown = screen.capture(false);
  EXPECT_TRUE(shown.starts_with("file 25\n")) << shown;
  EXPECT_FALSE(contains(shown, "file 49\n")) << shown;
  EXPECT_FALSE(contains(shown, "status=")) << shown;

  screen.key("q");
  ASSERT_TRUE(screen.waitFor([](const std::string& s) {
    return contains(s, "status=0") && lastRow(s) == "view$";
  })) << screen.capture(false);
  EXPECT_FALSE(contains(screen.capture(false), "file 49\n"));
  EXPECT_FALSE(contains(screen.capture(false), "q to stop]"));
  EXPECT_EQ(screen.shellModes(), "icanon,echo") << screen.capture(false);
}

// A file of a gigabyte (sparse: a listing's lines, then zero bytes, which
// show as blanks) goes through a pipe in bounded memory.
// Starts talvoren with `option` and `file`, its standard output the write
// end of the pipe `out` (closed here once the program has it), its input
// and standard error /dev/null; the process, or -1.
pid_t startIntoPipe(const char* option, const fs::path& file, const int out[2]) {
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
    execl(TALVOREN_BINARY, TALVOREN_BINARY, option, file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  return pid;
}

// A listing shown into a pipe, or its page written there, widens the pipe
// so that talvoren and the program reading it wait for each other less
// often; what comes through is the same.
TEST(ViewInAPipe, TheListingAndItsPageWidenThePipe) {
  talvoren::testing::TempDir board;
  board.write("FREE.BBS", "first line\r\n@0E@second\r\n");
  const fs::path listing = board.path() / "FREE.BBS";
  long most = 1 << 20;
  if (std::ifstream limit("/proc/sys/fs/pipe-max-size"); limit >> most) {
    most = std::min(most, 1L << 20);
  }
  for (const char* option : {"--view", "--html"}) {
    SCOPED_TRACE(option);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const int before = fcntl(out[0], F_GETPIPE_SZ);
    const pid_t pid = startIntoPipe(option, listing, out);
    ASSERT_GE(pid, 0);
    std::string shown;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      shown.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(fcntl(out[0], F_GETPIPE_SZ), std::max<long>(before, most));
    close(out[0]);
    if (std::string(option) == "--view") {
      EXPECT_EQ(shown, "first line\nsecond\n");
    } else {
      EXPECT_NE(shown.find("<span class=\"b0 f14\">second</span>"), std::string::npos) << shown;
    }
  }
}

TEST(ViewInAPipe, AGigabyteFileInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own bookkeeping would be measured too; the release
  // build measures the viewer.
  GTEST_SKIP() << "measured in the build without sanitizers";
#endif
  talvoren::testing::TempDir board;
  board.write("BIG.TXT", "first line\r\n@0E@second\r\n");
  const fs::path big = board.path() / "BIG.TXT";
  constexpr std::uintmax_t kSize = std::uintmax_t{1} << 30;
  fs::resize_file(big, kSize);

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = startIntoPipe("--view", big, out);
  ASSERT_GE(pid, 0);
  std::string start;
  std::uintmax_t total = 0;
  char buffer[1 << 16];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (start.size() < 64) start.append(buffer, static_cast<std::size_t>(n));
    total += static_cast<std::uintmax_t>(n);
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(start.starts_with("first line\nsecond\n    ")) << start;
  // Each byte after the two lines is one blank, and the last line its "\n".
  EXPECT_EQ(total, kSize - 2 - 4 + 1);
  EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "kilobytes at most";
}

}  // namespace

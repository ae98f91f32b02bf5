#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture/fake_platform.h"
#include "platform/cleanup.h"
#include "platform/host_files.h"
#include "platform/posix_host.h"

namespace talvoren {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (read >= 0) close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
};

// A pseudo-terminal: the slave side is the program's terminal, the master
// side what the terminal window receives.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  // What has arrived on the master side so far.
  std::string received() const {
    std::string bytes;
    char buffer[4096];
    pollfd ready{master, POLLIN, 0};
    while (poll(&ready, 1, 50) > 0 && (ready.revents & POLLIN) != 0) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }
  tcflag_t localModes() const {
    termios modes{};
    tcgetattr(slave, &modes);
    return modes.c_lflag;
  }
};

TEST(PosixKeyboard, PipeBytesAreKeysAndItsEndIsNone) {
  Pipe input;
  ASSERT_GE(input.read, 0);
  PosixKeyboard keyboard(input.read);
  EXPECT_EQ(keyboard.takeKey(), std::nullopt);  // nothing written yet: no waiting
  ASSERT_EQ(::write(input.write, "a\n", 2), 2);
  EXPECT_EQ(keyboard.takeKey(), 'a');
  EXPECT_EQ(keyboard.takeKey(), '\n');
  EXPECT_EQ(keyboard.takeKey(), std::nullopt);
  input.closeWrite();
  EXPECT_EQ(keyboard.takeKey(), std::nullopt);
  EXPECT_EQ(keyboard.takeKey(), std::nullopt);
}

// The end of the input is seen without taking a key: a key read on the way
// is still there for takeKey, in its order.
TEST(PosixKeyboard, EndOfInputIsSeenWithoutTakingAKey) {
  struct Case {
    const char* name;
    std::string written;  // before the look
    bool writerClosed;
    bool endedFirst;  // endOfInput's answer before any key is taken
  };
  const Case cases[] = {
      {"an open pipe with nothing in it", "", false, false},
      {"a pipe whose writer has gone", "", true, true},
      {"a key, then the writer gone", "k", true, false},
      {"two keys, the writer still there", "ab", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe input;
    ASSERT_GE(input.read, 0);
    if (!c.written.empty()) {
      ASSERT_EQ(::write(input.write, c.written.data(), c.written.size()),
                static_cast<ssize_t>(c.written.size()));
    }
    if (c.writerClosed) input.closeWrite();
    PosixKeyboard keyboard(input.read);
    EXPECT_EQ(keyboard.endOfInput(), c.endedFirst);
    EXPECT_EQ(keyboard.endOfInput(), c.endedFirst);  // looking twice takes nothing
    std::string taken;
    while (const std::optional<int> key = keyboard.takeKey()) taken += static_cast<char>(*key);
    EXPECT_EQ(taken, c.written);
    EXPECT_EQ(keyboard.endOfInput(), c.writerClosed);
    EXPECT_EQ(keyboard.ended(), c.writerClosed);
  }
}

TEST(PosixKeyboard, DevNullHasEndedAtTheFirstLook) {
  const int null = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(null, 0);
  PosixKeyboard keyboard(null);
  EXPECT_TRUE(keyboard.endOfInput());
  EXPECT_EQ(keyboard.takeKey(), std::nullopt);
  close(null);
}

// Sleeps are counted, not slept.
class CountingClock : public Clock {
 public:
  std::vector<int> slept;
  std::int32_t hundredthsSinceMidnight() override { return 0; }
  void sleepMilliseconds(int milliseconds) override { slept.push_back(milliseconds); }
  CivilDate localDate() override { return {}; }
};

// Without a terminal nothing can sound a tone, and the run does not wait for
// it; a terminal gets its bell and the tone's length.
TEST(PosixTone, PausesOnlyWhereATerminalSoundsIt) {
  Pipe output;
  ASSERT_GE(output.write, 0);
  PosixTerminal pipe(output.write);
  CountingClock clock;
  PosixTone silent(pipe, clock);
  silent.sound(660, 2);
  silent.sound(550, 2);
  EXPECT_TRUE(clock.slept.empty());
  output.closeWrite();
  char byte = 0;
  EXPECT_EQ(::read(output.read, &byte, 1), 0) << "something was written to the pipe";

  Pty pty;
  if (pty.slave < 0) GTEST_SKIP() << "no pseudo-terminal on this machine";
  PosixTerminal terminal(pty.slave);
  PosixTone tone(terminal, clock);
  tone.sound(660, 2);
  tone.sound(550, 2);
  EXPECT_EQ(clock.slept, (std::vector<int>{109, 109}));
  EXPECT_EQ(pty.received(), "\a\a");
}

TEST(PosixTerminal, PipeIsNoTerminalAndGetsEveryByte) {
  Pipe output;
  ASSERT_GE(output.write, 0);
  PosixTerminal terminal(output.write);
  EXPECT_FALSE(terminal.isTty());
  EXPECT_EQ(terminal.height(), 0);
  EXPECT_EQ(terminal.width(), 0);
  EXPECT_FALSE(terminal.colourWanted());

  // More than a pipe holds at once: the writes go on until all is taken.
  std::string big(300000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  std::string got;
  std::thread reader([&] {
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(output.read, buffer, sizeof buffer)) > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
    }
  });
  terminal.write(big);
  output.closeWrite();
  reader.join();
  EXPECT_EQ(got, big);
}

// SIGPIPE's disposition while a test holds it, put back when the test ends.
class SigpipeCounter {
 public:
  SigpipeCounter() {
    struct sigaction count {};
    count.sa_handler = [](int) { raised = raised + 1; };
    sigemptyset(&count.sa_mask);
    raised = 0;
    sigaction(SIGPIPE, &count, &before_);
  }
  ~SigpipeCounter() { sigaction(SIGPIPE, &before_, nullptr); }
  SigpipeCounter(const SigpipeCounter&) = delete;
  SigpipeCounter& operator=(const SigpipeCounter&) = delete;
  static inline volatile sig_atomic_t raised = 0;
  static void (*handler())(int) {
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    return now.sa_handler;
  }

 private:
  struct sigaction before_ {};
};

// A screen on a FIFO whose reader goes away: the run goes on with SIGPIPE
// ignored, the terminal writes nothing more once a write has failed (a new
// reader finds none of it), and the session puts the disposition back.
TEST(PosixTerminal, ScreenThatWentAwayDoesNotEndTheRun) {
  testing::TempDir dir;
  const std::string fifo = (dir.path() / "screen").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const int writer = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);

  SigpipeCounter counter;
  void (*const counting)(int) = SigpipeCounter::handler();
  {
    TerminalSession session(reader, writer);
    EXPECT_EQ(SigpipeCounter::handler(), SIG_IGN);
    PosixTerminal terminal(writer);
    terminal.write("seen");
    char buffer[16] = {};
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "seen");

    close(reader);
    terminal.write("lost");  // EPIPE: the screen is gone
    EXPECT_EQ(SigpipeCounter::raised, 0);
    const int second = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(second, 0);
    terminal.write("lost again");
    // A terminal of its own on the same descriptor still reaches the new
    // reader, so the one that saw the screen go really wrote nothing.
    PosixTerminal(writer).write("check");
    const ssize_t n = ::read(second, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "check");
    close(second);
  }
  EXPECT_EQ(SigpipeCounter::handler(), counting);
  EXPECT_EQ(SigpipeCounter::raised, 0);
  close(writer);
}

TEST(PosixTerminal, PseudoTerminalIsATerminal) {
  Pty pty;
  if (pty.slave < 0) GTEST_SKIP() << "no pseudo-terminal on this machine";
  winsize size{};
  size.ws_row = 30;
  size.ws_col = 100;
  ASSERT_EQ(ioctl(pty.slave, TIOCSWINSZ, &size), 0);
  PosixTerminal terminal(pty.slave);
  EXPECT_TRUE(terminal.isTty());
  EXPECT_EQ(terminal.height(), 30);
  EXPECT_EQ(terminal.width(), 100);
}

TEST(TerminalSession, KeysWithoutEchoForTheRunThenGivenBack) {
  Pty pty;
  if (pty.slave < 0) GTEST_SKIP() << "no pseudo-terminal on this machine";
  const tcflag_t before = pty.localModes();
  ASSERT_NE(before & ICANON, 0u);
  {
    TerminalSession session(pty.slave, pty.slave);
    EXPECT_EQ(pty.localModes() & (ICANON | ECHO), 0u);
    EXPECT_NE(pty.localModes() & ISIG, 0u);  // Ctrl-C still interrupts
    // A key typed on the terminal is there at once, without a line end.
    ASSERT_EQ(::write(pty.master, "k", 1), 1);
    PosixKeyboard keyboard(pty.slave);
    std::optional<int> key;
    for (int i = 0; i < 100 && !key; ++i) {
      key = keyboard.takeKey();
      if (!key) usleep(1000);
    }
    EXPECT_EQ(key, 'k');
    pty.received();
  }
  EXPECT_EQ(pty.localModes(), before);
  EXPECT_EQ(pty.received(), "\x1b[0m\x1b[?25h");
}

TEST(TerminalSession, CtrlCGivesTheTerminalBackAndEndsWith130) {
  Pty pty;
  if (pty.slave < 0) GTEST_SKIP() << "no pseudo-terminal on this machine";
  const tcflag_t before = pty.localModes();
  // A listing being written when the operator presses Ctrl-C.
  char partial[] = "/tmp/talvoren-partial-XXXXXX";
  const int fd = mkstemp(partial);
  ASSERT_GE(fd, 0);
  close(fd);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TerminalSession session(pty.slave, pty.slave);
    const std::string path = partial;
    registerTemporaryFile(open("/tmp", O_PATH | O_DIRECTORY), path.substr(path.rfind('/') + 1));
    if ((pty.localModes() & ICANON) != 0) _exit(2);
    raise(SIGINT);
    _exit(3);  // not reached: the handler ends the process
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(pty.localModes(), before);
  const std::string received = pty.received();
  // Colours reset, cursor shown and moved to the bottom row, then a line end.
  EXPECT_EQ(received.rfind("\x1b[0m\x1b[?25h\x1b[999;1H\r", 0), 0u) << received;
  EXPECT_EQ(received.back(), '\n');
  EXPECT_NE(access(partial, F_OK), 0) << "the partial listing is still there";
  unlink(partial);
}

// The directory a path's last component lies in, and that component, are the
// same whether the host resolves the whole path at once or each component is
// walked in turn: with and without links, "." and "..", new and missing names.
TEST(HostFiles, TheDirectoryOfAPathIsTheSameWalkedAtOnceOrInTurn) {
  testing::TempDir temp;
  const std::string t = temp.path().string();
  temp.write("a/b/file", "x");
  ASSERT_EQ(symlink("a", (temp.path() / "to-a").c_str()), 0);
  ASSERT_EQ(symlink("file", (temp.path() / "a/b/to-file").c_str()), 0);
  struct Case {
    std::string path;
    int error;
    std::string directory;  // where the name lies, when error is 0
    std::string name;
  };
  const std::vector<Case> cases = {
      {t + "/a/b/file", 0, t + "/a/b", "file"},
      {t + "/a/b/new", 0, t + "/a/b", "new"},
      {t + "/a/./b//file", 0, t + "/a/b", "file"},
      {t + "/a/b/../b/file", 0, t + "/a/b", "file"},
      {t + "/a", 0, t, "a"},
      {t + "/to-a/b/file", 0, t + "/a/b", "file"},
      {t + "/a/b/to-file", 0, t + "/a/b", "file"},
      {t + "/missing/file", ENOTDIR, "", ""},
      {t + "/a/b/file/x", ENOTDIR, "", ""},
      {t + "/a/b/..", EISDIR, "", ""},
      {"/", EISDIR, "", ""},
  };
  auto identity = [](int descriptor) {
    struct stat st {};
    EXPECT_EQ(fstat(descriptor, &st), 0);
    return std::pair(st.st_dev, st.st_ino);
  };
  for (const Case& c : cases) {
    for (const bool atOnce : {true, false}) {
      SCOPED_TRACE(c.path + (atOnce ? " at once" : " in turn"));
      hostfs::allowWholePathWalk(atOnce);
      int directory = -1;
      std::string name;
      const int error = hostfs::openContainingDirectory(c.path, directory, name);
      hostfs::allowWholePathWalk(true);
      EXPECT_EQ(error, c.error);
      if (error != 0) continue;
      struct stat expected {};
      ASSERT_EQ(stat(c.directory.c_str(), &expected), 0);
      EXPECT_EQ(identity(directory), std::pair(expected.st_dev, expected.st_ino));
      EXPECT_EQ(name, c.name);
      // Open for reading, so that it can be synced (which a descriptor
      // that only names the directory cannot be).
      EXPECT_EQ(fsync(directory), 0) << strerror(errno);
      close(directory);
    }
  }
}

// The pages of `path` that the host's cache holds.
int cachedPages(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) return -1;
  void* map = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return -1;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> held((static_cast<std::size_t>(st.st_size) + page - 1) / page);
  const int looked = mincore(map, static_cast<std::size_t>(st.st_size), held.data());
  munmap(map, static_cast<std::size_t>(st.st_size));
  if (looked != 0) return -1;
  int count = 0;
  for (const unsigned char h : held) count += h & 1;
  return count;
}

TEST(HostFiles, CachedPagesGoOnlyForTheFileExpected) {
  testing::TempDir temp;
  struct statfs where {};
  ASSERT_EQ(statfs(temp.path().c_str(), &where), 0);
  // Memory is all such a file system has: its pages never go.
  if (where.f_type == 0x01021994) GTEST_SKIP() << "the temporary directory is in memory";
  const std::string bytes(1 << 20, 'x');
  temp.write("listing", bytes);
  temp.write("other", bytes);
  const std::string listing = (temp.path() / "listing").string();
  const std::string other = (temp.path() / "other").string();
  ASSERT_EQ(mkfifo((temp.path() / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("listing", (temp.path() / "link").c_str()), 0);
  const int directory = open(temp.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  ASSERT_EQ(syncfs(directory), 0);
  hostfs::FileInfo expected;
  ASSERT_EQ(hostfs::statAt(directory, "listing", expected), 0);
  ASSERT_GT(cachedPages(listing), 0);
  ASSERT_GT(cachedPages(other), 0);

  // Another file under the name, a link to the file, a FIFO (which is
  // never opened, so nothing waits for a writer): nothing goes.
  for (const char* name : {"other", "link", "fifo", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(hostfs::dropCachedPages(directory, name, expected), 0);
  }
  EXPECT_GT(cachedPages(listing), 0);
  EXPECT_GT(cachedPages(other), 0);

  EXPECT_EQ(hostfs::dropCachedPages(directory, "listing", expected), 0);
  EXPECT_EQ(cachedPages(listing), 0);
  EXPECT_GT(cachedPages(other), 0);
  EXPECT_EQ(temp.read("listing"), bytes);
  close(directory);
}

TEST(PosixClock, TimeOfDayInHundredths) {
  PosixClock clock;
  const std::int32_t now = clock.hundredthsSinceMidnight();
  EXPECT_GE(now, 0);
  EXPECT_LT(now, 8640000);
}

TEST(PosixEnvironment, VariablesAndWorkingDirectory) {
  PosixEnvironment environment;
  setenv("TALVOREN_HOST_TEST", "C:\\BBS;D:\\", 1);
  EXPECT_EQ(environment.get("TALVOREN_HOST_TEST"), "C:\\BBS;D:\\");
  unsetenv("TALVOREN_HOST_TEST");
  EXPECT_EQ(environment.get("TALVOREN_HOST_TEST"), std::nullopt);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(environment.workingDirectory(), cwd);
}

}  // namespace
}  // namespace talvoren

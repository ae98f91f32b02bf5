#include "platform/posix_host.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/interrupt.h"

namespace talvoren {
namespace {

void sleepFor(long milliseconds) {
  if (milliseconds <= 0) return;
  timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  timespec left{};
  while (nanosleep(&wait, &left) != 0 && errno == EINTR) wait = left;
}

bool windowSize(int fd, winsize& size) { return ioctl(fd, TIOCGWINSZ, &size) == 0; }

// A process in the background of its terminal must leave the terminal alone
// (touching it would stop the process).
bool inForeground(int fd) {
  const pid_t group = tcgetpgrp(fd);
  return group == -1 || group == getpgrp();
}

constexpr char kScreenReset[] = "\x1b[0m\x1b[?25h";

}  // namespace

PosixTerminal::PosixTerminal(int fd) : fd_(fd), tty_(isatty(fd) == 1) {}

int PosixTerminal::height() const {
  winsize size{};
  return tty_ && windowSize(fd_, size) ? size.ws_row : 0;
}

int PosixTerminal::width() const {
  winsize size{};
  return tty_ && windowSize(fd_, size) ? size.ws_col : 0;
}

bool PosixTerminal::colourWanted() const {
  const char* term = std::getenv("TERM");
  return wantsColour(tty_, term != nullptr ? std::optional<std::string_view>(term) : std::nullopt,
                     noColourAsked(std::getenv("NO_COLOR")));
}

void PosixTerminal::expectMuchOutput() {
  constexpr int kWidePipe = 1 << 20;
  struct stat info {};
  if (tty_ || fstat(fd_, &info) != 0 || !S_ISFIFO(info.st_mode)) return;
  // Refused (a smaller limit for this user, an old kernel): the pipe stays
  // as it is, which only costs time.
  if (fcntl(fd_, F_GETPIPE_SZ) < kWidePipe) (void)fcntl(fd_, F_SETPIPE_SZ, kWidePipe);
}

void PosixTerminal::write(std::string_view bytes) {
  while (!bytes.empty() && !gone_) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd_, POLLOUT, 0};
      poll(&ready, 1, 100);
    } else {
      gone_ = true;
    }
  }
}

PosixKeyboard::PosixKeyboard(int fd) : fd_(fd) {}

void PosixKeyboard::holdInterruptions(bool hold) { holdEndingSignalsForWait(hold); }

int PosixKeyboard::takeInterruption() { return takeHeldEndingSignal(); }

std::optional<int> PosixKeyboard::takeKey() {
  if (held_) return std::exchange(held_, std::nullopt);
  return readKey();
}

bool PosixKeyboard::endOfInput() {
  if (!ended_ && !held_) held_ = readKey();
  return ended_;
}

std::optional<int> PosixKeyboard::readKey() {
  if (ended_) return std::nullopt;
  if (isatty(fd_) == 1 && !inForeground(fd_)) return std::nullopt;
  pollfd ready{fd_, POLLIN, 0};
  int found;
  do {
    found = poll(&ready, 1, 0);
  } while (found < 0 && errno == EINTR);
  // A pipe whose writer has gone reports only POLLHUP; the read below then
  // finds its end.
  if (found <= 0 || (ready.revents & (POLLIN | POLLHUP)) == 0) return std::nullopt;
  unsigned char key = 0;
  ssize_t n;
  do {
    n = read(fd_, &key, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 1) return key;
  // The end of a pipe or file: no key now or later. (A terminal never ends
  // this way while it is ours.)
  if (n == 0 && isatty(fd_) != 1) ended_ = true;
  return std::nullopt;
}

PosixClock::PosixClock() { tzset(); }

std::int32_t PosixClock::hundredthsSinceMidnight() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  const long seconds = (local.tm_hour * 60L + local.tm_min) * 60L + local.tm_sec;
  const long hundredths = seconds * 100 + now.tv_nsec / 10000000L;
  // A leap second must not leave the day.
  return static_cast<std::int32_t>(hundredths < 8640000 ? hundredths : 8639999);
}

void PosixClock::sleepMilliseconds(int milliseconds) { sleepFor(milliseconds); }

CivilDate PosixClock::localDate() {
  const time_t now = ::time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return CivilDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

void PosixTone::sound(int, int ticks) {
  if (!terminal_.isTty()) return;
  terminal_.write("\a");
  terminal_.flush();
  // Ticks of the 18.2 Hz clock: 2 ticks are about 0.11 s.
  clock_.sleepMilliseconds(static_cast<int>(ticks * 10000L / 182));
}

std::optional<std::string> PosixEnvironment::get(std::string_view name) const {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string PosixEnvironment::workingDirectory() const {
  std::string buffer(256, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(buffer.find('\0'));
  return buffer;
}

namespace {

// Each step of a run takes buffers of about the sizes the step before gave
// back, on threads of its own: the heap keeps what is given back, so that
// they are not handed to the host and faulted in afresh, page by page, a
// few milliseconds later. Only a buffer of some megabytes has its own
// mapping, given back at once.
void keepFreedMemory() {
  constexpr int kOwnMappingBytes = 4 * 1024 * 1024;
  constexpr int kKeptBytes = 32 * 1024 * 1024;
  (void)mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
  (void)mallopt(M_TRIM_THRESHOLD, kKeptBytes);
}

}  // namespace

PosixHost::PosixHost()
    : tone_(terminal_, clock_), host_{terminal_, keyboard_, clock_, tone_, environment_} {
  keepFreedMemory();
}

TerminalSession::TerminalSession(int inputFd, int outputFd) {
  // Undone last: until the very end a Ctrl-C still gives everything back.
  installInterruptHandlers();
  undo_.push_back([] {
    removeInterruptHandlers();
    prepareEmergencyRestore(0, nullptr, 1, false);
  });

  // A screen that has gone away must not end the run half-way: its writes
  // fail instead, and the listings are still written.
  struct sigaction ignore {};
  struct sigaction previousPipe {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previousPipe);
  undo_.push_back([previousPipe] { sigaction(SIGPIPE, &previousPipe, nullptr); });

  const bool screen = isatty(outputFd) == 1;
  prepareEmergencyRestore(inputFd, nullptr, outputFd, screen);
  if (screen) {
    undo_.push_back([outputFd] {
      PosixTerminal terminal(outputFd);
      terminal.write(kScreenReset);
    });
  }

  termios saved{};
  if (isatty(inputFd) == 1 && inForeground(inputFd) && tcgetattr(inputFd, &saved) == 0) {
    termios keys = saved;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    prepareEmergencyRestore(inputFd, &saved, outputFd, screen);
    if (tcsetattr(inputFd, TCSANOW, &keys) == 0) {
      undo_.push_back([inputFd, saved, outputFd, screen] {
        tcsetattr(inputFd, TCSANOW, &saved);
        prepareEmergencyRestore(inputFd, nullptr, outputFd, screen);
      });
    } else {
      prepareEmergencyRestore(inputFd, nullptr, outputFd, screen);
    }
  }
}

TerminalSession::~TerminalSession() {
  while (!undo_.empty()) {
    std::function<void()> step = std::move(undo_.back());
    undo_.pop_back();
    step();
  }
}

}  // namespace talvoren

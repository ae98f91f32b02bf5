#include "platform/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "platform/cleanup.h"

namespace talvoren {
namespace {

// Set before the handlers can run and read only by them.
termios gModes;
volatile sig_atomic_t gRestoreModes = 0;
volatile sig_atomic_t gResetScreen = 0;
volatile sig_atomic_t gInputFd = 0;
volatile sig_atomic_t gOutputFd = 1;
// A wait for a key holds the ending signals: the one that came is kept here.
volatile sig_atomic_t gHoldingForWait = 0;
volatile sig_atomic_t gHeldSignal = 0;

// Colours reset, cursor shown, and the prompt below the frame: the cursor
// goes to the bottom row (a move past it stops there) before the line end.
constexpr char kScreenReset[] = "\x1b[0m\x1b[?25h\x1b[999;1H\r\n";
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gPrevious[3];
struct sigaction gPreviousFileSize;
bool gInstalled = false;
std::terminate_handler gPreviousTerminate = nullptr;

void writeAll(int fd, const char* bytes, std::size_t length) noexcept {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

extern "C" void onEndingSignal(int signal) {
  if (gHoldingForWait != 0) {
    gHeldSignal = signal;
    return;
  }
  emergencyRestore();
  _exit(128 + signal);
}

[[noreturn]] void onTerminate() {
  emergencyRestore();
  std::abort();
}

}  // namespace

void prepareEmergencyRestore(int inputFd, const termios* modes, int outputFd, bool resetScreen) {
  // Nothing is half-set while a handler may look: the flags go off first and
  // on again once the values stand. The saved modes are no volatile object,
  // so the fences keep the compiler from moving their copy across the flag
  // stores that a handler on this thread reads.
  gRestoreModes = 0;
  gResetScreen = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gInputFd = inputFd;
  gOutputFd = outputFd;
  if (modes != nullptr) {
    gModes = *modes;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gRestoreModes = 1;
  }
  gResetScreen = resetScreen ? 1 : 0;
}

void emergencyRestore() noexcept {
  const int savedErrno = errno;
  if (gResetScreen != 0) writeAll(gOutputFd, kScreenReset, sizeof kScreenReset - 1);
  if (gRestoreModes != 0) tcsetattr(gInputFd, TCSANOW, &gModes);
  removeTemporaryFilesNow();
  errno = savedErrno;
}

void installInterruptHandlers() {
  if (gInstalled) return;
  struct sigaction action {};
  action.sa_handler = onEndingSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
  for (std::size_t i = 0; i < 3; ++i) {
    sigaction(kSignals[i], nullptr, &gPrevious[i]);
    // A signal the run was started to ignore (nohup, a background job) stays
    // ignored.
    if (gPrevious[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &gPreviousFileSize);
  gPreviousTerminate = std::set_terminate(onTerminate);
  gInstalled = true;
}

namespace {
sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kSignals) sigaddset(&set, signal);
  return set;
}
}  // namespace

InterruptsHeld::InterruptsHeld() {
  const sigset_t held = endingSignals();
  sigprocmask(SIG_BLOCK, &held, &previous_);
}

void passOnEndingSignals() noexcept {
  const sigset_t ending = endingSignals();
  const timespec none{0, 0};
  // Once only: while the run's thread holds them too, the signal passed on
  // waits for it, and taking it again here would only go round.
  const int signal = sigtimedwait(&ending, nullptr, &none);
  if (signal > 0) ::kill(::getpid(), signal);
}

InterruptsHeld::~InterruptsHeld() {
  if (!kept_) sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void InterruptsHeld::keepToTheEnd() { kept_ = gInstalled; }

void holdEndingSignalsForWait(bool hold) {
  if (hold) {
    gHoldingForWait = 1;
    return;
  }
  gHoldingForWait = 0;
  if (const int signal = takeHeldEndingSignal(); signal != 0) raise(signal);
}

int takeHeldEndingSignal() {
  const int signal = gHeldSignal;
  gHeldSignal = 0;
  return signal;
}

void removeInterruptHandlers() {
  if (!gInstalled) return;
  for (std::size_t i = 0; i < 3; ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
  sigaction(SIGXFSZ, &gPreviousFileSize, nullptr);
  std::set_terminate(gPreviousTerminate);
  gInstalled = false;
}

}  // namespace talvoren

// Ctrl-C and the other signals that end a run at once: the terminal and the
// temporary files are given back from the handler itself, where only
// async-signal-safe calls are allowed.
#pragma once

#include <signal.h>
#include <termios.h>

namespace talvoren {

// What the emergency restore gives back. `modes` are the terminal modes of
// `inputFd` to put back (nullptr: none were changed); with `resetScreen`
// the colours are reset and the cursor shown on `outputFd`.
void prepareEmergencyRestore(int inputFd, const termios* modes, int outputFd, bool resetScreen);

// Gives the terminal back and removes the temporary files; async-signal-safe.
void emergencyRestore() noexcept;

// SIGINT, SIGTERM and SIGHUP: the emergency restore, then the end of the
// process with 128 + the signal's number (130 for Ctrl-C). An uncaught
// exception gives the terminal back too before the process aborts. SIGXFSZ
// is ignored, so that a file-size limit is a write that fails (EFBIG), a full
// disk, and not the end of the process with a temporary left behind.
void installInterruptHandlers();
// The dispositions as they were before.
void removeInterruptHandlers();

// While held for a wait, an ending signal that arrives is only kept, for
// takeHeldEndingSignal(); one kept and not taken when the hold ends takes
// its usual effect then.
void holdEndingSignalsForWait(bool hold);
// The signal kept during the wait, which it takes; 0 when none came.
int takeHeldEndingSignal();

// On a helper thread, which holds the ending signals from its start (it is
// started inside InterruptsHeld) and decides nothing of the run: an ending
// signal aimed at this thread after a call of its own (a tracer's, say) goes
// on to the process, where the run's thread takes it as usual.
void passOnEndingSignals() noexcept;

// Holds the ending signals for as long as it lives, then lets the held one
// through: around a step that Ctrl-C must not cut in two, such as creating a
// temporary file and registering it for removal, or putting the finished
// listings in place (or back) together.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

  // The signals stay held to the end of the process: once every listing is
  // new, a Ctrl-C must not end the run with the status that says they are
  // as they were. Does nothing unless the handlers are installed (a run of
  // the real program).
  void keepToTheEnd();

 private:
  sigset_t previous_;
  bool kept_ = false;
};

}  // namespace talvoren

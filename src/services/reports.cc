#include "services/reports.h"

#include <utility>

#include "services/errors.h"

namespace talvoren {
namespace {

constexpr const char* kBadFormat =
    "Configuration file: TALVOREN.CFG bad format. See documentation.";
// The clock is polled this often while a countdown waits for the next tenth.
constexpr int kPollMilliseconds = 5;

// The report's rows, below the frame's working area.
constexpr int kContextRow = 20;    // what was being done
constexpr int kTracebackRow = 21;  // " ++ TRACEBACK: n", an ECode's first cleared row
constexpr int kMessageRow = 22;    // the failure in words
constexpr int kCountdownRow = 23;  // how the program ends

// From here on a run error is the disk's, with a report of its own.
constexpr int kFirstDiskError = kPermissionDenied;

void showCentredOn(Console& console, int row, std::string text) {
  console.moveTo(row, 1);
  console.MessageLine = std::move(text);
  console.ShowCentred();
}

// A run error that the reports cannot take any more: a plain line below the
// report, and the end of the run.
[[noreturn]] void endPlainly(Run& run, int number, const std::string& when) {
  Console& console = run.console;
  if (console.rowCount() == 0) console.DetectVideo();
  const int row = console.rowCount() > 2 ? console.rowCount() - 1 : 1;
  console.ClearRows(row, row);
  showCentredOn(run.console, row, "Run error" + formatNumber(number) + " " + when);
  EndRun(run, kExitFailed);
}

// The time of day in tenths of a second, modulo 1000.
int tenthsMark(Clock& clock) { return ((clock.hundredthsSinceMidnight() + 5) / 10) % 1000; }

}  // namespace

void ECodeReport(Run& run) {
  Console& console = run.console;
  console.ClearRows(kTracebackRow, kCountdownRow);
  showCentredOn(
      run.console, kMessageRow,
      "ECode error:" + formatNumber(run.ecode) + ", Element:" + formatNumber(run.state.entryIndex));
  EndRun(run, kExitFailed);
}

void ErrorTraceback(Run& run, int errorNumber) {
  Console& console = run.console;
  // A caught failure is in the report's hands once its number is shown; a
  // further failure before that cannot be reported any more. A direct entry
  // brings no failure of its own: the trap in force stays armed throughout.
  bool handled = errorNumber == 0;
  try {
    console.ClearRows(kContextRow, kCountdownRow);
    console.moveTo(kContextRow, 1);
    ErrorBeep(run.host.tone, 660);
    ErrorBeep(run.host.tone, 550);
    run.errorNumber = static_cast<std::int16_t>(errorNumber);
    if (!run.state.errorContext.empty()) {
      showCentredOn(run.console, kContextRow, run.state.errorContext);
      console.MessageLine.clear();
    }
    if (run.errorNumber >= kFirstDiskError) DiskErrorReport(run);
    run.closeTextFiles();
    if (run.errorNumber != 0) {
      showCentredOn(run.console, kTracebackRow, " ++ TRACEBACK:" + formatNumber(run.errorNumber));
      handled = true;
      run.trap = TrapState::kData;
    }
    endOnECode(run);
    console.ClearRows(kMessageRow, kCountdownRow);
    showCentredOn(run.console, kMessageRow, ">>PLEASE WRITE DOWN THE ERROR INFORMATION<<");
    run.closeTextFiles();
    showCentredOn(run.console, kCountdownRow,
                  " Program will terminate in 5 seconds - or strike any key ");
    CountdownWait(run, 5);
  } catch (const RunError& failure) {
    if (!handled) endPlainly(run, failure.number, "while reporting the failure above.");
    trapRunError(run, failure.number);
  }
  EndRun(run, kExitFailed);
}

void failWith(Run& run, std::string context) {
  run.state.errorContext = std::move(context);
  ErrorTraceback(run, 0);
}

void DiskErrorReport(Run& run) {
  Console& console = run.console;
  // The failure counts as handled from here on.
  run.trap = TrapState::kData;
  try {
    const int number = run.errorNumber;
    switch (number) {
      case kPermissionDenied:
        console.MessageLine = "DOS REFUSES ACCESS TO TARGET FILE - CHECK DIRECTORY";
        break;
      case kDiskNotReady:
        console.MessageLine = "FLOPPY DISK DOOR IS OPEN - CLOSE IT, THEN START OVER";
        break;
      case kDiskMediaError:
        console.MessageLine = "FAULTY FLOPPY DISK - PLEASE USE ANOTHER";
        break;
      default:
        break;
    }
    console.ClearRows(kMessageRow, kCountdownRow);
    console.moveTo(kMessageRow, 1);
    console.ShowCentred();
    if (number >= kPermissionDenied && number <= kDiskMediaError) {
      console.setColourDirect(7, 0);
      run.closeTextFiles();
      showCentredOn(run.console, kCountdownRow,
                    "Program will terminate in 15 seconds - or strike any key");
      CountdownWait(run, 15);
    }
  } catch (const RunError& failure) {
    trapRunError(run, failure.number);
  }
  EndRun(run, kExitFailed);
}

void ConfigurationHandler(Run& run) { failWith(run, kBadFormat); }

void trapRunError(Run& run, int number) {
  switch (run.trap) {
    case TrapState::kConfiguration:
      ConfigurationHandler(run);
    case TrapState::kData:
      ErrorTraceback(run, number);
    case TrapState::kNone:
    case TrapState::kDisarmed:
      break;
  }
  run.console.ClearRows(kContextRow, kCountdownRow);
  showCentredOn(run.console, kTracebackRow,
                "Run error" + formatNumber(number) + " while starting up.");
  EndRun(run, kExitFailed);
}

void CountdownWait(Run& run, int seconds) {
  long steps = static_cast<long>(seconds) * 10;
  if (steps < 1) return;
  Clock& clock = run.host.clock;
  Keyboard& keyboard = run.host.keyboard;
  // Input that has ended (a cron job's /dev/null) can bring no key: nobody
  // is there to see the countdown.
  if (keyboard.endOfInput()) return;
  // Ctrl-C while the report waits ends the run as a key would, with the
  // exit status of the signal, so that the report's reason is still said.
  struct Held {
    Keyboard& keyboard;
    explicit Held(Keyboard& k) : keyboard(k) { keyboard.holdInterruptions(true); }
    ~Held() { keyboard.holdInterruptions(false); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
  } held(keyboard);
  do {
    // Changes of the reading are counted, not a target time, so that the
    // fall back to 0 at midnight is one more change.
    const int start = tenthsMark(clock);
    while (tenthsMark(clock) == start) clock.sleepMilliseconds(kPollMilliseconds);
    --steps;
    if (const int signal = keyboard.takeInterruption(); signal != 0) {
      run.diagnosis.interruptedInReport = true;
      EndRun(run, 128 + signal);
    }
    if (keyboard.takeKey().has_value() || keyboard.ended()) steps = 0;
  } while (steps > 0);
}

void ErrorBeep(Tone& tone, int hertz) { tone.sound(hertz, 2); }

void EndRun(Run& run, int exitStatus) {
  finishRun(run);
  throw RunEnded{exitStatus};
}

void finishRun(Run& run) {
  run.trap = TrapState::kDisarmed;
  run.closeTextFiles();
  run.files.closeAll();
  if (run.releaseStore) {
    std::function<void()> release = std::move(run.releaseStore);
    run.releaseStore = nullptr;
    release();
  }

  Console& console = run.console;
  console.DetectVideo();
  if (console.rowCount() < 2) console.setRowCount(24);
  console.restore();
}

}  // namespace talvoren

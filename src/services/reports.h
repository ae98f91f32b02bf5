// The ends of a run: the error reports and EndRun. None of them returns; they
// end by throwing RunEnded, caught in main. Only a run that completes ends
// with finishRun, where its sequence returns.
//
// Names: the routines and records that the BBS's own design named keep
// those names as they were written (DetectVideo, SetTextColour, ShowCentred,
// ClearRows, MessageLine, ECodeReport, EndRun, ...), so that a reader can
// find them in the design; everything that is talvoren's own is camelCase
// (functions, members and variables; types are PascalCase, constants kName).
#pragma once

#include <cstdint>
#include <new>
#include <string>

#include "services/errors.h"
#include "services/run.h"

namespace talvoren {

// "ECode error:" with ECode and the element number; ends at once.
[[noreturn]] void ECodeReport(Run& run);

// The one way a run ends on a file service's or the store's code: the ECode
// report when ECode is set (any code but 0), else nothing. Every call that
// can leave a code is followed by it, unless the caller turns the code into
// a message of its own.
inline void endOnECode(Run& run) {
  if (run.ecode != 0) ECodeReport(run);
}
// ECode := `code` (a store operation's result), then the same.
inline void endOnECode(Run& run, int code) {
  run.ecode = static_cast<std::int16_t>(code);
  endOnECode(run);
}
// errorNumber is the caught RunError's number, 0 on a direct entry.
[[noreturn]] void ErrorTraceback(Run& run, int errorNumber);
// Direct entry: errorContext := context, then the traceback without a number.
[[noreturn]] void failWith(Run& run, std::string context);
// The traceback's branch for failures numbered 70 and above.
[[noreturn]] void DiskErrorReport(Run& run);

// A RunError while the configuration file is read: the bad-format message.
[[noreturn]] void ConfigurationHandler(Run& run);
// A caught RunError goes to the trap in force: the configuration handler,
// the traceback with its number (data trap), or, with no trap armed, a plain
// message and the end of the run.
[[noreturn]] void trapRunError(Run& run, int number);

// Runs `step`; a RunError it raises (its host error and refusal kept for the
// words on standard error) or memory running out goes to the trap in force,
// which ends the run with RunEnded.
template <typename Step>
void underTheTraps(Run& run, Step&& step) {
  try {
    step();
  } catch (const RunError& error) {
    run.diagnosis.hostError = error.hostError;
    if (error.refusal != nullptr) run.diagnosis.refusal = error.refusal;
    trapRunError(run, error.number);
  } catch (const std::bad_alloc&) {
    trapRunError(run, kOutOfMemory);
  }
}

// About `seconds` seconds, or until a key is pressed.
void CountdownWait(Run& run, int seconds);
void ErrorBeep(Tone& tone, int hertz);

// The single way out: disarms the traps, closes files, releases the store,
// restores the screen, and ends the run with the exit status.
[[noreturn]] void EndRun(Run& run, int exitStatus);
// The same for a run that has come to its end where its sequence returns:
// all that EndRun does but the throw, which would unwind every step only to
// return from them.
void finishRun(Run& run);

}  // namespace talvoren

// The ends of a run: the error reports and EndRun. None of them returns; they
// end by throwing RunEnded, caught in main.
//
// Names: the routines and records that the BBS's own design named keep
// those names as they were written (DetectVideo, SetTextColour, ShowCentred,
// ClearRows, MessageLine, ECodeReport, EndRun, ...), so that a reader can
// find them in the design; everything that is talvoren's own is camelCase
// (functions, members and variables; types are PascalCase, constants kName).
#pragma once

#include <string>

#include "services/run.h"

namespace talvoren {

// "ECode error:" with ECode and the element number; ends at once.
[[noreturn]] void ECodeReport(Run& run);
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

// About `seconds` seconds, or until a key is pressed.
void CountdownWait(Run& run, int seconds);
void ErrorBeep(Run& run, int hertz);

// The single way out: disarms the traps, closes files, releases the store,
// restores the screen, and ends the run with the exit status.
[[noreturn]] void EndRun(Run& run, int exitStatus);

}  // namespace talvoren

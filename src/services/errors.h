// How failures travel: a RunError carries its run error number to the trap in
// force; RunEnded carries the exit status from EndRun to main.
#pragma once

#include "platform/run_errors.h"

namespace talvoren {

// A failing text-file, string, array or arithmetic operation.
struct RunError {
  int number;
  int hostError = 0;              // the host's errno behind it, when a host call failed
  const char* refusal = nullptr;  // why talvoren itself refused, when it did
};

// Thrown by EndRun only; caught in main (and in tests).
struct RunEnded {
  int exitStatus;
};

inline constexpr int kExitCompleted = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitInterrupted = 130;

}  // namespace talvoren

// How failures travel: a RunError carries its run error number to the trap in
// force; RunEnded carries the exit status from EndRun to main.
#pragma once

namespace talvoren {

// A failing text-file, string, array or arithmetic operation.
struct RunError {
  int number;
};

// Run error numbers that the program raises itself.
inline constexpr int kIllegalFunctionCall = 5;
inline constexpr int kOverflow = 6;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kSubscriptOutOfRange = 9;
inline constexpr int kFileNotFound = 53;
inline constexpr int kDeviceIoError = 57;
inline constexpr int kDiskFull = 61;
inline constexpr int kBadFileName = 64;
inline constexpr int kTooManyFiles = 67;
inline constexpr int kDeviceUnavailable = 68;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kPathFileAccessError = 75;
inline constexpr int kPathNotFound = 76;

// Thrown by EndRun only; caught in main (and in tests).
struct RunEnded {
  int exitStatus;
};

inline constexpr int kExitCompleted = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitInterrupted = 130;

}  // namespace talvoren

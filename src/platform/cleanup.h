// Undo steps that must also run from the Ctrl-C handler, where only
// async-signal-safe calls are allowed.
#pragma once

#include <string>

namespace talvoren {

// A temporary file that must not outlive the run (a listing being written).
void registerTemporaryFile(const std::string& hostPath);
void forgetTemporaryFile(const std::string& hostPath);
// Removes every registered temporary file; async-signal-safe.
void removeTemporaryFilesNow() noexcept;

}  // namespace talvoren

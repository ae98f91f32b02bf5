// Undo steps that must also run from the Ctrl-C handler, where only
// async-signal-safe calls are allowed.
#pragma once

#include <string>

namespace talvoren {

// A temporary file that must not outlive the run (a listing being written):
// `name` in the open directory `directory`, which stays open while it is
// registered.
void registerTemporaryFile(int directory, const std::string& name);
void forgetTemporaryFile(int directory, const std::string& name);
// Removes every registered temporary file; async-signal-safe.
void removeTemporaryFilesNow() noexcept;

}  // namespace talvoren

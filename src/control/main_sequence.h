// One run of talvoren, from the capacity check to EndRun.
#pragma once

#include <string>

#include "platform/host.h"

namespace talvoren {

// Runs the whole sequence on `host` with the command line (the arguments
// joined by single blanks); returns the exit status.
// The lines meant for standard error are left out (see below).
int runTalvoren(Host& host, const std::string& commandLine);
// The same, with the lines for standard error given back in `messages` for
// the caller to write once the terminal is its own again.
int runTalvoren(Host& host, const std::string& commandLine, std::string& messages);

}  // namespace talvoren

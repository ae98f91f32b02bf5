// One run of talvoren, from the capacity check to EndRun.
#pragma once

#include <string>

#include "platform/host.h"

namespace talvoren {

// Runs the whole sequence on `host` with the command line (the arguments
// joined by single blanks); returns the exit status.
int runTalvoren(Host& host, const std::string& commandLine);

}  // namespace talvoren

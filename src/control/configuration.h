// The command line and the configuration file, into RunSettings.
#pragma once

#include <string_view>

#include "services/run.h"

namespace talvoren {

// Chooses, checks and locates the configuration file: settings.configPath,
// or the run ends.
void locateConfiguration(Run& run, std::string_view commandLine);
// Reads settings.configPath into the other settings, or the run ends with the
// bad-format error. A RunError is left to the configuration trap.
void readConfiguration(Run& run);

}  // namespace talvoren

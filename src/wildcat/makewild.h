// MAKEWILD.DAT, the BBS's own configuration, in its 3.x and 4.x layouts.
#pragma once

#include "services/run.h"

namespace talvoren {

// Locates MAKEWILD.DAT (current directory, then PATH) and reads it into
// run.bbs, or the run ends with the message that names the problem.
void loadBbsConfig(Run& run);

}  // namespace talvoren

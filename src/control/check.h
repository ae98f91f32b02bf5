// talvoren --check: a run up to the first byte it would write, that writes
// nothing, and says in plain text what the run would read and write and
// what would end it.
#pragma once

#include <string>

#include "platform/host.h"

namespace talvoren {

// Goes through the run on `host` with the command line (the arguments after
// --check, joined by single blanks) and puts the report into `report`:
// the configuration and its settings by line, the BBS's files with their
// host paths and record counts, the free files, each listing and what would
// become of it, the notes, and each thing that would end a real run.
// Nothing is drawn, sounded or waited for. Returns 1 when a real run would
// fail, else 0.
int runCheck(Host& host, const std::string& commandLine, std::string& report);

}  // namespace talvoren

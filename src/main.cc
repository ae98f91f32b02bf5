// talvoren: free-file listings for a Wildcat! BBS. Builds the host and the
// run, and returns the run's exit status.
#include <string>
#include <vector>

#include "control/check.h"
#include "control/main_sequence.h"
#include "platform/posix_host.h"
#include "view/html_page.h"
#include "view/viewer.h"

namespace {

constexpr const char* kVersion = "talvoren " TALVOREN_VERSION " for Wildcat! 4.x\n";

constexpr const char* kUsage =
    "Usage: talvoren [/CFG=NAME]\n"
    "       talvoren --check [/CFG=NAME]   what a run would do, writing nothing\n"
    "       talvoren --view FILE...   show listings as a caller's screen shows them\n"
    "       talvoren --html LISTING [PAGE]   write a listing as a web page\n"
    "       talvoren --help | --version\n"
    "\n"
    "Writes the free-files listings of a Wildcat! 4.x (or 3.x) BBS, as the\n"
    "configuration file names them (TALVOREN.CFG unless /CFG= names another).\n"
    "\n"
    "Where the files are looked for:\n"
    "  the configuration file and MAKEWILD.DAT: the current directory, then\n"
    "  each directory on PATH; the file database and FILEAREA.DAT: where\n"
    "  MAKEWILD.DAT says; TALVOREN.RIP (the RIP template): the current directory.\n"
    "\n"
    "Drives: TALVOREN_DRIVE_C=/srv/bbs makes C:\\ that directory (likewise A to Z).\n"
    "With none set, the host's root directory is C:.\n"
    "\n"
    "Exit status: 0 when the listings are complete; 1 after every other ending\n"
    "(an error report, a refused configuration name, a missing FILEAREA.DAT, a\n"
    "working directory on no drive); 2 after an unknown option; 130 after\n"
    "Ctrl-C, which leaves every listing as it was before the run.\n";

// talvoren's own options; any other argument beginning with "--" is refused
// before anything runs.
bool isOwnOption(const std::string& argument) {
  return argument == "--help" || argument == "--version" || argument == "--view" ||
         argument == "--html" || argument == "--check";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  talvoren::PosixHost posix;
  talvoren::Terminal& out = posix.host().terminal;
  talvoren::PosixTerminal messages(2);
  for (const std::string& argument : arguments) {
    if (argument.rfind("--", 0) == 0 && !isOwnOption(argument)) {
      messages.write("talvoren: unknown option " + argument + "\n" + kUsage);
      return 2;
    }
  }

  if (!arguments.empty()) {
    const std::string& first = arguments.front();
    if (first == "--help" || first == "-h" || first == "/?") {
      out.write(kUsage);
      return 0;
    }
    if (first == "--version") {
      out.write(kVersion);
      return 0;
    }
    if (first == "--view") {
      talvoren::TerminalSession session;
      return talvoren::runView(posix.host(), messages,
                               std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    }
    if (first == "--html") {
      talvoren::TerminalSession session;
      return talvoren::runHtml(posix.host(), messages,
                               std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    }
  }

  // --check wherever it stands: a sysop who asks for a check never gets a
  // run that writes.
  bool check = false;
  std::string commandLine;
  for (const std::string& argument : arguments) {
    if (argument == "--check") {
      check = true;
      continue;
    }
    if (!commandLine.empty()) commandLine += ' ';
    commandLine += argument;
  }
  if (check) {
    // Plain text on standard output; no console, no terminal modes.
    std::string report;
    const int status = talvoren::runCheck(posix.host(), commandLine, report);
    out.write(report);
    out.flush();
    return status;
  }

  std::string diagnostics;
  int status = 1;
  {
    talvoren::TerminalSession session;
    status = talvoren::runTalvoren(posix.host(), commandLine, diagnostics);
  }
  // After the screen, once the terminal is given back.
  messages.write(diagnostics);
  return status;
}

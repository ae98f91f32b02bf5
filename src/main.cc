// talvoren: free-file listings for a Wildcat! BBS. Builds the host and the
// run, and returns the run's exit status.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "control/check.h"
#include "control/main_sequence.h"
#include "platform/posix_host.h"
#include "view/html_page.h"
#include "view/viewer.h"

namespace {

using Arguments = std::vector<std::string>;

constexpr const char* kVersion = "talvoren " TALVOREN_VERSION " for Wildcat! 4.x\n";
constexpr int kExitUsage = 2;

int showUsage(talvoren::PosixHost& posix, talvoren::Terminal& messages, const Arguments& operands);
int showVersion(talvoren::PosixHost& posix, talvoren::Terminal&, const Arguments&) {
  posix.host().terminal.write(kVersion);
  return 0;
}
// The configuration rules read the arguments joined by single blanks.
std::string commandLineOf(const Arguments& arguments) {
  std::string commandLine;
  for (const std::string& argument : arguments) {
    if (!commandLine.empty()) commandLine += ' ';
    commandLine += argument;
  }
  return commandLine;
}
int check(talvoren::PosixHost& posix, talvoren::Terminal&, const Arguments& operands) {
  // Plain text on standard output; no console, no terminal modes.
  std::string report;
  const int status = talvoren::runCheck(posix.host(), commandLineOf(operands), report);
  posix.host().terminal.write(report);
  posix.host().terminal.flush();
  return status;
}
int view(talvoren::PosixHost& posix, talvoren::Terminal& messages, const Arguments& files) {
  talvoren::TerminalSession session;
  return talvoren::runView(posix.host(), messages, files);
}
int publish(talvoren::PosixHost& posix, talvoren::Terminal& messages, const Arguments& files) {
  talvoren::TerminalSession session;
  return talvoren::runHtml(posix.host(), messages, files);
}

// talvoren's own options, each standing first on the command line. The
// usage text and the manual page's synopsis are made of these lines.
struct Option {
  std::string_view name;
  std::string_view alias;     // a short form, or empty
  std::string_view operands;  // as the synopsis writes them
  std::string_view summary;   // empty: listed on the line of the other such options
  std::size_t fewest;         // operands the option needs
  std::size_t most;
  int (*run)(talvoren::PosixHost&, talvoren::Terminal& messages, const Arguments& operands);
};

constexpr std::size_t kAny = static_cast<std::size_t>(-1);

constexpr Option kOptions[] = {
    {"--check", "", "[/CFG=NAME]", "what a run would do, writing nothing", 0, kAny, check},
    {"--view", "", "FILE...", "show listings as a caller's screen shows them", 1, kAny, view},
    {"--html", "", "LISTING [PAGE]", "write a listing as a web page", 1, 2, publish},
    {"--help", "-h", "", "", 0, 0, showUsage},
    {"--version", "-V", "", "", 0, 0, showVersion},
};

constexpr const char* kUsageBody =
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

std::string usageText() {
  std::string text = "Usage: talvoren [/CFG=NAME]\n";
  std::string others;
  for (const Option& option : kOptions) {
    if (option.summary.empty()) {
      others += others.empty() ? "" : " | ";
      others += option.name;
      continue;
    }
    text += "       talvoren ";
    text += option.name;
    text += ' ';
    text += option.operands;
    text += "   ";
    text += option.summary;
    text += '\n';
  }
  if (!others.empty()) text += "       talvoren " + others + "\n";
  return text + kUsageBody;
}

int showUsage(talvoren::PosixHost& posix, talvoren::Terminal&, const Arguments&) {
  posix.host().terminal.write(usageText());
  return 0;
}

const Option* optionNamed(const std::string& argument) {
  for (const Option& option : kOptions) {
    if (argument == option.name || (!option.alias.empty() && argument == option.alias)) {
      return &option;
    }
  }
  return nullptr;
}

// A command line that is not talvoren's: the reason and the usage on
// standard error, before anything is read or written.
int refuse(talvoren::Terminal& messages, const std::string& reason) {
  messages.write("talvoren: " + reason + "\n" + usageText());
  messages.flush();
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  talvoren::PosixHost posix;
  talvoren::PosixTerminal messages(2);

  // Every argument beginning with "-" is talvoren's own option in the first
  // place, or no argument of talvoren's at all; DOS-style ones (/CFG=) are
  // the configuration rules'.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.empty() || argument.front() != '-') continue;
    if (optionNamed(argument) == nullptr) return refuse(messages, "unknown option " + argument);
    if (i > 0) return refuse(messages, argument + " must be the first argument");
  }

  if (!arguments.empty()) {
    if (arguments.front() == "/?") return showUsage(posix, messages, {});
    if (const Option* option = optionNamed(arguments.front())) {
      const Arguments operands(arguments.begin() + 1, arguments.end());
      if (operands.size() < option->fewest) {
        return refuse(messages,
                      std::string(option->name) + " needs " + std::string(option->operands));
      }
      if (operands.size() > option->most) {
        return refuse(messages,
                      std::string(option->name) +
                          (option->most == 0 ? " takes no argument"
                                             : " takes " + std::string(option->operands)));
      }
      return option->run(posix, messages, operands);
    }
  }

  const std::string commandLine = commandLineOf(arguments);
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

// The manual page as man shows it to the sysop: the BBS's @ codes kept, the
// same synopsis as --help, what each message means and where to read on.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace talvoren::e2e {
namespace {

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The command forms of the usage: its lines up to the first blank one,
// without "Usage:" and without the summary after three blanks.
std::vector<std::string> usageForms(const std::string& usage) {
  std::vector<std::string> forms;
  std::istringstream in(usage);
  for (std::string line; std::getline(in, line) && !line.empty();) {
    if (line.starts_with("Usage:")) line.erase(0, 6);
    line = trimmed(line);
    if (const std::size_t summary = line.find("   "); summary != std::string::npos) {
      line.erase(summary);
    }
    forms.push_back(line);
  }
  return forms;
}

// The lines of one section of a rendered page, trimmed, blank ones left out.
std::vector<std::string> section(const std::string& page, const std::string& heading) {
  std::vector<std::string> lines;
  std::istringstream in(page);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    const bool isHeading = !line.empty() && line.front() != ' ';
    if (isHeading) {
      if (inside) break;
      inside = line == heading;
      continue;
    }
    if (inside && !trimmed(line).empty()) lines.push_back(trimmed(line));
  }
  return lines;
}

// The text with every run of blanks and line ends as one blank, so that a
// phrase is found however the page fills its lines.
std::string flattened(const std::string& text) {
  std::string flat;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n';
    if (blank && (flat.empty() || flat.back() == ' ')) continue;
    flat += blank ? ' ' : c;
  }
  return flat;
}

ProgramResult renderPage(const std::filesystem::path& page) {
  ProgramRun man;
  man.binary = "/usr/bin/man";
  man.arguments = {"--warnings", "-l", page.string()};
  man.workingDirectory = page.parent_path();
  man.environment = {{"PATH", "/usr/bin:/bin"}, {"MANWIDTH", "80"}, {"LANG", "C.UTF-8"}};
  return runProgram(man);
}

TEST(ManualPage, KeepsTheCodesAndHasTheUsageSynopsis) {
  if (!std::filesystem::exists("/usr/bin/man")) GTEST_SKIP() << "man is not installed";
  const std::filesystem::path build(TALVOREN_BUILD_DIR);
  for (const char* name : {"talvoren.1", "manual/talvoren.1.gz"}) {
    SCOPED_TRACE(name);
    const ProgramResult shown = renderPage(build / name);
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.err, "") << "man warned";
    const std::string& page = shown.out;
    const std::string flat = flattened(page);

    for (const char* code : {"@CLS@", "@PAUSE@", "@ENTER@", "@XY@"}) {
      EXPECT_NE(page.find(code), std::string::npos) << code;
    }
    EXPECT_NE(flat.find("/CLS writes @CLS@ first; /PAUSE and /ENTER write @PAUSE@ and @ENTER@"),
              std::string::npos)
        << page;
    EXPECT_NE(flat.find("| tr -d '\\r' | less"), std::string::npos) << "the CRs go";

    ProgramRun help;
    help.arguments = {"--help"};
    help.workingDirectory = build;
    const ProgramResult usage = runProgram(help);
    ASSERT_EQ(usage.status, 0);
    const std::vector<std::string> forms = usageForms(usage.out);
    ASSERT_GE(forms.size(), 4u) << usage.out;
    EXPECT_EQ(section(page, "SYNOPSIS"), forms);

    std::string joined;
    for (const std::string& line : section(page, "DIAGNOSTICS")) joined += line + " ";
    joined = flattened(joined);
    for (const char* message :
         {"ECode error: N, Element: E", "++ TRACEBACK: N", "DOS REFUSES ACCESS TO TARGET FILE",
          "Unable to locate MAKEWILD.DAT in the DOS path.", "is not mapped: set TALVOREN_DRIVE_D",
          "names no directory"}) {
      EXPECT_NE(joined.find(message), std::string::npos) << message << "\n" << joined;
    }
    const std::vector<std::string> seeAlso = section(page, "SEE ALSO");
    ASSERT_FALSE(seeAlso.empty());
    EXPECT_NE(seeAlso.front().find("crontab(5)"), std::string::npos) << seeAlso.front();
    EXPECT_NE(seeAlso.front().find("systemd.timer(5)"), std::string::npos) << seeAlso.front();
  }
}

}  // namespace
}  // namespace talvoren::e2e

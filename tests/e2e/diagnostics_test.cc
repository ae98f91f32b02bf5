// What talvoren says beside the screen: the notes of a completed run, the
// hint when no drive is mapped, the refused option, the countdown nobody can
// see, and the install with its manual page.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace talvoren::e2e {
namespace {

// A completed run says on standard error what the sysop would want to know,
// and nothing when there is nothing to say.
TEST(Notes, ACompletedRunNotesARipWithoutTemplateAndTheLinesSetAside) {
  TestBbs bbs;
  bbs.configuration = "OUTFILE=C:\\LISTINGS\\FREE.RIP\r\nOUTFILE=LISTINGS\\LOST.TXT\r\n";
  for (int i = 1; i <= 10; ++i) {
    bbs.configuration += "OUTFILE=C:\\LISTINGS\\F" + std::to_string(i) + ".TXT\r\n";
  }
  bbs.write();
  const ProgramResult result = bbs.run();
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.row(23), framedRow("Output files are complete."));
  const std::string home = bbs.home().string();
  const std::string file = "C:\\WILDCAT\\TALVOREN.CFG (" + home + "/TALVOREN.CFG)";
  EXPECT_EQ(lines(result.err),
            (std::vector<std::string>{
                "talvoren: note: " + file +
                    " line 2 \"OUTFILE=LISTINGS\\LOST.TXT\": the OUTFILE= value "
                    "\"LISTINGS\\LOST.TXT\" does not begin with a drive letter and :\\ (such as "
                    "C:\\LISTINGS\\FREE.TXT); the line is ignored",
                "talvoren: note: " + file +
                    " line 12 \"OUTFILE=C:\\LISTINGS\\F10.TXT\": more than ten OUTFILE= lines; "
                    "this one is ignored",
                "talvoren: note: C:\\LISTINGS\\FREE.RIP was written without a RIP template: "
                "TALVOREN.RIP is not in the current directory C:\\WILDCAT (" +
                    home + ")"}))
      << result.err;
  EXPECT_TRUE(bbs.hasListing("F9.TXT"));
  EXPECT_FALSE(bbs.hasListing("F10.TXT"));

  TestBbs plain;
  plain.write();
  const ProgramResult quiet = plain.run();
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

// The likeliest first mistake: no drive variable, so C: is the host's root
// and the database that MAKEWILD.DAT names is looked for there.
TEST(Hint, WithoutADriveVariableTheHostRootIsNamed) {
  if (std::filesystem::exists("/WILDCAT")) GTEST_SKIP() << "this host has a /WILDCAT";
  TestBbs bbs;
  bbs.write();
  ProgramRun run = bbs.programRun();
  run.environment.clear();
  const ProgramResult result = runProgram(run);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.row(22), framedRow("ECode error: 259, Element: 1")) << result.out;
  EXPECT_EQ(lines(result.err),
            (std::vector<std::string>{
                "talvoren: opening C:\\WILDCAT\\ALLFILES.DAT (/WILDCAT/ALLFILES.DAT): No such file "
                "or directory: there is no directory /WILDCAT",
                "talvoren: no TALVOREN_DRIVE_ variable is set, so C:\\ is the host's root "
                "directory / (C:\\WILDCAT is /WILDCAT); set TALVOREN_DRIVE_C to the directory that "
                "is the BBS's drive C:"}))
      << result.err;
}

// An option that is not talvoren's is refused before anything runs.
TEST(CommandLine, AnUnknownOptionIsRefusedWithTheUsage) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--verison"}, std::vector<std::string>{"/CFG=NIGHT.CFG", "--x"},
        std::vector<std::string>{"--"}}) {
    TestBbs bbs;
    bbs.write();
    const ProgramResult result = bbs.run(arguments);
    EXPECT_EQ(result.status, 2) << arguments.back();
    EXPECT_EQ(result.out, "") << "nothing is drawn";
    EXPECT_EQ(result.err.rfind("talvoren: unknown option " + arguments.back() + "\nUsage: ", 0), 0u)
        << result.err;
    EXPECT_TRUE(bbs.listingNames().empty()) << "nothing is written";
  }
}

TEST(CommandLine, AWorkingDirectoryOnNoDriveIsSaidOnStandardError) {
  TestBbs bbs;
  bbs.write();
  ProgramRun run = bbs.programRun();
  run.environment["TALVOREN_DRIVE_C"] = (bbs.root() / "LISTINGS").string();
  const ProgramResult result = runProgram(run);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("talvoren: the working directory " + bbs.home().string() +
                                 " is on no mapped drive.\n",
                             0),
            0u)
      << result.err;
}

// Under cron standard input is /dev/null: no key can come, so the 15-second
// countdown of run error 70 ends at once. (The time is measured loosely.)
TEST(Countdown, EndsAtOnceWhenStandardInputHasEnded) {
  TestBbs bbs;
  bbs.configuration = "OUTFILE=C:\\WILDCAT\\MAKEWILD.DAT\r\n";
  bbs.write();
  ProgramRun run = bbs.programRun();
  run.input.clear();  // the pipe is closed at once: the input's end
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult result = runProgram(run);
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.row(23), framedRow("Program will terminate in 15 seconds - or strike any key"));
  EXPECT_LT(seconds, 5.0) << "the countdown was sat out";
}

// cmake --install puts the program, its manual page and the sysop's guide
// with the examples under the prefix, and man renders the page without a
// warning.
TEST(Install, TheProgramAndItsManualPage) {
  const std::filesystem::path build = std::filesystem::path(talvorenBinary()).parent_path();
  talvoren::testing::TempDir prefix;
  ProgramRun install;
  install.binary = TALVOREN_CMAKE;
  install.arguments = {"--install", build.string(), "--prefix", prefix.path().string()};
  install.workingDirectory = prefix.path();
  install.environment = {{"PATH", "/usr/bin:/bin"}};
  const ProgramResult installed = runProgram(install);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  const std::filesystem::path binary = prefix.path() / "bin" / "talvoren";
  const std::filesystem::path page = prefix.path() / "share" / "man" / "man1" / "talvoren.1.gz";
  ASSERT_TRUE(std::filesystem::exists(binary));
  ASSERT_TRUE(std::filesystem::exists(page));
  for (const char* doc : {"README.md", "copyright", "changelog.gz", "examples/talvoren.service",
                          "examples/talvoren.timer"}) {
    EXPECT_TRUE(std::filesystem::exists(prefix.path() / "share" / "doc" / "talvoren" / doc)) << doc;
  }

  ProgramRun version;
  version.binary = binary.string();
  version.arguments = {"--version"};
  version.workingDirectory = prefix.path();
  EXPECT_EQ(runProgram(version).out, "talvoren 1.13 for Wildcat! 4.x\n");

  ProgramRun man;
  man.binary = "/usr/bin/man";
  if (!std::filesystem::exists(man.binary)) GTEST_SKIP() << "man is not installed";
  man.arguments = {"--warnings", "-l", page.string()};
  man.workingDirectory = prefix.path();
  man.environment = {{"PATH", "/usr/bin:/bin"}, {"MANWIDTH", "80"}, {"LANG", "C.UTF-8"}};
  const ProgramResult shown = runProgram(man);
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.err, "") << "man warned";
  for (const char* section : {"SYNOPSIS", "CONFIGURATION", "ENVIRONMENT", "FILES", "EXIT STATUS",
                              "EXAMPLES", "TALVOREN_DRIVE_A", "--view", "--html", "EXCLUDE="}) {
    EXPECT_NE(shown.out.find(section), std::string::npos) << section;
  }
}

}  // namespace
}  // namespace talvoren::e2e

// The mistakes a sysop makes with the drive variables, and a listing
// directory that cannot be written: each says on standard error which
// variable or directory it is and what to set.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace talvoren::e2e {
namespace {

// Runs the program once for each drive mistake in a table, each on a fresh board, and compares its
// exit status and its whole standard error with what the table expects. Paths in the table are
// written with "@", because a board's root is known only once that board exists; withRoot fills it
// in for the variables before the run and for the expected lines after it. The last test leaves
// the table and sets file permissions instead, since its failure comes from the host's access
// rules and not from a variable.
struct DriveCase {
  std::string name;
  // Changes the board before it is written: its configuration, MAKEWILD.DAT.
  std::function<void(TestBbs&)> board;
  // The drive variables (and HOME) beside the board's TALVOREN_DRIVE_C;
  // "@" in a value stands for the board's root. A variable set to "-" is
  // taken out.
  std::map<std::string, std::string> environment;
  // 1 where the mistake stops the run, 0 where the badly set drive is not used and only a note is
  // due.
  int status;
  // The lines on standard error; "@" stands for the board's root.
  std::vector<std::string> err;
};

// Replaces each "@" from left to right and leaves text without one as it is. With root "/tmp/b",
// "@/files" becomes "/tmp/b/files" and the search goes on at index 6, the slash.
std::string withRoot(std::string text, const std::string& root) {
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
    text.replace(at, 1, root);
    // Steps over the inserted root, so an "@" within the root itself is not replaced again, which
    // would never end.
    at += root.size();
  }
  return text;
}

TEST(DriveMistakes, EachNamesTheVariableToSet) {
  // Shared by the two cases on unmapped D:. Their messages show no host path in brackets, as there
  // is no directory to build one from.
  const std::string notMappedD =
      "drive D: is not mapped: set TALVOREN_DRIVE_D to the directory that is the BBS's drive D:";
  const std::vector<DriveCase> cases = {
      {"a listing on an unmapped drive",
       [](TestBbs& bbs) { bbs.configuration = "OUTFILE=D:\\LISTINGS\\FREE.TXT\r\n"; },
       {},
       1,
       {"talvoren: writing the listing D:\\LISTINGS\\FREE.TXT: " + notMappedD}},
      {"the database on an unmapped drive",
       [](TestBbs& bbs) { bbs.makewild.fileDbPath = "D:\\FILES\\"; },
       {},
       1,
       {"talvoren: opening D:\\FILES\\ALLFILES.DAT: " + notMappedD}},
      {"drive C: set to a directory that does not exist",
       nullptr,
       {{"TALVOREN_DRIVE_C", "@/drive_c"}},
       1,
       {"talvoren: the working directory @/WILDCAT is on no mapped drive.",
        "talvoren: TALVOREN_DRIVE_C=@/drive_c names no directory: there is no directory "
        "@/drive_c",
        "Set TALVOREN_DRIVE_C (or TALVOREN_DRIVE_A .. TALVOREN_DRIVE_Z) to a directory that "
        "contains it."}},
      {"drive C: set with a tilde no shell expanded",
       nullptr,
       {{"TALVOREN_DRIVE_C", "~/drive_c"}, {"HOME", "/home/sysop"}},
       1,
       {"talvoren: the working directory @/WILDCAT is on no mapped drive.",
        "talvoren: TALVOREN_DRIVE_C=~/drive_c names no directory: the ~ was not expanded (a "
        "shell expands it only at the start of a word outside quotes, a service file never); "
        "write the whole path, such as /home/sysop/drive_c",
        "Set TALVOREN_DRIVE_C (or TALVOREN_DRIVE_A .. TALVOREN_DRIVE_Z) to a directory that "
        "contains it."}},
      {"drive C: set one directory too deep",
       nullptr,
       {{"TALVOREN_DRIVE_C", "@/WILDCAT"}},
       1,
       {"talvoren: opening C:\\WILDCAT\\ALLFILES.DAT (@/WILDCAT/WILDCAT/ALLFILES.DAT): No such "
        "file or directory: there is no directory @/WILDCAT/WILDCAT",
        "talvoren: TALVOREN_DRIVE_C=@/WILDCAT already ends in WILDCAT, which C:\\WILDCAT names "
        "once more; if @ is the BBS's drive C:, set TALVOREN_DRIVE_C=@"}},
      {"an unused drive set to a directory that does not exist",
       nullptr,
       {{"TALVOREN_DRIVE_D", "@/files"}},
       0,
       {"talvoren: note: TALVOREN_DRIVE_D=@/files names no directory: there is no directory "
        "@/files; no file of this run is on that drive"}},
      {"an unused drive set to a relative path",
       nullptr,
       {{"TALVOREN_DRIVE_D", "files"}},
       0,
       {"talvoren: note: TALVOREN_DRIVE_D=files names no directory: it is a relative path, "
        "taken from the working directory as @/WILDCAT/files, which does not exist; write the "
        "whole path from /; no file of this run is on that drive"}},
      {"a listing on a drive set to a directory that does not exist",
       [](TestBbs& bbs) { bbs.configuration = "OUTFILE=D:\\FREE.TXT\r\n"; },
       {{"TALVOREN_DRIVE_D", "@/files"}},
       1,
       {"talvoren: writing the listing D:\\FREE.TXT (@/files/FREE.TXT): TALVOREN_DRIVE_D=@/files "
        "names no directory: there is no directory @/files"}},
  };
  for (const DriveCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestBbs bbs;
    // A nullptr in the table makes an empty std::function, which tests false here; calling it
    // would throw std::bad_function_call.
    if (c.board) c.board(bbs);
    bbs.write();
    const std::string root = bbs.root().string();
    ProgramRun run = bbs.programRun();
    // Assignment replaces a variable that is already there and adds one that is not: a case that
    // sets only TALVOREN_DRIVE_D keeps the board's own C:.
    for (const auto& [name, value] : c.environment) run.environment[name] = withRoot(value, root);
    const ProgramResult result = runProgram(run);
    EXPECT_EQ(result.status, c.status) << result.out;
    std::vector<std::string> expected;
    for (const std::string& line : c.err) expected.push_back(withRoot(line, root));
    // Comparing whole vectors also fails on an extra, missing or reordered line.
    EXPECT_EQ(lines(result.err), expected) << result.err;
  }
}

// The listing's directory may not be written: the directory is named, not
// the listing, which may well be writable itself.
TEST(DriveMistakes, AnUnwritableListingDirectoryIsNamed) {
  TestBbs bbs;
  bbs.configuration = "OUTFILE=C:\\LISTINGS\\FREE.TXT\r\n";
  bbs.write();
  // The old listing has to be placed while its directory still accepts new files.
  bbs.drive.write("LISTINGS/FREE.TXT", "yesterday's listing\r\n");
  const std::filesystem::path listings = bbs.root() / "LISTINGS";
  // Others may pass through the root and write the listing itself, but 0555 on its directory
  // forbids making new entries, so only the directory can be the cause of the refusal.
  ASSERT_EQ(chmod(bbs.root().c_str(), 0755), 0);
  ASSERT_EQ(chmod((listings / "FREE.TXT").c_str(), 0666), 0);
  ASSERT_EQ(chmod(listings.c_str(), 0555), 0);
  ProgramRun run = bbs.programRun();
  // The superuser may write anywhere: the run is made as nobody.
  run.beforeStart = [] {
    // An ordinary user is already bound by the permissions and stays as is.
    if (geteuid() != 0) return 0;
    // The user id goes last: once it is given up, the process may no longer change its groups. 124
    // marks a failed change.
    return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 ? 0 : 124;
  };
  const ProgramResult result = runProgram(run);
  // Restored before the skip or any check can leave the test, because an ordinary user cannot
  // delete entries from a 0555 directory.
  chmod(listings.c_str(), 0755);
  if (result.status == 124) GTEST_SKIP() << "cannot run as an ordinary user";
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.row(22), framedRow("DOS REFUSES ACCESS TO TARGET FILE - CHECK DIRECTORY"));
  const std::string root = bbs.root().string();
  EXPECT_EQ(lines(result.err),
            (std::vector<std::string>{
                "talvoren: writing the listing C:\\LISTINGS\\FREE.TXT (" + root +
                "/LISTINGS/FREE.TXT): Permission denied: talvoren may not make files in the "
                "directory C:\\LISTINGS (" +
                root +
                "/LISTINGS), where each new listing is written before it replaces the old "
                "one"}))
      << result.err;
  // The refused run must leave the old bytes whole, although the file's own mode would have let
  // them be overwritten.
  EXPECT_EQ(bbs.listing("FREE.TXT"), "yesterday's listing\r\n");
}

}  // namespace
}  // namespace talvoren::e2e

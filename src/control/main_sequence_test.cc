// Whole runs of talvoren on a test BBS: what the sysop sees on the final
// screen, the exit status and the listing files.
#include "control/main_sequence.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fixture/bbs_fixture.h"

namespace talvoren::testing {
namespace {

BbsFiles smallBbs() {
  BbsFiles files;
  files.database.records = {freeFile(1, "ONE.ZIP", 1500, "The first file"),
                            freeFile(2, "TWO.ZIP", 2500, "The second file")};
  return files;
}

TEST(WholeRun, CompletesWithTitleProgressAndCompletionRows) {
  FakeHost host;
  installBbs(host, smallBbs());
  WholeRun run = runWhole(host);

  EXPECT_EQ(run.status, 0);
  std::string doubleLine;
  for (int i = 0; i < 77; ++i) doubleLine += "═";
  EXPECT_EQ(run.row(1), "╔" + doubleLine + "╗");
  EXPECT_EQ(run.row(2), "║                   TALVOREN version 1.13 for Wildcat! 4.x                    ║");
  EXPECT_NE(run.row(3).find("Free-file listings for the sysop's callers"), std::string::npos);
  EXPECT_NE(run.row(4).find("Made from the BBS's own file database, unattended"),
            std::string::npos);
  EXPECT_EQ(run.row(5).substr(0, 3), "╠");
  EXPECT_NE(run.row(7).find("Reading Configuration File"), std::string::npos);
  EXPECT_NE(run.row(8).find("Reading File Data from ALLFILES.DAT"), std::string::npos);
  EXPECT_EQ(run.row(10).substr(0, 3), "╠");
  // The finished output file: nine blanks over "Writing: " from column 24.
  EXPECT_EQ(run.row(11), "║" + std::string(22 + 9, ' ') + "C:\\OUT\\FREE.TXT" +
                             std::string(31, ' ') + "║");
  // The capacity lines are gone; the completion message stands alone.
  EXPECT_EQ(run.row(22), "║" + std::string(77, ' ') + "║");
  EXPECT_EQ(run.row(23), "║                          Output file is complete.                           ║");
  EXPECT_EQ(run.row(25).substr(0, 3), "╚");

  std::string listing = host.drive.read("OUT/FREE.TXT");
  EXPECT_NE(listing.find("ONE.ZIP"), std::string::npos);
  EXPECT_NE(listing.find("TWO.ZIP"), std::string::npos);
}

TEST(WholeRun, SeveralOutputFilesAreAnnouncedTogether) {
  FakeHost host;
  BbsFiles files = smallBbs();
  files.config = "OUTFILE=C:\\OUT\\FREE.TXT\r\nOUTFILE=C:\\OUT\\FREE.BBS /CLS\r\n";
  installBbs(host, files);
  WholeRun run = runWhole(host);

  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.row(12).find("C:\\OUT\\FREE.BBS"), std::string::npos);
  EXPECT_NE(run.row(23).find("Output files are complete."), std::string::npos);
  EXPECT_EQ(host.drive.read("OUT/FREE.BBS").substr(0, 7), "@CLS@\r\n");
}

TEST(WholeRun, CapacityLinesStayUntilTheRunEnds) {
  // A by-area run without FILEAREA.DAT ends on row 10 without a report, so
  // the memory lines of the title screen are still there.
  FakeHost host;
  BbsFiles files = smallBbs();
  files.config = "OUTFILE=C:\\OUT\\FREE.TXT\r\nBYAREA=TRUE\r\n";
  installBbs(host, files);
  WholeRun run = runWhole(host);

  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.row(10).find(
                "UNABLE TO LOCATE FILEAREA.DAT - must be in Wildcat! HOME directory."),
            std::string::npos);
  EXPECT_NE(run.row(22).find("System memory allows processing up to 13000 files."),
            std::string::npos);
  EXPECT_NE(run.row(23).find("Remove memory resident software if more files are needed."),
            std::string::npos);
  EXPECT_FALSE(host.drive.exists("OUT/FREE.TXT"));
}

TEST(WholeRun, RunErrorWhileTheConfigurationIsReadIsABadFormatWithoutNumber) {
  // A directory named TALVOREN.CFG is found, but cannot be read as a file.
  FakeHost host;
  installBbs(host, smallBbs());
  std::filesystem::remove(host.drive.path() / "WILDCAT" / "TALVOREN.CFG");
  std::filesystem::create_directory(host.drive.path() / "WILDCAT" / "TALVOREN.CFG");
  host.keyboard.keys.push_back(' ');  // cuts the countdown short
  WholeRun run = runWhole(host);

  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.row(20).find("Configuration file: TALVOREN.CFG bad format. See documentation."),
            std::string::npos);
  EXPECT_EQ(run.row(21).find("TRACEBACK"), std::string::npos);
  EXPECT_NE(run.row(22).find(">>PLEASE WRITE DOWN THE ERROR INFORMATION<<"), std::string::npos);
}

TEST(WholeRun, RunErrorAfterMakewildShowsItsNumber) {
  struct Case {
    const char* what;
    std::uint16_t recordLength;
    const char* context;
    const char* traceback;
  };
  // A record length over 32767 fails when the header is read, before the
  // scan names the database; one too short for the fields fails in the scan.
  for (const Case& c : {Case{"overflow", 40000, "", " ++ TRACEBACK: 6"},
                        Case{"short record", 100, "ERROR -- first pass: ALLFILES.DAT",
                             " ++ TRACEBACK: 9"}}) {
    SCOPED_TRACE(c.what);
    FakeHost host;
    BbsFiles files = smallBbs();
    files.database.recordLength = c.recordLength;
    // Records of 100 bytes lack the area number at offset 162.
    if (c.recordLength > 32767) files.database.records.clear();
    installBbs(host, files);
    host.keyboard.keys.push_back(' ');
    WholeRun run = runWhole(host);

    EXPECT_EQ(run.status, 1);
    if (*c.context == '\0') {
      EXPECT_EQ(run.row(20), "║" + std::string(77, ' ') + "║");
    } else {
      EXPECT_NE(run.row(20).find(c.context), std::string::npos);
    }
    EXPECT_NE(run.row(21).find(c.traceback), std::string::npos);
    EXPECT_NE(run.row(23).find(" Program will terminate in 5 seconds - or strike any key "),
              std::string::npos);
  }
}

TEST(WholeRun, WorkingDirectoryOnNoMappedDriveIsRefusedPlainly) {
  FakeHost host;
  host.environment.cwd = "/";  // drive C: is the temporary directory only
  WholeRun run = runWhole(host);
  EXPECT_EQ(run.status, 1);
  // The message is for standard error; the screen is not drawn at all.
  EXPECT_NE(run.messages.find("TALVOREN_DRIVE_C"), std::string::npos);
  EXPECT_EQ(host.terminal.written, "");
}

}  // namespace
}  // namespace talvoren::testing

namespace talvoren::testing {
namespace {

TEST(WholeRun, AListingNamedLikeTheConfigurationIsRefused) {
  FakeHost host;
  BbsFiles files = smallBbs();
  files.config = "OUTFILE=C:\\OUT\\FREE.TXT\r\nOUTFILE=C:\\WILDCAT\\talvoren.cfg\r\n";
  installBbs(host, files);
  host.keyboard.keys.push_back(' ');
  WholeRun run = runWhole(host);

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(host.drive.read("WILDCAT/TALVOREN.CFG"), files.config);
  EXPECT_FALSE(host.drive.exists("OUT/FREE.TXT")) << "no listing is put in place";
  EXPECT_NE(run.row(20).find("ERROR preparing: C:\\WILDCAT\\TALVOREN.CFG"), std::string::npos);
  EXPECT_NE(run.row(22).find("DOS REFUSES ACCESS TO TARGET FILE - CHECK DIRECTORY"),
            std::string::npos);
}

}  // namespace
}  // namespace talvoren::testing

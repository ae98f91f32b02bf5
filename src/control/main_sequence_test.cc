// Whole runs of talvoren on a test BBS: what the sysop sees on the final
// screen, the exit status and the listing files.
#include "control/main_sequence.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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
  EXPECT_EQ(run.row(2),
            "║                   TALVOREN version 1.13 for Wildcat! 4.x                    ║");
  EXPECT_NE(run.row(3).find("Free-file listings for the sysop's callers"), std::string::npos);
  EXPECT_NE(run.row(4).find("Made from the BBS's own file database, unattended"),
            std::string::npos);
  EXPECT_EQ(run.row(5).substr(0, 3), "╠");
  EXPECT_NE(run.row(7).find("Reading Configuration File"), std::string::npos);
  EXPECT_NE(run.row(8).find("Reading File Data from ALLFILES.DAT"), std::string::npos);
  EXPECT_EQ(run.row(10).substr(0, 3), "╠");
  // The finished output file: nine blanks over "Writing: " from column 24.
  EXPECT_EQ(run.row(11),
            "║" + std::string(22 + 9, ' ') + "C:\\OUT\\FREE.TXT" + std::string(31, ' ') + "║");
  // The capacity lines are gone; the completion message stands alone.
  EXPECT_EQ(run.row(22), "║" + std::string(77, ' ') + "║");
  EXPECT_EQ(run.row(23),
            "║                          Output file is complete.                           ║");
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
  EXPECT_NE(run.row(10).find("UNABLE TO LOCATE FILEAREA.DAT - must be in Wildcat! HOME directory."),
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
  // A whole header with a record length of 0 is no empty board: its first
  // record has no status.
  for (const Case& c :
       {Case{"overflow", 40000, "", " ++ TRACEBACK: 6"},
        Case{"short record", 100, "ERROR -- first pass: ALLFILES.DAT", " ++ TRACEBACK: 9"},
        Case{"record length 0", 0, "ERROR -- first pass: ALLFILES.DAT", " ++ TRACEBACK: 9"}}) {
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

// Ctrl-C (or another ending signal) while a report counts down ends the run
// with the signal's status, and the lines on standard error say what a key
// would have let them say; the hold on the signals ends with the wait.
TEST(WholeRun, AnInterruptedCountdownKeepsTheReason) {
  // 0: a key ends the countdown; otherwise the signal arrives during it.
  for (const auto& [signal, status] :
       {std::pair{0, 1}, std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    SCOPED_TRACE(signal);
    FakeHost host;
    BbsFiles files = smallBbs();
    files.database.recordLength = 40000;
    files.database.records.clear();
    installBbs(host, files);
    if (signal == 0) {
      host.keyboard.keys.push_back(' ');
    } else {
      host.keyboard.interruptWith = signal;
    }
    WholeRun run = runWhole(host);
    EXPECT_EQ(run.status, status);
    EXPECT_EQ(run.row(21).find(" ++ TRACEBACK: 6") != std::string::npos, true) << run.row(21);
    EXPECT_EQ(run.messages, "talvoren: reading the file database C:\\WILDCAT\\ALLFILES.DAT (" +
                                host.drive.path().string() +
                                "/WILDCAT/ALLFILES.DAT): run error 6, overflow: a record length "
                                "over 32767\n");
    EXPECT_FALSE(host.keyboard.holding) << "the signals are let through again";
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

namespace talvoren::testing {
namespace {

// A row of the final screen with `text` centred as ShowCentred puts it.
std::string centredRow(const std::string& text) {
  const std::size_t column = 40 - text.size() / 2;
  return "║" + std::string(column - 2, ' ') + text +
         std::string(78 - (column - 1) - text.size(), ' ') + "║";
}

std::string lines(const std::vector<std::string>& texts) {
  std::string bytes;
  for (const std::string& text : texts) bytes += text + "\r\n";
  return bytes;
}

std::string doubles(std::size_t n) { return std::string(n, '\xCD'); }

// The box of the test BBS's name and the title, as every listing begins.
std::vector<std::string> boxAndTitle(const std::string& bbsName = "Talvoren Test BBS") {
  const std::size_t w = bbsName.size() + 2;
  const std::string indent((80 - w) / 2, ' ');
  return {indent + "\xC9" + doubles(w) + "\xBB",
          indent + "\xBA " + bbsName + " \xBA",
          indent + "\xC8" + doubles(w) + "\xBC",
          " ",
          std::string(29, ' ') + "Listing of Free Files",
          std::string(29, ' ') + doubles(21),
          " "};
}

// Sizes from just under ten million bytes to the largest a record holds, in
// both forms of the listing.
TEST(WholeRun, BigFilesKeepTheirSizesInThousandsAndMillions) {
  BbsFiles files;
  files.database.records = {
      freeFile(1, "A.ZIP", 9'999'999, "Disk 1"),     freeFile(1, "B.ZIP", 10'000'000, "Disk 2"),
      freeFile(1, "C.ZIP", 12'345'678, "Disk 3"),    freeFile(1, "D.ZIP", 999'999'999, "Disk 4"),
      freeFile(1, "E.ZIP", 1'000'000'000, "Disk 5"), freeFile(1, "F.ZIP", 2'147'483'647, "Disk 6"),
  };
  files.config = "OUTFILE=C:\\OUT\\FREE.TXT\r\n";
  {
    FakeHost host;
    installBbs(host, files);
    ASSERT_EQ(runWhole(host).status, 0);
    std::vector<std::string> expected = boxAndTitle();
    const std::pair<const char*, const char*> rows[] = {
        {"A.ZIP", "9,999,999"}, {"B.ZIP", "  10,000k"}, {"C.ZIP", "  12,345k"},
        {"D.ZIP", " 999,999k"}, {"E.ZIP", "   1,000M"}, {"F.ZIP", "   2,147M"},
    };
    int disk = 0;
    for (const auto& [name, size] : rows) {
      expected.push_back(std::string(name) + "        Size: " + size + " | Disk " +
                         std::to_string(++disk));
      expected.push_back("Date: 02/02/93  DL's:     12 | ");
      expected.push_back(" ");
    }
    EXPECT_EQ(host.drive.read("OUT/FREE.TXT"), lines(expected));
  }
  {
    FakeHost host;
    files.config += "FORMAT=SINGLE\r\n";
    installBbs(host, files);
    ASSERT_EQ(runWhole(host).status, 0);
    std::vector<std::string> expected = boxAndTitle();
    for (const char* line :
         {"A.ZIP       9,999k Disk 1", "B.ZIP          10M Disk 2", "C.ZIP          12M Disk 3",
          "D.ZIP         999M Disk 4", "E.ZIP       1,000M Disk 5", "F.ZIP       2,147M Disk 6"}) {
      expected.push_back(line);
    }
    EXPECT_EQ(host.drive.read("OUT/FREE.TXT"), lines(expected));
  }
}

// Bytes 0, 10, 13, 26 and 27 in the file names, the descriptions, an area
// name and the BBS name: the listings are those of the same board with
// blanks in their place, byte for byte.
TEST(WholeRun, ControlBytesFromTheBbsFilesAreBlanksInTheListings) {
  auto board = [](char a, char b, char c, char d, char e) {
    BbsFiles files;
    files.makewild.bbsName = std::string("Lake") + a + "side" + e + "BBS";
    files.database.records = {
        freeFile(1, std::string("Z") + a + "Z.ZIP", 1500, std::string("Ends") + d + "here"),
        freeFile(2, std::string("A") + b + c + ".ZIP", 2500,
                 std::string("Line") + b + c + "break and " + e + "[2J escape" + a),
        freeFile(1, "PLAIN.ZIP", 99, std::string(1, d) + "@0E@ stays"),
    };
    bbs_writer::FileAreaFile areas;
    areas.areaCount = 100;
    areas.names[1] = std::string("Util") + a + b + c + d + e + "ities";
    areas.names[2] = "Games";
    files.areas = areas;
    files.config = "OUTFILE=C:\\OUT\\FREE.TXT\r\nOUTFILE=C:\\OUT\\FREE.BBS\r\nBYAREA=TRUE\r\n";
    return files;
  };
  for (const bool single : {false, true}) {
    SCOPED_TRACE(single ? "one-line form" : "two-line form");
    FakeHost withControls;
    BbsFiles controls = board('\0', '\n', '\r', '\x1A', '\x1B');
    if (single) controls.config += "FORMAT=SINGLE\r\n";
    installBbs(withControls, controls);
    ASSERT_EQ(runWhole(withControls).status, 0);

    FakeHost withBlanks;
    BbsFiles blanks = board(' ', ' ', ' ', ' ', ' ');
    if (single) blanks.config += "FORMAT=SINGLE\r\n";
    installBbs(withBlanks, blanks);
    ASSERT_EQ(runWhole(withBlanks).status, 0);

    for (const char* name : {"OUT/FREE.TXT", "OUT/FREE.BBS"}) {
      const std::string listing = withControls.drive.read(name);
      EXPECT_EQ(listing, withBlanks.drive.read(name)) << name;
      for (std::size_t i = 0; i < listing.size(); ++i) {
        const auto byte = static_cast<unsigned char>(listing[i]);
        if (byte >= 32) continue;
        EXPECT_TRUE(byte == 13 && i + 1 < listing.size() && listing[i + 1] == '\n')
            << name << ": byte " << int{byte} << " at " << i;
        ++i;
      }
    }
    const std::string text = withControls.drive.read("OUT/FREE.TXT");
    EXPECT_NE(text.find("\xBA Lake side BBS \xBA"), std::string::npos);
    EXPECT_NE(text.find("File Area # 1 - Util     ities\r\n"), std::string::npos);
    EXPECT_NE(text.find(single ? "A  .ZIP         2k Line  break and  [2J escape "
                               : "A  .ZIP      Size:     2,500 | Line  break and  [2J escape "),
              std::string::npos)
        << text;
  }
}

// A new board's database, shorter than its header: the listings have their
// box and title and no entries, and the run completes.
TEST(WholeRun, ADatabaseShorterThanItsHeaderIsAnEmptyBoard) {
  for (std::size_t length : {0u, 1u, 15u}) {
    SCOPED_TRACE(length);
    FakeHost host;
    BbsFiles files;
    files.database.records = {freeFile(1, "ONE.ZIP", 1500, "Not there")};
    files.database.length = length;
    files.config = "OUTFILE=C:\\OUT\\FREE.TXT\r\nOUTFILE=C:\\OUT\\FREE.BBS\r\n";
    installBbs(host, files);
    WholeRun run = runWhole(host);

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.row(23), centredRow("Output files are complete."));
    EXPECT_EQ(run.row(24), centredRow(""));
    EXPECT_EQ(host.drive.read("OUT/FREE.TXT"), lines(boxAndTitle()));
    const std::string display = host.drive.read("OUT/FREE.BBS");
    EXPECT_NE(display.find("@0E@Listing of Free Files"), std::string::npos);
    EXPECT_EQ(display.find("Size:"), std::string::npos);
  }
}

// FILEAREA.DAT records of 1 to 30 bytes whose length bytes run past them:
// headings without names.
TEST(WholeRun, AreaRecordsTooShortForTheirNamesGiveHeadingsWithoutNames) {
  for (std::size_t recordLength = 1; recordLength <= 30; ++recordLength) {
    SCOPED_TRACE(recordLength);
    FakeHost host;
    BbsFiles files;
    files.makewild.maxFileAreas = 2;
    files.database.records = {freeFile(1, "ONE.ZIP", 1500, "First"),
                              freeFile(2, "TWO.ZIP", 2500, "Second")};
    bbs_writer::FileAreaFile areas;
    areas.recordLength = recordLength;
    areas.areaCount = 2;
    areas.lengthBytes[1] = static_cast<std::uint8_t>(recordLength);
    areas.lengthBytes[2] = 30;
    files.areas = areas;
    files.config = "OUTFILE=C:\\OUT\\FREE.TXT\r\nBYAREA=TRUE\r\n";
    installBbs(host, files);
    WholeRun run = runWhole(host);

    EXPECT_EQ(run.status, 0) << run.row(21);
    const std::string text = host.drive.read("OUT/FREE.TXT");
    EXPECT_NE(text.find("\r\n" + std::string(33, ' ') + "File Area # 1\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n" + std::string(33, ' ') + "File Area # 2\r\n"), std::string::npos);
    EXPECT_EQ(text.find(" - "), std::string::npos);
  }
}

// Boards at and past the capacity of 13000, which lists at most 12,999 files.
TEST(WholeRun, FilesPastTheCapacityAreCountedOnRow24) {
  struct Case {
    int freeFiles;
    bool partialRecord;  // the start of one more free file after the last
    std::string row24;
  };
  const Case cases[] = {
      {12999, false, centredRow("")},
      {12999, true, centredRow("")},
      {13003, true, centredRow("Not listed: 4 more free files (the capacity is 13000 files).")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freeFiles);
    FakeHost host;
    BbsFiles files;
    files.config = "OUTFILE=C:\\OUT\\FREE.TXT\r\nFORMAT=SINGLE\r\n";
    for (int i = 1; i <= c.freeFiles; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%05d.ZIP", i);
      files.database.records.push_back(freeFile(1, name, 1000, "Free"));
    }
    if (c.partialRecord) {
      files.database.trailing =
          bbs_writer::recordBytes(freeFile(1, "PART.ZIP", 1000, "Cut"), 192).substr(0, 191);
    }
    installBbs(host, files);
    WholeRun run = runWhole(host);

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.row(23), centredRow("Output file is complete."));
    EXPECT_EQ(run.row(24), c.row24);
    const std::string text = host.drive.read("OUT/FREE.TXT");
    EXPECT_EQ(text.size(), lines(boxAndTitle()).size() +
                               12999 * std::string("F00001.ZIP      1k Free\r\n").size());
    EXPECT_NE(text.find("F12999.ZIP"), std::string::npos);
    EXPECT_EQ(text.find("F13000.ZIP"), std::string::npos);
  }
}

}  // namespace
}  // namespace talvoren::testing

// The talvoren executable run as a batch job: exit status, the final screen
// it prints on a pipe, and the listing bytes it leaves.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace talvoren::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kBox = "\xCD";  // code page 437 double horizontal line

// 15 January 2025 as SOURCE_DATE_EPOCH gives it, day 45670 of the file
// database.
constexpr const char* kTodaysEpoch = "1736899200";
constexpr int kToday = 45670;

std::string boxLine(const std::string& left, const std::string& right) {
  return left + repeat(kBox, 10) + right;
}

// The listing of the test BBS's two files in the two-line form, with the
// display codes or without.
std::vector<std::string> twoLineListing(bool codes) {
  auto c = [codes](const char* code) { return codes ? std::string(code) : std::string(); };
  const std::string margin(35, ' ');
  const std::string titleMargin(29, ' ');
  return {
      c("@07@") + margin + c("@1F@") + boxLine("\xC9", "\xBB") + c("@07@"),
      c("@07@") + margin + c("@1F@") + "\xBA Test BBS \xBA" + c("@07@"),
      c("@07@") + margin + c("@1F@") + boxLine("\xC8", "\xBC") + c("@07@"),
      " ",
      titleMargin + c("@0E@") + "Listing of Free Files",
      titleMargin + c("@0C@") + repeat(kBox, 21),
      " ",
      // Descriptions come back padded to the longest entry's length.
      c("@0E@") + "A.ZIP       " + c("@0A@") + " Size:     1,500" + c("@0C@") + " | " + c("@0E@") +
          "First      ",
      c("@0B@") + "Date: 03/01/94  " + c("@0F@") + "DL's:      7" + c("@0C@") + " | " + c("@0E@"),
      " ",
      c("@0E@") + "B.ZIP       " + c("@0A@") + " Size:   123,456" + c("@0C@") + " | " + c("@0E@") +
          "Second file",
      c("@0B@") + "Date: 03/01/94  " + c("@0F@") + "DL's:     12" + c("@0C@") + " | " + c("@0E@"),
      " ",
  };
}

TEST(Run, CompletesTheListingsAndShowsTheFinishedScreen) {
  TestBbs bbs;
  bbs.write();
  const ProgramResult result = bbs.run();

  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << "no escape byte on a pipe";
  const std::vector<std::string> rows = result.rows();
  ASSERT_EQ(rows.size(), 25u) << result.out;
  EXPECT_EQ(rows[0], frameTop());
  EXPECT_EQ(rows[1], framedRow(" TALVOREN version 1.13 for Wildcat! 4.x "));
  EXPECT_EQ(rows[4], separatorRow());
  EXPECT_EQ(rows[6], framedRow("Reading Configuration File"));
  EXPECT_EQ(rows[7], framedRow("Reading File Data from ALLFILES.DAT"));
  EXPECT_EQ(rows[9], separatorRow());
  // Finished files keep their names, without the options, at column 33.
  EXPECT_EQ(rows[10], framedRow("C:\\LISTINGS\\FREE.TXT", 33));
  EXPECT_EQ(rows[11], framedRow("C:\\LISTINGS\\FREE.BBS", 33));
  EXPECT_EQ(rows[12], emptyRow());
  // The memory lines are gone; the completion message stands alone.
  EXPECT_EQ(rows[21], emptyRow());
  EXPECT_EQ(rows[22], framedRow("Output files are complete."));
  EXPECT_EQ(rows[23], emptyRow());
  EXPECT_EQ(rows[24], frameBottom());

  EXPECT_EQ(bbs.listing("FREE.TXT"), crlfLines(twoLineListing(false)));
  std::vector<std::string> display = twoLineListing(true);
  display.insert(display.begin(), "@CLS@");
  display.push_back("@PAUSE@");
  display.push_back("@ENTER@");
  EXPECT_EQ(bbs.listing("FREE.BBS"), crlfLines(display));
  EXPECT_EQ(bbs.listingNames(), (std::vector<std::string>{"FREE.BBS", "FREE.TXT"}))
      << "nothing but the listings is left in their directory";
}

TEST(Run, OneOutputFileIsCompleteInTheSingular) {
  TestBbs bbs;
  bbs.configuration = "OUTFILE=C:\\LISTINGS\\FREE.TXT\r\n";
  bbs.write();
  const ProgramResult result = bbs.run();
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.row(23), framedRow("Output file is complete."));
}

// The sample BBS that ships with talvoren, made by mksample from its
// description, as scripts/sample runs it.
TEST(Run, TheSampleBoard) {
  TestBbs bbs;
  const std::filesystem::path source = TALVOREN_SOURCE_DIR;
  std::filesystem::create_directories(bbs.home());
  std::filesystem::create_directories(bbs.root() / "LISTINGS");
  ProgramRun make;
  make.binary = MKSAMPLE_BINARY;
  make.arguments = {(source / "sample/sample-bbs.txt").string(), bbs.home().string(),
                    "C:\\WILDCAT\\"};
  make.workingDirectory = bbs.root();
  const ProgramResult made = runProgram(make);
  ASSERT_EQ(made.status, 0) << made.err;
  for (const char* name : {"TALVOREN.CFG", "TALVOREN.RIP"}) {
    std::filesystem::copy_file(source / "sample" / name, bbs.home() / name);
  }

  const ProgramResult result = bbs.run();
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "") << "the sample's configuration is one to copy: no line is noted";
  EXPECT_EQ(result.row(23), framedRow("Output files are complete."));
  EXPECT_EQ(bbs.listingNames(),
            (std::vector<std::string>{"FREEFILE.BBS", "FREEFILE.RIP", "FREEFILE.TXT"}));

  const std::string text = bbs.listing("FREEFILE.TXT");
  const std::string display = bbs.listing("FREEFILE.BBS");
  const std::string rip = bbs.listing("FREEFILE.RIP");
  EXPECT_EQ(text.find('@'), std::string::npos) << "a text listing has no display codes";
  EXPECT_EQ(display.rfind("@CLS@\r\n", 0), 0u);
  EXPECT_TRUE(display.ends_with(" \r\n@PAUSE@\r\n"));
  // The RIP listing: the template's lines, then the display listing without
  // its pause.
  std::ifstream templateFile(source / "sample/TALVOREN.RIP", std::ios::binary);
  std::string templateBytes((std::istreambuf_iterator<char>(templateFile)), {});
  ASSERT_FALSE(templateBytes.empty());
  EXPECT_EQ(rip,
            templateBytes + display.substr(0, display.size() - std::string("@PAUSE@\r\n").size()));

  // Grouped by area in area order; area 20 has no name; area 33 is excluded.
  std::vector<std::size_t> headings;
  for (const char* heading :
       {"File Area # 1 - Archivers and Compression\r\n",
        "File Area # 2 - Communications and Terminals\r\n",
        "File Area # 3 - BBS Doors and Utilities\r\n", "File Area # 5 - Games and Amusements\r\n",
        "File Area # 7 - Programming Languages\r\n",
        "File Area # 12 - Text Files and Magazines\r\n", "File Area # 20\r\n"}) {
    headings.push_back(text.find(heading));
    EXPECT_NE(headings.back(), std::string::npos) << heading;
  }
  EXPECT_TRUE(std::is_sorted(headings.begin(), headings.end()));
  EXPECT_EQ(text.find("File Area # 33"), std::string::npos);
  // Free files only; password and offline files stay out as configured.
  for (const char* absent :
       {"PAK251.EXE", "LEMMINGS.ZIP", "ZOO210.ZIP", "NODEMON.ZIP", "HACKERS.TXT", "SYSOP.ZIP"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
  std::size_t entries = 0;
  for (std::size_t at = text.find(" Size: "); at != std::string::npos;
       at = text.find(" Size: ", at + 1)) {
    ++entries;
  }
  EXPECT_EQ(entries, 24u);
  EXPECT_NE(text.find("ARJ241A.EXE  Size:   214,813 | ARJ archiver 2.41a, self-extracting\r\n"
                      "Date: 12/04/93  DL's:  1,877 | distribution"),
            std::string::npos);
  EXPECT_NE(text.find("DJGPP2.ZIP   Size:   12,345k |"), std::string::npos)
      << "a size of 10,000,000 or more is given in thousands";
}

// A board with more free files than the capacity of 13,000: the first
// 12,999 of the database are listed, every one of the longest length, the
// run completes, and row 24 says how many were left out.
TEST(Run, ABoardBeyondTheCapacity) {
  TestBbs bbs;
  bbs.configuration = "OUTFILE=C:\\LISTINGS\\FREE.TXT\r\nFORMAT=SINGLE\r\n";
  bbs.numberedFiles(15000, [](int i, const std::string& name) {
    return freeFile(1 + i % 10, name, i * 100, 34392, 1,
                    std::string(75, static_cast<char>('a' + i % 26)));
  });
  bbs.write();
  const ProgramResult result = bbs.run();
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.row(22), emptyRow());
  EXPECT_EQ(result.row(23), framedRow("Output file is complete."));
  EXPECT_EQ(result.row(24),
            framedRow("Not listed: 2001 more free files (the capacity is 13000 files)."));

  const std::string text = bbs.listing("FREE.TXT");
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 7u + 12999u);
  EXPECT_EQ(lines[7].substr(0, 19), "F00001.ZIP      1k ");
  EXPECT_EQ(lines.back().substr(0, 19), "F12999.ZIP  1,299k ");
  EXPECT_EQ(lines.back().size(), 79u) << "a one-line entry is cut at 79 characters";
  EXPECT_EQ(text.find("F13000.ZIP"), std::string::npos);
  EXPECT_EQ(result.err,
            "talvoren: note: 2001 free files past the capacity of 13000 files were not listed\n");
}

struct ErrorEnding {
  const char* name;
  std::function<void(TestBbs&)> change;
  std::vector<std::string> arguments;
  std::map<int, std::string> rows;  // row number -> the whole row as dumped
  // Lines standard error must hold, whole; {C} stands for drive C:'s host
  // directory.
  std::vector<std::string> messages;
};

// Named in the test list by its name alone.
void PrintTo(const ErrorEnding& ending, std::ostream* os) { *os << ending.name; }

const std::string kWriteDown = ">>PLEASE WRITE DOWN THE ERROR INFORMATION<<";
const std::string kFiveSeconds = " Program will terminate in 5 seconds - or strike any key ";
const std::string kBadFormat = "Configuration file: TALVOREN.CFG bad format. See documentation.";

std::vector<ErrorEnding> errorEndings() {
  auto centred = [](const std::string& text) { return framedRow(text); };
  return {
      {"NoConfigurationFile",
       [](TestBbs& bbs) { bbs.omit.insert("TALVOREN.CFG"); },
       {},
       {{20, centred("TALVOREN.CFG -- not found.  See documentation.")},
        {21, emptyRow()},
        {22, centred("ECode error: 258, Element: 1")},
        {23, emptyRow()}},
       {"talvoren: looking for the configuration file TALVOREN.CFG: it is neither in the current "
        "directory C:\\WILDCAT ({C}/WILDCAT) nor in a directory on PATH"}},
      {"NamedConfigurationFileMissing",
       nullptr,
       {"/CFG=NIGHT.CFG"},
       {{20, centred("NIGHT.CFG -- not found.  See documentation.")},
        {22, centred("ECode error: 258, Element: 1")}},
       {"talvoren: looking for the configuration file NIGHT.CFG: it is neither in the current "
        "directory C:\\WILDCAT ({C}/WILDCAT) nor in a directory on PATH"}},
      // A name with its own directory is taken as named, not searched for.
      {"ConfigurationFileNamedWithItsDirectoryMissing",
       nullptr,
       {"/CFG=C:\\BBS\\NIGHT.CFG"},
       {{20, centred("C:\\BBS\\NIGHT.CFG -- not found.  See documentation.")},
        {21, emptyRow()},
        {22, centred(kWriteDown)},
        {23, centred(kFiveSeconds)}},
       {"talvoren: looking for the configuration file C:\\BBS\\NIGHT.CFG ({C}/BBS/NIGHT.CFG): No "
        "such file or directory: there is no directory {C}/BBS"}},
      {"ConfigurationWithoutOutfile",
       [](TestBbs& bbs) { bbs.configuration = "BYAREA=TRUE\r\nOUTFILE=\\LISTINGS\\FREE.TXT\r\n"; },
       {},
       {{20, centred(kBadFormat)},
        {21, emptyRow()},
        {22, centred(kWriteDown)},
        {23, centred(kFiveSeconds)}},
       {"talvoren: reading the configuration file C:\\WILDCAT\\TALVOREN.CFG "
        "({C}/WILDCAT/TALVOREN.CFG): the file cannot be used",
        "talvoren: C:\\WILDCAT\\TALVOREN.CFG line 2: the OUTFILE= value \"\\LISTINGS\\FREE.TXT\" "
        "does not begin with a drive letter and :\\ (such as C:\\LISTINGS\\FREE.TXT); the line is "
        "ignored",
        "talvoren: C:\\WILDCAT\\TALVOREN.CFG: no OUTFILE= line was accepted; at least one such as "
        "OUTFILE=C:\\LISTINGS\\FREE.TXT is needed"}},
      {"InvalidExcludeList",
       [](TestBbs& bbs) { bbs.configuration += "EXCLUDE=1, 7-5\r\n"; },
       {},
       {{20, centred(kBadFormat)}, {22, centred(kWriteDown)}, {23, centred(kFiveSeconds)}},
       {"talvoren: C:\\WILDCAT\\TALVOREN.CFG line 3: the EXCLUDE= list is invalid at \"7-5\" "
        "(areas 0 to 32760, ranges written low-high, separated by commas)"}},
      {"NoMakewild",
       [](TestBbs& bbs) { bbs.omit.insert("MAKEWILD.DAT"); },
       {},
       {{20, centred("Unable to locate MAKEWILD.DAT in the DOS path.")},
        {21, emptyRow()},
        {22, centred("ECode error: 258, Element: 1")}},
       {"talvoren: looking for MAKEWILD.DAT: it is neither in the current directory C:\\WILDCAT "
        "({C}/WILDCAT) nor in a directory on PATH"}},
      {"UnsupportedMakewildVersion",
       [](TestBbs& bbs) { bbs.makewild.versionText = "5.0"; },
       {},
       {{20, centred("Unsupported MAKEWILD version: 5.0")},
        {21, emptyRow()},
        {22, centred(kWriteDown)},
        {23, centred(kFiveSeconds)}},
       {"talvoren: reading C:\\WILDCAT\\MAKEWILD.DAT ({C}/WILDCAT/MAKEWILD.DAT): Unsupported "
        "MAKEWILD version: 5.0"}},
      {"NoConferenceNumber",
       [](TestBbs& bbs) { bbs.makewild.maxConferences = 0; },
       {},
       {{20, centred("Unable to determine maximum conference number.")}, {22, centred(kWriteDown)}},
       {"talvoren: reading C:\\WILDCAT\\MAKEWILD.DAT ({C}/WILDCAT/MAKEWILD.DAT): Unable to "
        "determine maximum conference number."}},
      {"ByAreaWithoutFileArea",
       [](TestBbs& bbs) {
         bbs.configuration += "BYAREA=TRUE\r\n";
         bbs.omit.insert("FILEAREA.DAT");
       },
       {},
       {{10, centred("UNABLE TO LOCATE FILEAREA.DAT - must be in Wildcat! HOME directory.")},
        {20, emptyRow()},
        {22, centred("System memory allows processing up to 13000 files.")}},
       {"talvoren: looking for C:\\WILDCAT\\FILEAREA.DAT ({C}/WILDCAT/FILEAREA.DAT): No such file "
        "or directory"}},
      {"NoFileDatabase",
       [](TestBbs& bbs) { bbs.configuration += "GROUP=SYSOP\r\n"; },
       {},
       {{8, emptyRow()}, {22, centred("ECode error: 258, Element: 1")}},
       {"talvoren: opening C:\\WILDCAT\\SYSOP.DAT ({C}/WILDCAT/SYSOP.DAT): No such file or "
        "directory"}},
      {"FileDatabaseDirectoryMissing",
       [](TestBbs& bbs) { bbs.makewild.fileDbPath = "C:\\FILES\\"; },
       {},
       {{22, centred("ECode error: 259, Element: 1")}},
       {"talvoren: opening C:\\FILES\\ALLFILES.DAT ({C}/FILES/ALLFILES.DAT): No such file or "
        "directory: there is no directory {C}/FILES"}},
      {"ListingDirectoryMissing",
       [](TestBbs& bbs) { bbs.configuration = "OUTFILE=C:\\NOWHERE\\FREE.TXT\r\n"; },
       {},
       {{20, centred("ERROR preparing: C:\\NOWHERE\\FREE.TXT")}, {21, emptyRow()}},
       {"talvoren: writing the listing C:\\NOWHERE\\FREE.TXT ({C}/NOWHERE/FREE.TXT): No such file "
        "or directory: there is no directory {C}/NOWHERE"}},
      {"ListingOverTheBbsFile",
       [](TestBbs& bbs) { bbs.configuration = "OUTFILE=C:\\WILDCAT\\makewild.dat\r\n"; },
       {},
       {{20, centred("ERROR preparing: C:\\WILDCAT\\MAKEWILD.DAT")},
        {22, centred("DOS REFUSES ACCESS TO TARGET FILE - CHECK DIRECTORY")}},
       {"talvoren: writing the listing C:\\WILDCAT\\MAKEWILD.DAT ({C}/WILDCAT/MAKEWILD.DAT): a "
        "listing is never named like a program, a batch file or a data file (.EXE .COM .OVR .OBJ "
        ".OVL .BAT .SYS .DAT)"}},
      {"ListingOverTheConfiguration",
       [](TestBbs& bbs) { bbs.configuration = "OUTFILE=C:\\WILDCAT\\talvoren.cfg\r\n"; },
       {},
       {{20, centred("ERROR preparing: C:\\WILDCAT\\TALVOREN.CFG")},
        {22, centred("DOS REFUSES ACCESS TO TARGET FILE - CHECK DIRECTORY")}},
       {"talvoren: writing the listing C:\\WILDCAT\\TALVOREN.CFG ({C}/WILDCAT/TALVOREN.CFG): the "
        "listing would replace one of the BBS's own files or the configuration file"}},
      // A fault of FILEAREA.DAT or of the template while a listing is written
      // is that file's, not the listing's.
      {"AreaNamesOfAnEmptyFileArea",
       [](TestBbs& bbs) {
         bbs.configuration += "BYAREA=TRUE\r\n";
         bbs.omit.insert("FILEAREA.DAT");
         bbs.drive.write("WILDCAT/FILEAREA.DAT", "");
       },
       {},
       {{21, centred(" ++ TRACEBACK: 9")}},
       {"talvoren: reading the area names C:\\WILDCAT\\FILEAREA.DAT ({C}/WILDCAT/FILEAREA.DAT): "
        "run error 9, subscript out of range: a record shorter than its fields, or a RIP template "
        "of more than 100 lines"}},
      {"RipTemplateTooLong",
       [](TestBbs& bbs) {
         bbs.configuration = "OUTFILE=C:\\LISTINGS\\FREE.RIP\r\n";
         bbs.drive.write("WILDCAT/TALVOREN.RIP", repeat("!|line\r\n", 101));
       },
       {},
       {{20, centred("ERROR preparing: C:\\LISTINGS\\FREE.RIP")},
        {21, centred(" ++ TRACEBACK: 9")}},
       {"talvoren: reading the RIP template TALVOREN.RIP ({C}/WILDCAT/TALVOREN.RIP): run error 9, "
        "subscript out of range: a record shorter than its fields, or a RIP template of more than "
        "100 lines"}},
  };
}

class ErrorEndingTest : public ::testing::TestWithParam<ErrorEnding> {};

TEST_P(ErrorEndingTest, ShowsItsReportAndExitsWithOne) {
  const ErrorEnding& ending = GetParam();
  TestBbs bbs;
  if (ending.change) ending.change(bbs);
  bbs.write();

  const ProgramResult result = bbs.run(ending.arguments);
  ASSERT_FALSE(result.timedOut) << "the countdown did not end on the waiting key";
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
  ASSERT_EQ(result.rows().size(), 25u) << result.out;
  EXPECT_EQ(result.row(1), frameTop());
  EXPECT_EQ(result.row(25), frameBottom());
  for (const auto& [row, text] : ending.rows) {
    EXPECT_EQ(result.row(row), text) << "row " << row << " of\n" << result.out;
  }
  EXPECT_TRUE(bbs.listingNames().empty()) << "no listing is written";

  // Standard error says what failed, with the DOS name, the host path and
  // the reason; every line is talvoren's.
  std::istringstream lines(result.err);
  std::vector<std::string> said;
  for (std::string line; std::getline(lines, line);) said.push_back(line);
  EXPECT_FALSE(said.empty()) << "nothing on standard error";
  for (const std::string& line : said) EXPECT_EQ(line.rfind("talvoren: ", 0), 0u) << line;
  for (std::string expected : ending.messages) {
    for (std::size_t at; (at = expected.find("{C}")) != std::string::npos;) {
      expected.replace(at, 3, bbs.root().string());
    }
    EXPECT_NE(std::find(said.begin(), said.end(), expected), said.end()) << "expected the line\n"
                                                                         << expected << "\nin\n"
                                                                         << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, ErrorEndingTest, ::testing::ValuesIn(errorEndings()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Run, RefusedConfigurationNameOnAClearedScreen) {
  TestBbs bbs;
  bbs.write();
  const ProgramResult result = bbs.run({"/CFG=TALVOREN.EXE"});
  EXPECT_EQ(result.status, 1) << result.out;
  const std::string message = "TALVOREN.EXE - not a valid configuration file.";
  const std::vector<std::string> rows = result.rows();
  ASSERT_GE(rows.size(), 10u) << result.out;
  EXPECT_EQ(rows[9].substr(0, 9 + message.size()), std::string(9, ' ') + message) << result.out;
  EXPECT_EQ(result.out.find("\u2554"), std::string::npos) << "the frame is cleared away";
}

// A listing directory that does not exist: run error 76 ends the run at once
// after the context line; the listing that was written before in another
// directory keeps its bytes.
TEST(Run, MissingOutputDirectoryLeavesThePreviousListing) {
  TestBbs bbs;
  bbs.configuration =
      "OUTFILE=C:\\NOWHERE\\FREE.TXT\r\n"
      "OUTFILE=C:\\LISTINGS\\FREE.BBS\r\n";
  bbs.write();
  bbs.drive.write("LISTINGS/FREE.BBS", "yesterday's listing\r\n");

  const ProgramResult result = bbs.run();
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_EQ(result.row(11), framedRow("Writing: C:\\NOWHERE\\FREE.TXT", 24));
  EXPECT_EQ(result.row(20), framedRow("ERROR preparing: C:\\NOWHERE\\FREE.TXT"));
  EXPECT_EQ(result.row(21), emptyRow());
  EXPECT_EQ(result.row(22), emptyRow());
  EXPECT_EQ(result.row(23), emptyRow());
  EXPECT_EQ(bbs.listing("FREE.BBS"), "yesterday's listing\r\n");
  EXPECT_EQ(bbs.listingNames(), std::vector<std::string>{"FREE.BBS"});
  EXPECT_FALSE(std::filesystem::exists(bbs.root() / "NOWHERE"));
}

// A disk that fills up while a listing is written, here a file-size limit
// that would end the process with SIGXFSZ: run error 61, and every listing as
// it was before the run, with no temporary file left behind.
TEST(Run, ADiskThatFillsUpLeavesEveryListing) {
  TestBbs bbs;
  bbs.configuration = "OUTFILE=C:\\LISTINGS\\FREE.TXT\r\nOUTFILE=C:\\LISTINGS\\FREE.BBS\r\n";
  bbs.numberedFiles(2000);
  bbs.write();
  bbs.drive.write("LISTINGS/FREE.TXT", "yesterday's text listing\r\n");
  bbs.drive.write("LISTINGS/FREE.BBS", "yesterday's display listing\r\n");

  ProgramRun run = bbs.programRun();
  run.fileSizeLimit = 64 * 1024;  // the listings need more than twice this
  const ProgramResult result = runProgram(run);

  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_EQ(result.row(20), framedRow("ERROR preparing: C:\\LISTINGS\\FREE.TXT")) << result.out;
  EXPECT_EQ(result.row(21), framedRow(" ++ TRACEBACK: 61")) << result.out;
  EXPECT_EQ(bbs.listing("FREE.TXT"), "yesterday's text listing\r\n");
  EXPECT_EQ(bbs.listing("FREE.BBS"), "yesterday's display listing\r\n");
  EXPECT_EQ(bbs.listingNames(), (std::vector<std::string>{"FREE.BBS", "FREE.TXT"}));
}

// Several listings of each kind in one run, with their templates and
// options: each is byte for byte the listing of a run that writes it alone.
// On the long board the bodies of the later kinds are written beside the
// first, and the new files and totals are kinds of their own.
TEST(Run, EveryListingOfASetIsTheListingOfItsOwnRun) {
  struct Board {
    int files;  // 0: the test BBS's own two
    std::vector<std::string> specs;
  };
  const Board boards[] = {
      {0,
       {"FREE.TXT", "FREE.BBS /CLS", "FREE.RIP /PAUSE", "NEW.TXT /CLS /ENTER",
        "NEW.BBS /ENTER /PAUSE", "NEW.RIP", "ALL.TXT /PAUSE", "ALL.RIP.TXT"}},
      {4000,
       {"FREE.RIP /CLS", "FREE.TXT /CLS /ENTER", "FREE.BBS /PAUSE", "WEEK.TXT /NEW=7 /CLS",
        "WEEK.BBS /NEW=7 /TOTALS", "SUM.BBS /TOTALS", "SUM.TXT /TOTALS /PAUSE", "ALL.TXT"}},
  };
  for (const Board& board : boards) {
    SCOPED_TRACE(board.files);
    auto make = [&board](const std::string& configuration) {
      auto bbs = std::make_unique<TestBbs>();
      bbs->configuration = "BYAREA=TRUE\r\n" + configuration;
      if (board.files > 0) {
        // Areas of a few hundred files each, of the last ten days.
        bbs->numberedFiles(board.files, [](int i, const std::string& name) {
          return freeFile(1 + i / 300, name, i * 7, static_cast<std::uint16_t>(kToday - i % 10),
                          static_cast<std::uint16_t>(i % 9),
                          "file number " + std::to_string(i) + std::string(i % 50, 'd'));
        });
      }
      bbs->write();
      bbs->drive.write("WILDCAT/TALVOREN.RIP", "!|*|Kc|w0000001G2710\r\n!|c07|@1402Below\r\n");
      return bbs;
    };
    std::string configuration;
    for (const std::string& spec : board.specs) {
      configuration += "OUTFILE=C:\\LISTINGS\\" + spec + "\r\n";
    }
    auto run = [](const TestBbs& bbs) {
      ProgramRun today = bbs.programRun();
      today.environment["SOURCE_DATE_EPOCH"] = kTodaysEpoch;
      return runProgram(today);
    };
    const std::unique_ptr<TestBbs> together = make(configuration);
    const ProgramResult all = run(*together);
    ASSERT_EQ(all.status, 0) << all.out;

    for (const std::string& spec : board.specs) {
      const std::unique_ptr<TestBbs> alone = make("OUTFILE=C:\\LISTINGS\\" + spec + "\r\n");
      const ProgramResult result = run(*alone);
      ASSERT_EQ(result.status, 0) << result.out;
      const std::string name = spec.substr(0, spec.find(' '));
      EXPECT_EQ(together->listing(name), alone->listing(name)) << spec;
      EXPECT_NE(alone->listing(name).find("Free Files"), std::string::npos) << spec;
      if (board.files > 0) {
        EXPECT_GT(alone->listing(name).size(), 256u * 1024) << spec;
      }
    }
  }
}

// The disk fills up while the second text listing is copied from the first:
// run error 61 for that listing, the first shown as finished, and every
// listing as it was before the run.
TEST(Run, ADiskThatFillsUpWhileAListingIsCopied) {
  TestBbs bbs;
  bbs.configuration = "OUTFILE=C:\\LISTINGS\\FREE.TXT\r\nOUTFILE=C:\\LISTINGS\\NEW.TXT /CLS\r\n";
  bbs.write();
  ASSERT_EQ(bbs.run().status, 0);
  const std::size_t body = bbs.listing("FREE.TXT").size();
  ASSERT_EQ(bbs.listing("NEW.TXT").size(), body + 7);  // "@CLS@" and its line end
  bbs.drive.write("LISTINGS/FREE.TXT", "yesterday's text listing\r\n");
  bbs.drive.write("LISTINGS/NEW.TXT", "yesterday's new files\r\n");

  ProgramRun run = bbs.programRun();
  run.fileSizeLimit = body + 3;
  const ProgramResult result = runProgram(run);
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_EQ(result.row(11), framedRow("         C:\\LISTINGS\\FREE.TXT", 24)) << result.out;
  EXPECT_EQ(result.row(12), framedRow("Writing: C:\\LISTINGS\\NEW.TXT", 24)) << result.out;
  EXPECT_EQ(result.row(20), framedRow("ERROR preparing: C:\\LISTINGS\\NEW.TXT")) << result.out;
  EXPECT_EQ(result.row(21), framedRow(" ++ TRACEBACK: 61")) << result.out;
  EXPECT_EQ(bbs.listing("FREE.TXT"), "yesterday's text listing\r\n");
  EXPECT_EQ(bbs.listing("NEW.TXT"), "yesterday's new files\r\n");
  EXPECT_EQ(bbs.listingNames(), (std::vector<std::string>{"FREE.TXT", "NEW.TXT"}));
}

// Standard error with the board's root written BOARD, for comparing the
// reports of two boards.
std::string onBoard(std::string err, const TestBbs& of) {
  const std::string root = of.root().string();
  for (std::size_t at = err.find(root); at != std::string::npos; at = err.find(root)) {
    err.replace(at, root.size(), "BOARD");
  }
  return err;
}

// The screen of a run that ended with a full disk at its second listing,
// in C:\LISTINGS: the first shown as finished, the second as being
// written, the next row as it was before it, and the error lines.
void expectDiskFullAtTheSecond(const ProgramResult& result, const std::string& first,
                               const std::string& second) {
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_EQ(result.row(11), framedRow("         C:\\LISTINGS\\" + first, 24)) << result.out;
  EXPECT_EQ(result.row(12), framedRow("Writing: C:\\LISTINGS\\" + second, 24)) << result.out;
  EXPECT_EQ(result.row(13), emptyRow()) << result.out;
  EXPECT_EQ(result.row(20), framedRow("ERROR preparing: C:\\LISTINGS\\" + second)) << result.out;
  EXPECT_EQ(result.row(21), framedRow(" ++ TRACEBACK: 61")) << result.out;
}

// The error lines and standard error of `result`, a run of `bbs`, are those
// of a run of `alone` under the same file-size limit, and name `listing`.
void expectReportedAsAlone(const ProgramResult& result, const TestBbs& bbs, const TestBbs& alone,
                           rlim_t limit, const std::string& listing) {
  ASSERT_EQ(alone.run().status, 0);
  ProgramRun aloneRun = alone.programRun();
  aloneRun.fileSizeLimit = limit;
  const ProgramResult aloneResult = runProgram(aloneRun);
  EXPECT_EQ(onBoard(result.err, bbs), onBoard(aloneResult.err, alone));
  EXPECT_NE(result.err.find(listing), std::string::npos) << result.err;
  for (int row = 20; row <= 23; ++row) EXPECT_EQ(result.row(row), aloneResult.row(row)) << row;
}

// Long listings proper are copied into the further listings of their kind
// while the run goes on to the next ones. A copy that fails there (the disk
// full at the second text listing) is reported for its own listing, as if
// the run had stopped at it: its row says it was being written, the rows of
// the listings after it are as they were before them, and the error lines
// and standard error are those of a run that ends at that listing. Every
// listing stays as it was, with no temporary beside them.
TEST(Run, ACopyFailingBesideTheNextListingsIsReportedForItsOwnListing) {
  struct Case {
    const char* later;  // the listings after the failing copy
  };
  for (const Case& c : {Case{""}, Case{"OUTFILE=C:\\LISTINGS\\FREE.BBS\r\n"},
                        Case{"OUTFILE=C:\\LISTINGS\\FREE.BBS\r\n"
                             "OUTFILE=C:\\LISTINGS\\LAST.TXT /ENTER\r\n"}}) {
    SCOPED_TRACE(c.later);
    const std::string first =
        "OUTFILE=C:\\LISTINGS\\FREE.TXT\r\nOUTFILE=C:\\LISTINGS\\NEW.TXT /CLS\r\n";
    auto board = [&](const std::string& configuration) {
      auto bbs = std::make_unique<TestBbs>();
      bbs->configuration = configuration;
      bbs->database.records.clear();
      // Long enough for the copy to be made beside the next listings.
      for (int i = 1; i <= 4000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%05d.ZIP", i);
        bbs->database.records.push_back(freeFile(1, name, i, 34392, 1, std::string(60, 'd')));
      }
      bbs->write();
      return bbs;
    };
    const std::unique_ptr<TestBbs> bbs = board(first + c.later);
    ASSERT_EQ(bbs->run().status, 0);
    const std::size_t body = bbs->listing("FREE.TXT").size();
    ASSERT_GT(body, 256u * 1024);
    const std::vector<std::string> names = bbs->listingNames();
    for (const std::string& name : names) bbs->drive.write("LISTINGS/" + name, "old " + name);

    ProgramRun run = bbs->programRun();
    run.fileSizeLimit = body + 3;  // FREE.TXT fits; NEW.TXT, its copy and "@CLS@", does not
    const ProgramResult result = runProgram(run);
    expectDiskFullAtTheSecond(result, "FREE.TXT", "NEW.TXT");
    EXPECT_EQ(result.row(14), emptyRow()) << result.out;
    for (const std::string& name : names) EXPECT_EQ(bbs->listing(name), "old " + name);
    EXPECT_EQ(bbs->listingNames(), names);

    // The same failure where NEW.TXT is the last listing of the run.
    expectReportedAsAlone(result, *bbs, *board(first), body + 3, "NEW.TXT");
  }
}

// The body of a listing of another kind is written beside the first one's.
// When that fails (the display listing, longer than the text one, past the
// file-size limit), it is reported for its own listing, at its turn: the
// text listing shown as finished, the rows after it as they were, and the
// error lines and standard error of a run that writes that listing alone.
// Every listing stays as it was, with no temporary beside them.
TEST(Run, AListingWrittenBesideAnotherIsReportedForItsOwnListingWhenItFails) {
  auto board = [](const std::string& configuration) {
    auto bbs = std::make_unique<TestBbs>();
    bbs->configuration = configuration;
    bbs->numberedFiles(4000);
    bbs->write();
    return bbs;
  };
  const std::string display = "OUTFILE=C:\\LISTINGS\\FREE.BBS /CLS\r\n";
  for (const char* later : {"", "OUTFILE=C:\\LISTINGS\\LAST.TXT /ENTER\r\n"}) {
    SCOPED_TRACE(later);
    const std::unique_ptr<TestBbs> bbs =
        board("OUTFILE=C:\\LISTINGS\\FREE.TXT\r\n" + display + later);
    ASSERT_EQ(bbs->run().status, 0);
    const std::size_t text = bbs->listing("FREE.TXT").size();
    ASSERT_GT(text, 256u * 1024);
    ASSERT_GT(bbs->listing("FREE.BBS").size(), text + 3);
    const std::vector<std::string> names = bbs->listingNames();
    for (const std::string& name : names) bbs->drive.write("LISTINGS/" + name, "old " + name);

    ProgramRun run = bbs->programRun();
    run.fileSizeLimit = text + 3;  // FREE.TXT fits, FREE.BBS does not
    const ProgramResult result = runProgram(run);
    expectDiskFullAtTheSecond(result, "FREE.TXT", "FREE.BBS");
    for (const std::string& name : names) EXPECT_EQ(bbs->listing(name), "old " + name);
    EXPECT_EQ(bbs->listingNames(), names);

    expectReportedAsAlone(result, *bbs, *board(display), text + 3, "FREE.BBS");
  }
}

// A run that fails while a listing is being written leaves the old listing
// whole: here the RIP template has more lines than the line buffer holds.
TEST(Run, FailureInsideAListingLeavesTheOldOne) {
  TestBbs bbs;
  bbs.configuration = "OUTFILE=C:\\LISTINGS\\FREE.RIP /CLS\r\n";
  bbs.write();
  std::string lines;
  for (int i = 1; i <= 101; ++i) lines += "!|line " + std::to_string(i) + "\r\n";
  bbs.drive.write("WILDCAT/TALVOREN.RIP", lines);
  bbs.drive.write("LISTINGS/FREE.RIP", "yesterday's RIP listing\r\n");

  const ProgramResult result = bbs.run();
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_EQ(result.row(20), framedRow("ERROR preparing: C:\\LISTINGS\\FREE.RIP"));
  EXPECT_EQ(result.row(21), framedRow(" ++ TRACEBACK: 9"));
  EXPECT_EQ(result.row(22), framedRow(kWriteDown));
  EXPECT_EQ(result.row(23), framedRow(kFiveSeconds));
  EXPECT_EQ(bbs.listing("FREE.RIP"), "yesterday's RIP listing\r\n");
  EXPECT_EQ(bbs.listingNames(), std::vector<std::string>{"FREE.RIP"});
}

// Ctrl-C at any moment of a run that writes ten large listings: the run ends
// with 130 and every listing is as it was before the run, or it completed
// first and every listing is new and whole; never a temporary file left, never
// a listing cut short.
TEST(Run, InterruptedAtAnyMomentOfTheOutput) {
  LargeBoard bbs;
  // One whole run gives the new listings and how long a run takes here.
  const long long whole = bbs.millisecondsOfAWholeRun();
  const std::string fresh = bbs.listing("FREE0.TXT");

  int interrupted = 0;
  for (int step = 1; step <= 12; ++step) {
    bbs.putBackOldListings();
    ProgramRun run = bbs.programRun();
    run.signalAfterMilliseconds = std::make_pair(SIGINT, static_cast<int>(whole * step / 12));
    const ProgramResult result = runProgram(run);
    ASSERT_TRUE(result.status == 130 || result.status == 0) << result.status;
    if (result.status == 130) ++interrupted;
    const std::vector<std::string> names = TestBbs::numberedListingNames(LargeBoard::kListings);
    EXPECT_EQ(bbs.listingNames(), names) << "after " << step << "/12 of a run";
    // Each listing as "old", "new" or something else, in one line.
    std::string states;
    for (const std::string& name : names) {
      const std::string listing = bbs.listing(name);
      states += listing == "old listing\r\n" ? "old " : listing == fresh ? "new " : "CUT ";
    }
    const std::string expectedStates =
        result.status == 130 ? repeat("old ", 10) : repeat("new ", 10);
    EXPECT_EQ(states, expectedStates)
        << "exit status " << result.status << " at " << step << "/12 of a run";
  }
  // Runs that all completed before their Ctrl-C would show nothing.
  EXPECT_GT(interrupted, 0) << "no run was interrupted";
}

// Ctrl-C at two fixed moments, sent by strace as the run makes a given
// call: while the listings are made durable (the run ends with 130 and every
// listing is as it was), and just after the last listing of the set is in
// place (the run is complete and says so: exit 0, every listing new, nothing
// beside them). The first removal of the run is the first old listing going
// once the whole set stands.
TEST(Run, InterruptedAtTheMomentsAroundPuttingTheSetInPlace) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not on this machine";
  struct Moment {
    const char* call;
    int status;
    bool newListings;
  };
  for (const Moment& moment : {Moment{"fsync", 130, false}, Moment{"unlinkat", 0, true}}) {
    SCOPED_TRACE(moment.call);
    TestBbs bbs;
    bbs.numberedListings(3);
    bbs.write();
    bbs.putOldListings(3);
    talvoren::testing::TempDir traces;
    const fs::path log = traces.path() / "calls";
    ProgramRun run = bbs.programRun();
    run.binary = "/usr/bin/strace";
    // A sanitized build's leak check cannot run under a tracer.
    run.environment["ASAN_OPTIONS"] = "detect_leaks=0";
    run.arguments = {"-f",
                     "-qq",
                     "-o",
                     log.string(),
                     "-e",
                     "trace=fsync,linkat,rename,renameat,renameat2,unlinkat",
                     "-e",
                     std::string("inject=") + moment.call + ":signal=INT:when=1",
                     talvorenBinary()};
    const ProgramResult result = runProgram(run);
    std::ifstream in(log);
    const std::string calls((std::istreambuf_iterator<char>(in)), {});
    if (calls.find(moment.call) == std::string::npos) {
      GTEST_SKIP() << "strace cannot trace here: " << result.err;
    }
    if (moment.newListings) {
      // The moment is the one meant: every listing was renamed into place
      // before the first removal.
      const std::size_t firstRemoval = calls.find("unlinkat");
      for (int i = 0; i < 3; ++i) {
        EXPECT_LT(calls.find("\"FREE" + std::to_string(i) + ".TXT\""), firstRemoval) << calls;
      }
    }
    EXPECT_EQ(result.status, moment.status) << result.out << result.err;
    if (moment.status == 0) {
      EXPECT_EQ(result.row(23), framedRow("Output files are complete.")) << result.out;
    }
    EXPECT_EQ(bbs.listingNames(),
              (std::vector<std::string>{"FREE0.TXT", "FREE1.TXT", "FREE2.TXT"}));
    for (const std::string& name : TestBbs::numberedListingNames(3)) {
      EXPECT_EQ(bbs.listing(name) == "old listing\r\n", !moment.newListings) << name;
    }
  }
}

// Listings that cannot be made durable (every sync fails, as strace makes
// it): the first of them is reported, as when they were synced one after
// another, and every old listing stays as it was, nothing beside them.
TEST(Run, ListingsThatCannotBeMadeDurableReportTheFirst) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not on this machine";
  TestBbs bbs;
  bbs.numberedListings(3);
  bbs.write();
  bbs.putOldListings(3);
  // `run` under strace, every sync of it failing.
  const auto syncsFailing = [](ProgramRun run) {
    // A sanitized build's leak check cannot run under a tracer.
    run.environment["ASAN_OPTIONS"] = "detect_leaks=0";
    run.arguments.insert(run.arguments.begin(),
                         {"-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                          "inject=fsync:error=EIO", run.binary});
    run.binary = "/usr/bin/strace";
    return run;
  };
  // Whether strace makes a sync fail here at all: dd reports the failure.
  talvoren::testing::TempDir scratch;
  ProgramRun probe;
  probe.binary = "/bin/dd";
  probe.arguments = {"if=/dev/zero", "of=" + (scratch.path() / "probe").string(), "count=1",
                     "conv=fsync", "status=none"};
  if (runProgram(syncsFailing(probe)).status == 0) {
    GTEST_SKIP() << "strace cannot make a call fail here";
  }
  const ProgramResult result = runProgram(syncsFailing(bbs.programRun()));
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_EQ(result.row(20), framedRow("ERROR preparing: C:\\LISTINGS\\FREE0.TXT")) << result.out;
  EXPECT_EQ(bbs.listingNames(), (std::vector<std::string>{"FREE0.TXT", "FREE1.TXT", "FREE2.TXT"}));
  for (const std::string& name : TestBbs::numberedListingNames(3)) {
    EXPECT_EQ(bbs.listing(name), "old listing\r\n") << name;
  }
}

// An OUTFILE= line that names one of the BBS's own files (a slip of the
// sysop's) must not replace it with a listing: the BBS would lose its file
// database or its configuration. The run does not claim success either.
TEST(Run, AListingNeverReplacesTheBbsFiles) {
  for (const char* name : {"ALLFILES.DAT", "MAKEWILD.DAT", "FILEAREA.DAT"}) {
    TestBbs bbs;
    bbs.configuration =
        std::string("BYAREA=TRUE\r\nOUTFILE=C:\\LISTINGS\\FREE.TXT\r\nOUTFILE=c:\\wildcat\\") +
        name + "\r\n";
    bbs.write();
    const std::string before = bbs.drive.read(std::string("WILDCAT/") + name);
    const ProgramResult result = bbs.run();
    EXPECT_EQ(bbs.drive.read(std::string("WILDCAT/") + name), before)
        << name << " was replaced by a listing";
    EXPECT_EQ(result.status, 1) << name << "\n" << result.out;
  }
}

// A listing replaces a regular file of its own and nothing else: whatever
// else a configuration line points it at, the run ends with run error 70 and
// leaves every file of the board as it was, the listing finished before it
// included, with nothing beside them.
struct RefusedListing {
  const char* name;
  std::string outfile;
  std::function<bool(TestBbs&)> prepare;  // false: the case cannot be made here
  std::string extraConfiguration;
  std::string reason;  // what standard error gives as the reason
};

void PrintTo(const RefusedListing& refused, std::ostream* os) { *os << refused.name; }

bool asRoot() { return geteuid() == 0; }

std::vector<RefusedListing> refusedListings() {
  const std::string kNotRegular = "it is not a regular file (a FIFO, a device or a socket)";
  const std::string kBbsFile =
      "the listing would replace one of the BBS's own files or the configuration file";
  const std::string kProgramName = "a listing is never named like a program";
  auto always = [](TestBbs&) { return true; };
  return {
      {"Fifo", "C:\\LISTINGS\\FIFO.TXT",
       [](TestBbs& bbs) { return mkfifo((bbs.root() / "LISTINGS/FIFO.TXT").c_str(), 0666) == 0; },
       "", kNotRegular},
      {"Device", "C:\\LISTINGS\\NULL.TXT",
       [](TestBbs& bbs) {
         return mknod((bbs.root() / "LISTINGS/NULL.TXT").c_str(), S_IFCHR | 0666, makedev(1, 3)) ==
                0;
       },
       "", kNotRegular},
      // A link that another user made to a file only root may write.
      {"AnotherUsersLink", "C:\\LISTINGS\\LINK.TXT",
       [](TestBbs& bbs) {
         if (!asRoot()) return false;
         bbs.drive.write("ROOT/SECRET", "root's own\n");
         fs::permissions(bbs.root() / "ROOT/SECRET", fs::perms(0600));
         fs::create_symlink(bbs.root() / "ROOT/SECRET", bbs.root() / "LISTINGS/LINK.TXT");
         return lchown((bbs.root() / "LISTINGS/LINK.TXT").c_str(), 65534, 65534) == 0;
       },
       "", "LISTINGS/LINK.TXT of user 65534 (nobody) is not followed"},
      {"AnotherUsersLinkAboveTheListing", "C:\\PUBLIC\\FREE.TXT",
       [](TestBbs& bbs) {
         if (!asRoot()) return false;
         fs::create_directories(bbs.root() / "ROOT");
         fs::create_symlink(bbs.root() / "ROOT", bbs.root() / "PUBLIC");
         return lchown((bbs.root() / "PUBLIC").c_str(), 65534, 65534) == 0;
       },
       "", "/PUBLIC of user 65534 (nobody) is not followed"},
      {"AnotherDatabase", "C:\\WILDCAT\\ALLFILES.DAT",
       [](TestBbs& bbs) {
         bbs.drive.write("WILDCAT/SYSOP.DAT", writer::databaseBytes(bbs.database));
         return true;
       },
       "GROUP=SYSOP\r\n", kProgramName},
      {"TheRipTemplate", "C:\\WILDCAT\\TALVOREN.RIP",
       [](TestBbs& bbs) {
         bbs.drive.write("WILDCAT/TALVOREN.RIP", "!|template\r\n");
         return true;
       },
       "", kBbsFile},
      {"AProgram", "C:\\LISTINGS\\FREE.EXE", always, "", kProgramName},
      {"ABatchFile", "C:\\LISTINGS\\NIGHTLY.BAT",
       [](TestBbs& bbs) {
         bbs.drive.write("LISTINGS/NIGHTLY.BAT", "@echo off\r\n");
         return true;
       },
       "", kProgramName},
      {"ADataFile", "C:\\LISTINGS\\USERS.DAT", always, "", kProgramName},
      {"AReadOnlyListing", "C:\\LISTINGS\\FREE.BBS",
       [](TestBbs& bbs) {
         bbs.drive.write("LISTINGS/FREE.BBS", "kept as it is\r\n");
         fs::permissions(bbs.root() / "LISTINGS/FREE.BBS", fs::perms(0444));
         return true;
       },
       "", "the listing is read-only (no write permission bit)"},
  };
}

class RefusedListingTest : public ::testing::TestWithParam<RefusedListing> {};

TEST_P(RefusedListingTest, EndsWithRunError70AndLeavesEveryFile) {
  const RefusedListing& refused = GetParam();
  TestBbs bbs;
  bbs.configuration = refused.extraConfiguration +
                      "OUTFILE=C:\\LISTINGS\\FIRST.TXT\r\nOUTFILE=" + refused.outfile + "\r\n";
  bbs.write();
  bbs.drive.write("LISTINGS/FIRST.TXT", "yesterday's listing\r\n");
  if (!refused.prepare(bbs)) GTEST_SKIP() << "the case cannot be made by this user";
  const std::map<std::string, std::string> before = treeOf(bbs.root());

  const ProgramResult result = bbs.run();
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_EQ(result.row(20), framedRow("ERROR preparing: " + refused.outfile)) << result.out;
  // Run error 70's own report.
  EXPECT_EQ(result.row(22), framedRow("DOS REFUSES ACCESS TO TARGET FILE - CHECK DIRECTORY"))
      << result.out;
  EXPECT_EQ(treeOf(bbs.root()), before) << "a file of the board was changed, or one was left";
  EXPECT_NE(result.err.find("talvoren: writing the listing " + refused.outfile), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find(refused.reason), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Listings, RefusedListingTest, ::testing::ValuesIn(refusedListings()),
                         [](const auto& param) { return std::string(param.param.name); });

// The second of three listings cannot be put in place (a file is mounted
// over it): the first is put back, every listing is as it was, and the report
// that follows ends at once on Ctrl-C with 130.
TEST(Run, AListingThatCannotBePutInPlacePutsBackTheOthers) {
  TestBbs bbs;
  bbs.configuration.clear();
  for (const char* name : {"ONE", "TWO", "THREE"}) {
    bbs.configuration += std::string("OUTFILE=C:\\LISTINGS\\") + name + ".TXT\r\n";
    bbs.drive.write(std::string("LISTINGS/") + name + ".TXT", std::string("old ") + name + "\r\n");
  }
  bbs.write();
  bbs.drive.write("MOUNTED", "mounted over TWO\r\n");
  const std::map<std::string, std::string> before = treeOf(bbs.root());

  ProgramRun run = bbs.programRun();
  const std::string source = (bbs.root() / "MOUNTED").string();
  const std::string target = (bbs.root() / "LISTINGS/TWO.TXT").string();
  // The mount lives in the program's own namespace and goes with it.
  run.beforeStart = [source, target] {
    if (unshare(CLONE_NEWNS) != 0) return 125;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 125;
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return 125;
    return 0;
  };
  run.keepInputOpen = true;
  run.input.clear();
  constexpr int kSignalAt = 1500;
  run.signalAfterMilliseconds = std::make_pair(SIGINT, kSignalAt);
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult result = runProgram(run);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  if (result.status == 125) GTEST_SKIP() << "no mounting on this machine";
  EXPECT_EQ(result.status, 130) << result.out;
  EXPECT_LT(took, kSignalAt + 1000) << "Ctrl-C waited for the countdown";
  EXPECT_EQ(treeOf(bbs.root()), before);
}

// A run killed outright at any moment (no handler can run) leaves at most
// temporaries of its own; the next run removes them, and the board is then
// exactly as after a run that was never disturbed.
TEST(Run, KilledAtAnyMomentThenRunAgain) {
  LargeBoard bbs;
  const long long whole = bbs.millisecondsOfAWholeRun();
  const std::map<std::string, std::string> undisturbed = treeOf(bbs.root());

  int killedRuns = 0;
  for (int step = 1; step <= 20; ++step) {
    bbs.putBackOldListings();
    ProgramRun run = bbs.programRun();
    run.signalAfterMilliseconds = std::make_pair(SIGKILL, static_cast<int>(whole * step / 20));
    const ProgramResult killed = runProgram(run);
    ASSERT_TRUE(killed.status == 128 + SIGKILL || killed.status == 0) << killed.status;
    if (killed.status == 128 + SIGKILL) ++killedRuns;
    const ProgramResult again = bbs.run();
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(treeOf(bbs.root()), undisturbed) << "killed at " << step << "/20 of a run";
  }
  // Runs that all completed before the kill would show nothing.
  EXPECT_GT(killedRuns, 0) << "no run was killed";
}

// Run error 70 needs a directory that refuses the listing; the superuser is
// never refused.
TEST(Run, RefusedListingDirectory) {
  if (geteuid() == 0) GTEST_SKIP() << "the superuser may write anywhere";
  TestBbs bbs;
  bbs.configuration = "OUTFILE=C:\\LISTINGS\\FREE.TXT\r\n";
  bbs.write();
  bbs.drive.write("LISTINGS/FREE.TXT", "yesterday's listing\r\n");
  std::filesystem::permissions(bbs.root() / "LISTINGS", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_exec);
  const ProgramResult result = bbs.run();
  std::filesystem::permissions(bbs.root() / "LISTINGS", std::filesystem::perms::owner_all);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_EQ(result.row(20), framedRow("ERROR preparing: C:\\LISTINGS\\FREE.TXT"));
  EXPECT_EQ(result.row(22), framedRow("DOS REFUSES ACCESS TO TARGET FILE - CHECK DIRECTORY"));
  EXPECT_EQ(result.row(23), framedRow("Program will terminate in 15 seconds - or strike any key"));
  EXPECT_EQ(bbs.listing("FREE.TXT"), "yesterday's listing\r\n");
}

// The sysop runs talvoren from a node directory with the BBS's home on PATH:
// both the configuration file and MAKEWILD.DAT are found there.
TEST(Run, FindsTheHomeDirectoryAlongPath) {
  TestBbs bbs;
  bbs.write();
  std::filesystem::create_directories(bbs.root() / "NODE1");
  for (const std::string& path :
       {bbs.home().string(), std::string("C:\\DOS;C:\\WILDCAT"), std::string("c:\\wildcat\\")}) {
    std::filesystem::remove_all(bbs.root() / "LISTINGS");
    std::filesystem::create_directories(bbs.root() / "LISTINGS");
    ProgramRun run = bbs.programRun();
    run.workingDirectory = bbs.root() / "NODE1";
    run.environment["PATH"] = path;
    const ProgramResult result = runProgram(run);
    EXPECT_EQ(result.status, 0) << "PATH=" << path << "\n" << result.out;
    EXPECT_EQ(result.row(23), framedRow("Output files are complete.")) << "PATH=" << path;
    EXPECT_EQ(bbs.listingNames(), (std::vector<std::string>{"FREE.BBS", "FREE.TXT"}));
  }
}

// With no drive variable at all, the host's root is drive C:, and the BBS's
// directories are named from it (C:\TMP\...\WILDCAT\).
TEST(Run, TheHostRootAsDriveC) {
  TestBbs bbs;
  std::string dosRoot = "C:";
  for (char c : fs::canonical(bbs.root()).string()) dosRoot += c == '/' ? '\\' : c;
  bbs.makewild.fileDbPath = dosRoot + "\\WILDCAT\\";
  bbs.configuration = "OUTFILE=" + dosRoot + "\\LISTINGS\\FREE.TXT\r\n";
  bbs.write();
  ProgramRun run = bbs.programRun();
  run.workingDirectory = fs::canonical(bbs.home());
  run.environment.clear();
  const ProgramResult result = runProgram(run);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.row(23), framedRow("Output file is complete.")) << result.out;
  EXPECT_EQ(bbs.listingNames(), std::vector<std::string>{"FREE.TXT"});
}

TEST(Run, WorkingDirectoryOnNoDrive) {
  TestBbs bbs;
  bbs.write();
  talvoren::testing::TempDir elsewhere;
  ProgramRun run = bbs.programRun();
  run.workingDirectory = elsewhere.path();
  const ProgramResult result = runProgram(run);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE((result.out + result.err).find("TALVOREN_DRIVE_C"), std::string::npos)
      << result.out << result.err;
  EXPECT_EQ((result.out + result.err).find("\u2554"), std::string::npos)
      << "no title screen is drawn";
}

TEST(Run, HelpAndVersionPrintWithoutDrawing) {
  TestBbs bbs;
  bbs.write();
  for (const char* option : {"--help", "-h", "/?"}) {
    const ProgramResult result = bbs.run({option});
    EXPECT_EQ(result.status, 0) << option;
    for (const char* part : {"/CFG=", "TALVOREN_DRIVE_C", "PATH", "130"}) {
      EXPECT_NE(result.out.find(part), std::string::npos) << option << " names " << part;
    }
    EXPECT_EQ(result.out.find("\u2554"), std::string::npos) << option;
  }
  const ProgramResult version = bbs.run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("1.13"), std::string::npos) << version.out;
  EXPECT_EQ(version.out.find("\u2554"), std::string::npos);
  EXPECT_TRUE(bbs.listingNames().empty());
}

}  // namespace
}  // namespace talvoren::e2e

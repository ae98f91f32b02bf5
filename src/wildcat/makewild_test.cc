/*
 * Checks the decoding of MAKEWILD.DAT and the search for it. The decoder tests turn a MakewildFile
 * description into bytes, decode them in memory and compare the values and the problem text. The
 * LoadBbsConfig tests write the same kind of bytes to a fake drive, choose the current directory
 * and PATH, and run loadBbsConfig on a fresh run. They then look at run->bbs, or at the screen
 * rows of a run that ended. The fake host lasts for one test, so runs made within a test see the
 * same drive and environment.
 */
#include "wildcat/makewild.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bbs_writer/makewild_writer.h"
#include "fixture/fake_host.h"
#include "services/errors.h"

namespace talvoren {
namespace {

using bbs_writer::makewildBytes;
using bbs_writer::MakewildFile;

// Pointer and size are passed together, so zero bytes inside the file count as data and a cut file
// keeps its exact length.
MakewildValues decode(const std::string& fileBytes) {
  return decodeMakewild(
      Bytes(reinterpret_cast<const std::uint8_t*>(fileBytes.data()), fileBytes.size()));
}

// The layout number and the version text are set independently, so a case can pair the bytes of
// layout 4 with a text such as "5.0" that must be refused.
MakewildFile layout(int number, std::string version) {
  MakewildFile file;
  file.layout = number;
  file.versionText = std::move(version);
  return file;
}

MakewildFile withMaxima(MakewildFile file, std::uint16_t areas, std::uint16_t conferences) {
  file.maxFileAreas = areas;
  file.maxConferences = conferences;
  return file;
}

MakewildFile cutTo(MakewildFile file, std::size_t length) {
  file.length = length;
  return file;
}

struct DecodeCase {
  const char* label;
  MakewildFile file;
  std::string message;  // "" when the file is usable
  int layout;           // 0 when refused before the layout is known
  int maxFileAreas;
  int maxConferences;
};

// A refused version leaves the layout and both maxima at 0. A maximum outside its layout's range
// becomes 0 by itself and the other keeps its value: 32761 areas with 5 conferences decode as 0
// and 5. The upper limits tested are 32760 for layout 4 and 1000 for layout 3, each with the value
// just above it. Bytes beyond the end of a file read as blanks, so a missing 16-bit maximum is
// 0x2020, or 8224, which layout 4 accepts.
TEST(DecodeMakewild, RecognisesTheLayoutAndLimitsTheMaxima) {
  const std::vector<DecodeCase> cases = {
      {"4.10", withMaxima(layout(4, "4.10"), 200, 12), "", 4, 200, 12},
      {"4", withMaxima(layout(4, "4"), 200, 12), "", 4, 200, 12},
      {"3.30", withMaxima(layout(3, "3.30"), 200, 12), "", 3, 200, 12},
      {"V3.3", withMaxima(layout(3, "V3.3"), 200, 12), "", 3, 200, 12},
      {"14.0: a 4 not at the start", layout(4, "14.0"), "Unsupported MAKEWILD version: 14.0", 0, 0,
       0},
      {"5.0", layout(4, "5.0"), "Unsupported MAKEWILD version: 5.0", 0, 0, 0},
      {"version text longer than 5", layout(4, "4.10.2"), "Unsupported MAKEWILD version: ", 0, 0,
       0},
      {"layout 4, 32760 areas", withMaxima(layout(4, "4.10"), 32760, 32760), "", 4, 32760, 32760},
      {"layout 4, 32761 areas", withMaxima(layout(4, "4.10"), 32761, 5),
       "Unable to determine maximum file areas number.", 4, 0, 5},
      {"layout 4, 32761 conferences", withMaxima(layout(4, "4.10"), 5, 32761),
       "Unable to determine maximum conference number.", 4, 5, 0},
      {"layout 3, 1000 areas", withMaxima(layout(3, "3.30"), 1000, 1000), "", 3, 1000, 1000},
      {"layout 3, 1001 areas", withMaxima(layout(3, "3.30"), 1001, 5),
       "Unable to determine maximum file areas number.", 3, 0, 5},
      {"layout 3, 1001 conferences", withMaxima(layout(3, "3.30"), 5, 1001),
       "Unable to determine maximum conference number.", 3, 5, 0},
      {"both maxima 0: conferences first", withMaxima(layout(4, "4.10"), 0, 0),
       "Unable to determine maximum conference number.", 4, 0, 0},
      {"empty file: the version length reads as 32", cutTo(layout(4, "4.10"), 0),
       "Unsupported MAKEWILD version: ", 0, 0, 0},
      {"layout 4 cut before the maxima: both read as blanks", cutTo(layout(4, "4.10"), 1105), "", 4,
       8224, 8224},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.label);
    MakewildValues values = decode(makewildBytes(c.file));
    // The checks are EXPECT, not ASSERT, so one wrong field still lets the others and the
    // remaining cases report.
    EXPECT_EQ(makewildProblemText(values), c.message);
    EXPECT_EQ(values.layoutVersion, c.layout);
    EXPECT_EQ(values.maxFileAreas, c.maxFileAreas);
    EXPECT_EQ(values.maxConferences, c.maxConferences);
  }
}

TEST(DecodeMakewild, TakesTheTextsFromTheLayoutsOwnOffsets) {
  // The same texts must come back from both layouts. The maxima are not set here, so 100 and 10
  // are the values a MakewildFile starts with.
  for (int number : {3, 4}) {
    SCOPED_TRACE(number);
    MakewildFile file = layout(number, number == 4 ? "4.10" : "3.30");
    file.bbsName = "Lakeside Harbour BBS";
    file.fileDbPath = "D:\\BBS\\FILES\\";
    MakewildValues values = decode(makewildBytes(file));
    EXPECT_EQ(values.bbsName, "Lakeside Harbour BBS");
    EXPECT_EQ(values.fileDbPath, "D:\\BBS\\FILES\\");
    EXPECT_EQ(values.maxFileAreas, 100);
    EXPECT_EQ(values.maxConferences, 10);
  }
}

TEST(DecodeMakewild, TextsAtOrOverTheirMaximum) {
  // The longest texts that still fit are 30 characters for the name and 65 for the path, where
  // "C:\" gives 3 and the run of D gives 62.
  MakewildFile file = layout(4, "4.10");
  file.bbsName = std::string(30, 'N');
  file.fileDbPath = "C:\\" + std::string(62, 'D');  // 65 characters
  MakewildValues full = decode(makewildBytes(file));
  EXPECT_EQ(full.bbsName, file.bbsName);
  EXPECT_EQ(full.fileDbPath, file.fileDbPath);

  file.fileDbPath += "\\";  // 66 characters: over the maximum, no directory
  // A path that is too long is dropped whole; it is not cut to 65 characters, which would name
  // another directory.
  EXPECT_EQ(decode(makewildBytes(file)).fileDbPath, "");
}

TEST(DecodeMakewild, EveryTruncationDecodesWithinTheBuffer) {
  const std::string whole = makewildBytes(withMaxima(layout(4, "4.10"), 300, 20));
  // The loop includes whole.size(), so the uncut file is tested as well.
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    SCOPED_TRACE(length);
    MakewildValues values;
    ASSERT_NO_THROW(values = decode(whole.substr(0, length)));
    // In layout 4 the two maxima take the four bytes 1105 to 1108, so 1109 is the shortest length
    // that holds both. The values 300 and 20 differ from the defaults and from 8224, so neither
    // can pass for a value that was read.
    if (length >= 1109) {
      EXPECT_EQ(values.maxFileAreas, 300);
      EXPECT_EQ(values.maxConferences, 20);
    }
  }
  // Bytes after the first 1280 are not looked at.
  EXPECT_EQ(decode(whole + std::string(5000, '\xFF')).maxFileAreas, 300);
}

// Locating and reading the file in a run.

class LoadBbsConfig : public ::testing::Test {
 protected:
  // An empty directory name puts the file in the root of the drive. Only the name is set, so a
  // test can tell by bbsName which of several files was taken.
  void put(const std::string& directory, const std::string& bbsName) {
    MakewildFile file;
    file.bbsName = bbsName;
    host_.drive.write(directory.empty() ? "MAKEWILD.DAT" : directory + "/MAKEWILD.DAT",
                      makewildBytes(file));
  }
  void setPath(const std::string& value) { host_.environment.variables["PATH"] = value; }

  // Each call makes a new run on the shared host_, so a test can change PATH or the file and load
  // again.
  std::unique_ptr<talvoren::Run> load() {
    auto run = host_.makeRun();
    run->console.DetectVideo();
    run->state.shareMode = 64;
    loadBbsConfig(*run);
    return run;
  }

  // Ends the run; gives the run to look at its screen.
  std::unique_ptr<talvoren::Run> loadFailing() {
    auto run = host_.makeRun();
    run->console.DetectVideo();
    run->state.shareMode = 64;
    try {
      loadBbsConfig(*run);
      // Reached only when loadBbsConfig returns. The failure is recorded without throwing, so the
      // caller still gets its run.
      ADD_FAILURE() << "the run did not end";
    } catch (const RunEnded& ended) {
      EXPECT_EQ(ended.exitStatus, kExitFailed);
    }
    return run;
  }

  static std::string trimmed(std::string row) {
    // On a row of blanks the search gives npos, and erasing from 0 to npos leaves "", which the
    // test for an empty row relies on.
    row.erase(0, row.find_first_not_of(' '));
    return row;
  }

  testing::FakeHost host_;
};

TEST_F(LoadBbsConfig, TakesTheCurrentDirectoryBeforePath) {
  put("WILDCAT", "Current directory");
  put("OTHER", "Along PATH");
  setPath("C:\\OTHER");
  host_.chdir("WILDCAT");
  auto run = load();
  EXPECT_EQ(run->bbs.bbsName, "Current directory");
  EXPECT_EQ(run->bbs.homePath, "C:\\WILDCAT\\");
  EXPECT_EQ(run->bbs.layoutVersion, 4);
  EXPECT_EQ(run->bbs.maxFileAreas, 100);
  EXPECT_EQ(run->bbs.maxConferences, 10);
  EXPECT_EQ(run->bbs.fileDbPath, "C:\\WILDCAT\\");
  // The context is empty again after a successful load, so a later error is not shown as a failure
  // to locate the file.
  EXPECT_EQ(run->state.errorContext, "");
  EXPECT_EQ(run->databaseHandle, 0);  // closed again
}

TEST_F(LoadBbsConfig, TakesTheEarlierPathEntry) {
  put("FIRST", "First");
  put("SECOND", "Second");
  // C:\DOS holds no file here, so the search must go on past an entry without one and then stop at
  // the first that has one.
  setPath("C:\\DOS;C:\\FIRST;C:\\SECOND");
  auto run = load();
  EXPECT_EQ(run->bbs.bbsName, "First");
  EXPECT_EQ(run->bbs.homePath, "C:\\FIRST\\");
}

TEST_F(LoadBbsConfig, HomePathIsUpperCaseWithDriveAndOneBackslash) {
  put("WILDCAT", "Board");
  for (const char* entry : {"c:\\wildcat", "C:\\WILDCAT\\", "\\WILDCAT", "\\wildcat\\"}) {
    SCOPED_TRACE(entry);
    setPath(std::string("C:\\DOS;") + entry);
    EXPECT_EQ(load()->bbs.homePath, "C:\\WILDCAT\\");
  }
}

TEST_F(LoadBbsConfig, HostPathEntryGivesItsDosName) {
  put("bbs/wildcat", "Board");
  // The current directory is searched first, so the run starts in one without the file and only
  // PATH can find it.
  host_.chdir("WORK");
  // This PATH is in the host's form, with colons between entries and forward slashes, yet the home
  // path must come out as a DOS path.
  setPath("/usr/bin:" + (host_.drive.path() / "bbs/wildcat").string());
  auto run = load();
  EXPECT_EQ(run->bbs.bbsName, "Board");
  EXPECT_EQ(run->bbs.homePath, "C:\\BBS\\WILDCAT\\");
}

TEST_F(LoadBbsConfig, CurrentDirectoryOfAnotherCaseIsUpperCased) {
  put("wildcat", "Board");
  host_.chdir("wildcat");
  EXPECT_EQ(load()->bbs.homePath, "C:\\WILDCAT\\");
}

TEST_F(LoadBbsConfig, RootOfTheCurrentDrive) {
  testing::TempDir driveD;
  host_.environment.variables["TALVOREN_DRIVE_D"] = driveD.path().string();
  host_.environment.cwd = driveD.path().string();
  driveD.write("MAKEWILD.DAT", makewildBytes(MakewildFile{}));
  // A root already ends in its backslash, so no second one may be added.
  EXPECT_EQ(load()->bbs.homePath, "D:\\");
}

TEST_F(LoadBbsConfig, RootAsPathEntry) {
  put("", "Board");
  host_.chdir("WORK");
  setPath("C:\\");
  EXPECT_EQ(load()->bbs.homePath, "C:\\");
}

TEST_F(LoadBbsConfig, NotFoundShowsTheContextAndTheECode) {
  put("ELSEWHERE", "Not on the path");
  setPath("C:\\DOS;C:\\WILDCAT");
  auto run = loadFailing();
  EXPECT_EQ(trimmed(run->console.rowText(20)), "Unable to locate MAKEWILD.DAT in the DOS path.");
  EXPECT_EQ(trimmed(run->console.rowText(22)), "ECode error: 258, Element: 1");
}

TEST_F(LoadBbsConfig, NoPathAtAll) {
  // Nothing sets PATH here; the report must be the same as for a PATH without the file.
  auto run = loadFailing();
  EXPECT_EQ(trimmed(run->console.rowText(20)), "Unable to locate MAKEWILD.DAT in the DOS path.");
  EXPECT_EQ(trimmed(run->console.rowText(22)), "ECode error: 258, Element: 1");
}

TEST_F(LoadBbsConfig, AnUnusableFileEndsTheRunWithItsMessage) {
  MakewildFile file = withMaxima(layout(4, "4.10"), 0, 0);
  host_.drive.write("MAKEWILD.DAT", makewildBytes(file));
  auto run = loadFailing();
  EXPECT_EQ(trimmed(run->console.rowText(20)), "Unable to determine maximum conference number.");
  // The database handle must be 0 after a refused file too, not just after a successful load.
  EXPECT_EQ(run->databaseHandle, 0);

  host_.drive.write("MAKEWILD.DAT", makewildBytes(layout(4, "5.0")));
  run = loadFailing();
  EXPECT_EQ(trimmed(run->console.rowText(20)), "Unsupported MAKEWILD version: 5.0");
}

TEST_F(LoadBbsConfig, AnOpenFailureIsAnECodeReportWithoutTheLocatingContext) {
  // A directory of that name is counted as present but cannot be read.
  host_.chdir("WILDCAT/MAKEWILD.DAT");
  // The line above leaves a directory called MAKEWILD.DAT; this one makes its parent the current
  // directory, so the search meets it first.
  host_.chdir("WILDCAT");
  auto run = loadFailing();
  EXPECT_EQ(trimmed(run->console.rowText(20)), "");
  EXPECT_EQ(trimmed(run->console.rowText(22)), "ECode error: 261, Element: 1");
}

}  // namespace
}  // namespace talvoren

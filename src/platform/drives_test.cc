#include "platform/drives.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture/fake_platform.h"
#include "platform/host_errors.h"

namespace talvoren {
namespace {

using testing::FakeEnvironment;
using testing::TempDir;

// Drive C: on a temporary directory (and D: on a second one when asked),
// with the working directory somewhere below C:.
class Drives : public ::testing::Test {
 protected:
  Drives() {
    environment_.variables["TALVOREN_DRIVE_C"] = c_.path().string();
    environment_.cwd = c_.path().string();
  }

  void addDriveD() { environment_.variables["TALVOREN_DRIVE_D"] = d_.path().string(); }

  // The map with the working directory at `relative` below C:.
  DriveMap map(const std::string& relative = "") {
    const std::string cwd = relative.empty() ? c_.path().string() : (c_.path() / relative).string();
    std::filesystem::create_directories(cwd);
    environment_.cwd = cwd;
    DriveMap drives = DriveMap::fromEnvironment(environment_);
    EXPECT_TRUE(drives.setWorkingDirectory(cwd));
    return drives;
  }

  std::string onC(const std::string& relative) const { return (c_.path() / relative).string(); }
  std::string onD(const std::string& relative) const { return (d_.path() / relative).string(); }

  TempDir c_;
  TempDir d_;
  FakeEnvironment environment_;
};

TEST(DriveMapEnvironment, WithoutVariablesTheHostRootIsDriveC) {
  FakeEnvironment environment;
  environment.cwd = "/usr/share";
  DriveMap drives = DriveMap::fromEnvironment(environment);
  EXPECT_EQ(drives.root('C'), "/");
  EXPECT_EQ(drives.root('D'), std::nullopt);
  ASSERT_TRUE(drives.setWorkingDirectory("/usr/share"));
  EXPECT_EQ(drives.currentDrive(), 3);
  EXPECT_EQ(drives.currentDirectory(), "USR\\SHARE");
  EXPECT_EQ(drives.dosNameOf("/home/me/bbs"), "C:\\HOME\\ME\\BBS");
}

TEST(DriveMapEnvironment, OnlyTheDrivesSetExist) {
  FakeEnvironment environment;
  environment.variables["TALVOREN_DRIVE_E"] = "/srv/bbs/";
  environment.variables["TALVOREN_DRIVE_F"] = "";  // names nothing
  DriveMap drives = DriveMap::fromEnvironment(environment);
  EXPECT_EQ(drives.root('C'), std::nullopt);
  EXPECT_EQ(drives.root('e'), "/srv/bbs");
  EXPECT_EQ(drives.root('F'), std::nullopt);
  EXPECT_FALSE(drives.setWorkingDirectory("/home/me"));
  EXPECT_EQ(drives.resolve("C:\\ANY").dosError, kDosInvalidDrive);
  EXPECT_EQ(drives.dosNameOf("/home/me"), std::nullopt);

  // Set, but to nothing: no drive at all, and the host's root does not
  // stand in, so no listing can land in "/".
  FakeEnvironment empty;
  empty.variables["TALVOREN_DRIVE_C"] = "";
  EXPECT_EQ(DriveMap::fromEnvironment(empty).root('C'), std::nullopt);
}

// The longest root that holds the working directory wins, component by
// component ("/x/bbs" holds "/x/bbs/files" but not "/x/bbsold").
TEST_F(Drives, TheLongestRootHoldingTheWorkingDirectoryIsCurrent) {
  environment_.variables["TALVOREN_DRIVE_D"] = onC("bbs");
  std::filesystem::create_directories(onC("bbs/Files"));
  std::filesystem::create_directories(onC("bbsold"));
  DriveMap drives = DriveMap::fromEnvironment(environment_);

  ASSERT_TRUE(drives.setWorkingDirectory(onC("bbs/Files")));
  EXPECT_EQ(drives.currentDrive(), 4);
  EXPECT_EQ(drives.currentDirectory(), "FILES");
  ASSERT_TRUE(drives.setWorkingDirectory(onC("bbs")));
  EXPECT_EQ(drives.currentDrive(), 4);
  EXPECT_EQ(drives.currentDirectory(), "");
  ASSERT_TRUE(drives.setWorkingDirectory(onC("bbsold")));
  EXPECT_EQ(drives.currentDrive(), 3);
  EXPECT_EQ(drives.currentDirectory(), "BBSOLD");
  EXPECT_FALSE(drives.setWorkingDirectory(d_.path().string()));

  EXPECT_EQ(drives.dosNameOf(onC("bbs/Files")), "D:\\FILES");
  EXPECT_EQ(drives.dosNameOf(onC("bbsold/")), "C:\\BBSOLD");
  EXPECT_EQ(drives.dosNameOf(c_.path().string()), "C:\\");
}

TEST_F(Drives, NamesResolveCaseInsensitivelyFromTheirStart) {
  addDriveD();
  c_.write("Wildcat/MakeWild.dat", "m");
  c_.write("Wildcat/Files/AllFiles.DAT", "a");
  c_.write("work/Local.cfg", "l");
  d_.write("bbs/x.txt", "x");
  const DriveMap drives = map("work");

  struct Case {
    std::string dosName;
    std::string hostPath;
  };
  const std::vector<Case> cases = {
      {"C:\\WILDCAT\\MAKEWILD.DAT", onC("Wildcat/MakeWild.dat")},
      {"c:\\wildcat\\files\\allfiles.dat", onC("Wildcat/Files/AllFiles.DAT")},
      {"C:/WILDCAT//FILES\\\\ALLFILES.DAT", onC("Wildcat/Files/AllFiles.DAT")},
      {"\\WILDCAT\\MAKEWILD.DAT", onC("Wildcat/MakeWild.dat")},
      {"LOCAL.CFG", onC("work/Local.cfg")},
      {"C:LOCAL.CFG", onC("work/Local.cfg")},
      {"..\\WILDCAT\\.\\MAKEWILD.DAT", onC("Wildcat/MakeWild.dat")},
      {"..\\..\\..\\WILDCAT\\MAKEWILD.DAT", onC("Wildcat/MakeWild.dat")},
      {"C:\\..\\WORK\\LOCAL.CFG", onC("work/Local.cfg")},
      {"D:\\BBS\\X.TXT", onD("bbs/x.txt")},
      {"D:BBS\\X.TXT", onD("bbs/x.txt")},  // another drive stands at its root
      {"C:\\", c_.path().string()},
  };
  for (const Case& c : cases) {
    const DriveMap::Resolution resolved = drives.resolve(c.dosName);
    EXPECT_TRUE(resolved.ok()) << c.dosName << ": " << resolved.dosError;
    EXPECT_EQ(resolved.hostPath, c.hostPath) << c.dosName;
  }
}

TEST_F(Drives, AnExactMatchWinsThenTheFirstCaseInByteOrder) {
  c_.write("dir/Name.txt", "1");
  c_.write("dir/NAME.TXT", "2");
  c_.write("dir/name.txt", "3");
  c_.write("other/nAmE.TxT", "4");
  c_.write("other/NaMe.tXt", "5");
  const DriveMap drives = map();
  EXPECT_EQ(drives.resolve("DIR\\NAME.TXT").hostPath, onC("dir/NAME.TXT"));
  EXPECT_EQ(drives.resolve("DIR\\name.txt").hostPath, onC("dir/name.txt"));
  EXPECT_EQ(drives.resolve("DIR\\NAME.txt").hostPath,
            onC("dir/NAME.TXT"));  // "NAME.TXT" < "Name.txt"
  EXPECT_EQ(drives.resolve("OTHER\\NAME.TXT").hostPath, onC("other/NaMe.tXt"));
}

// Two directories that differ only in case: the one that leads to the name
// is taken, the exact one first.
TEST_F(Drives, EveryCaseOfADirectoryIsTriedInTurn) {
  c_.write("BBS/ONLY.CFG", "upper");
  c_.write("bbs/only.cfg", "lower");
  c_.write("bbs/sub/night.cfg", "night");
  const DriveMap drives = map();
  EXPECT_EQ(drives.resolve("C:\\BBS\\ONLY.CFG").hostPath, onC("BBS/ONLY.CFG"));
  EXPECT_EQ(drives.resolve("C:\\bbs\\ONLY.CFG").hostPath, onC("bbs/only.cfg"));
  EXPECT_EQ(drives.resolve("C:\\BBS\\SUB\\NIGHT.CFG").hostPath, onC("bbs/sub/night.cfg"));
  // Not found along any: the failure of the preferred one is reported.
  EXPECT_EQ(drives.resolve("C:\\BBS\\NONE.CFG").dosError, kDosFileNotFound);
  EXPECT_EQ(drives.resolve("C:\\BBS\\NONE\\X.CFG").dosError, kDosPathNotFound);
}

TEST_F(Drives, FailuresFollowDosNumbering) {
  c_.write("WILDCAT/MAKEWILD.DAT", "m");
  const DriveMap drives = map();
  struct Case {
    std::string dosName;
    int dosError;
  };
  const std::vector<Case> cases = {
      {"C:\\WILDCAT\\NOSUCH.DAT", kDosFileNotFound},
      {"C:\\NOSUCH\\MAKEWILD.DAT", kDosPathNotFound},
      {"C:\\WILDCAT\\MAKEWILD.DAT\\X", kDosPathNotFound},  // a file on the way
      {"D:\\WILDCAT\\MAKEWILD.DAT", kDosInvalidDrive},
      {"C:\\WILDCAT\\" + std::string(300, 'N'), kDosPathNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drives.resolve(c.dosName).dosError, c.dosError) << c.dosName;
    EXPECT_TRUE(drives.resolve(c.dosName).hostPath.empty()) << c.dosName;
  }
  EXPECT_EQ(drives.resolve("C:\\WILDCAT\\" + std::string(300, 'N')).hostError, ENAMETOOLONG);
  EXPECT_EQ(drives.resolve("D:X").hostError, ENODEV);
}

TEST_F(Drives, ACreatedFileReplacesAnyCaseOrIsNamedAsWritten) {
  c_.write("Lists/Free.bbs", "old");
  const DriveMap drives = map();
  EXPECT_EQ(drives.resolveForCreate("C:\\LISTS\\FREE.BBS").hostPath, onC("Lists/Free.bbs"));
  EXPECT_EQ(drives.resolveForCreate("C:\\LISTS\\NEW.BBS").hostPath, onC("Lists/NEW.BBS"));
  EXPECT_EQ(drives.resolveForCreate("C:\\NOPE\\NEW.BBS").dosError, kDosPathNotFound);
  EXPECT_EQ(drives.resolveForCreate("Q:\\NEW.BBS").dosError, kDosInvalidDrive);
}

// File names are bytes: nothing is converted on the way (0x81 is a
// code page 437 u-umlaut, and no valid UTF-8 on its own).
TEST_F(Drives, NameBytesPassThroughUnchanged) {
  const std::string name = "GR\x81N.TXT";
  c_.write(name, "g");
  const DriveMap drives = map();
  EXPECT_EQ(drives.resolve("C:\\gr\x81n.txt").hostPath, onC(name));
  EXPECT_EQ(drives.resolveForCreate("C:\\\x81\xE1.TXT").hostPath, onC("\x81\xE1.TXT"));
}

// Run from bbs/wildcat while BBS/WILDCAT and bbs/WILDCAT exist too: the
// current directory's DOS name, and every name that starts with it, is the
// working directory itself, never the sibling that matches it exactly.
TEST_F(Drives, TheWorkingDirectoryWinsOverItsCaseSiblings) {
  for (const char* sibling : {"BBS/WILDCAT", "bbs/WILDCAT"})
    c_.write(std::string(sibling) + "/TALVOREN.CFG", "s");
  c_.write("BBS/WILDCAT/ONLYHERE.DAT", "s");
  c_.write("bbs/wildcat/TALVOREN.CFG", "mine");
  c_.write("bbs/wildcat/nodes/NODE1.CFG", "n");
  c_.write("BBS/OTHER.CFG", "o");
  const DriveMap drives = map("bbs/wildcat");
  ASSERT_EQ(drives.currentDirectory(), "BBS\\WILDCAT");
  struct Case {
    std::string dosName;
    std::string hostPath;  // empty: not found
  };
  const std::vector<Case> cases = {
      {"C:\\BBS\\WILDCAT", "bbs/wildcat"},
      {"C:\\BBS\\WILDCAT\\TALVOREN.CFG", "bbs/wildcat/TALVOREN.CFG"},
      {"\\bbs\\wildcat\\talvoren.cfg", "bbs/wildcat/TALVOREN.CFG"},
      {"C:/BBS//WILDCAT/NODES/NODE1.CFG", "bbs/wildcat/nodes/NODE1.CFG"},
      {"TALVOREN.CFG", "bbs/wildcat/TALVOREN.CFG"},
      // What only a sibling holds is not in the working directory.
      {"C:\\BBS\\WILDCAT\\ONLYHERE.DAT", ""},
      // Names that do not start with it are matched as ever.
      {"C:\\BBS\\OTHER.CFG", "BBS/OTHER.CFG"},
      {"C:\\BBS\\WILDCAT\\..\\OTHER.CFG", ""},
  };
  for (const Case& c : cases) {
    const DriveMap::Resolution found = drives.resolve(c.dosName);
    EXPECT_EQ(found.hostPath, c.hostPath.empty() ? "" : onC(c.hostPath)) << c.dosName;
  }
  EXPECT_EQ(drives.resolveForCreate("C:\\BBS\\WILDCAT\\NEW.TXT").hostPath,
            onC("bbs/wildcat/NEW.TXT"));
  EXPECT_EQ(drives.resolve(*drives.dosNameOf(onC("bbs/wildcat"))).hostPath, onC("bbs/wildcat"));
}

// A byte 0 is a byte of the name: no host name holds one, so the component
// that holds it names nothing, and the host never sees the name.
TEST_F(Drives, ANameHoldingAByteZeroNamesNothing) {
  c_.write("WILDCAT/MAKEWILD.DAT", "m");
  c_.write("WILDCAT/M", "cut short");
  c_.write("W", "cut short");
  const DriveMap drives = map();
  const std::string nul(1, '\0');
  struct Case {
    std::string dosName;
    int dosError;
    int createError;  // host error of resolveForCreate, 0 when it succeeds
  };
  const std::vector<Case> cases = {
      {nul + ":\\WILDCAT\\MAKEWILD.DAT", kDosInvalidDrive, ENODEV},
      {"1:\\WILDCAT\\MAKEWILD.DAT", kDosInvalidDrive, ENODEV},
      {"C:\\W" + nul + "ILDCAT\\MAKEWILD.DAT", kDosPathNotFound, ENOTDIR},
      {"C:\\W" + nul + "\\MAKEWILD.DAT", kDosPathNotFound, ENOTDIR},
      {"C:\\WILDCAT\\M" + nul + "AKEWILD.DAT", kDosFileNotFound, EILSEQ},
      {"C:\\WILDCAT\\MAKEWILD.DAT" + nul, kDosFileNotFound, EILSEQ},
      {"C:\\WILDCAT\\MAKEWILD.DAT", 0, 0},
  };
  for (const Case& c : cases) {
    const DriveMap::Resolution found = drives.resolve(c.dosName);
    EXPECT_EQ(found.dosError, c.dosError) << ::testing::PrintToString(c.dosName);
    const DriveMap::Resolution created = drives.resolveForCreate(c.dosName);
    EXPECT_EQ(created.hostError, c.createError) << ::testing::PrintToString(c.dosName);
    if (c.createError == 0) {
      EXPECT_EQ(created.hostPath, onC("WILDCAT/MAKEWILD.DAT"));
    }
  }
}

// Directories are read once and remembered; one that has changed since is
// read again, so a name that appears under another case is found.
TEST_F(Drives, AChangedDirectoryIsReadAgain) {
  c_.write("BBS/A.CFG", "a");
  const DriveMap drives = map();
  // A directory changed long ago is remembered as read.
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, onC("BBS").c_str(), old, 0), 0);
  EXPECT_EQ(drives.resolve("C:\\BBS\\TALVOREN.CFG").dosError, kDosFileNotFound);
  EXPECT_EQ(drives.resolve("C:\\BBS\\TALVOREN.CFG").dosError, kDosFileNotFound);
  c_.write("BBS/talvoren.cfg", "new");
  EXPECT_EQ(drives.resolve("C:\\BBS\\TALVOREN.CFG").hostPath, onC("BBS/talvoren.cfg"));
  std::filesystem::rename(onC("BBS/talvoren.cfg"), onC("BBS/Talvoren.Cfg"));
  EXPECT_EQ(drives.resolve("C:\\BBS\\TALVOREN.CFG").hostPath, onC("BBS/Talvoren.Cfg"));
}

// A directory that is the parent of many names looked for (the siblings of
// a long PATH) is kept whole after the second name: every name of it is
// still matched in each case, the exact one first and then the others in
// byte order, and a sibling added later is found.
TEST_F(Drives, AParentOfManySiblingsMatchesEachOfThemInEveryCase) {
  for (int i = 0; i < 60; ++i) c_.write("P/d" + std::to_string(i) + "/F.CFG", "f");
  c_.write("P/DX/OTHER", "o");
  c_.write("P/Dx/OTHER", "o");
  c_.write("P/dx/F.CFG", "x");
  c_.write("P/dY/F.CFG", "y");
  c_.write("P/dy/F.CFG", "y");
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, onC("P").c_str(), old, 0), 0);
  const DriveMap drives = map();
  struct Case {
    std::string dosName;
    std::string hostPath;  // empty: not found
  };
  std::vector<Case> cases;
  for (int i = 0; i < 60; i += 7) {
    cases.push_back(
        {"C:\\P\\D" + std::to_string(i) + "\\F.CFG", "P/d" + std::to_string(i) + "/F.CFG"});
  }
  cases.push_back({"C:\\P\\DX\\F.CFG", "P/dx/F.CFG"});  // DX and Dx hold no F.CFG
  cases.push_back({"C:\\P\\dX\\F.CFG", "P/dx/F.CFG"});
  cases.push_back({"C:\\P\\DY\\F.CFG", "P/dY/F.CFG"});  // dY before dy in byte order
  cases.push_back({"C:\\P\\dy\\F.CFG", "P/dy/F.CFG"});  // the exact case first
  cases.push_back({"C:\\P\\D60\\F.CFG", ""});
  cases.push_back({"C:\\P\\DZ\\F.CFG", ""});
  // Twice over: once as the directory is read, once from what was kept.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      const DriveMap::Resolution resolved = drives.resolve(c.dosName);
      if (c.hostPath.empty()) {
        EXPECT_FALSE(resolved.ok()) << c.dosName;
      } else {
        EXPECT_EQ(resolved.hostPath, onC(c.hostPath)) << c.dosName << " round " << round;
      }
    }
  }
  c_.write("P/d60/F.CFG", "new");
  EXPECT_EQ(drives.resolve("C:\\P\\D60\\F.CFG").hostPath, onC("P/d60/F.CFG"));
  EXPECT_EQ(drives.resolve("C:\\P\\D7\\F.CFG").hostPath, onC("P/d7/F.CFG"));
}

// The mapping behind ECode and the text-file run errors, for the conditions
// that the file tests cannot bring about on a healthy disk.
TEST(HostErrors, ConditionsATestCannotProvoke) {
  struct Case {
    int hostError;
    int dosError;
    int runError;
  };
  const std::vector<Case> cases = {
      {EIO, 30, 57},   {ENOSPC, 31, 61}, {EFBIG, 31, 61},       {EMFILE, 4, 67},
      {ENFILE, 4, 67}, {EROFS, 5, 70},   {ENAMETOOLONG, 3, 64}, {EILSEQ, 3, 64},
      {EBADF, 6, 57},  {ENODEV, 15, 68}, {EPERM, 5, 70},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dosErrorOf(c.hostError), c.dosError) << c.hostError;
    EXPECT_EQ(runErrorOf(c.hostError), c.runError) << c.hostError;
  }
}

}  // namespace
}  // namespace talvoren

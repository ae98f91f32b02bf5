#include "services/file_services.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "fixture/fake_host.h"
#include "services/run.h"

namespace talvoren {
namespace {

using testing::FakeHost;
using testing::TempDir;

constexpr std::size_t kDirectoryText = 67;  // what the callers prepare

// A run on drive C: (and D: on a second directory), the working directory
// at `WORK` below C:, and helpers for the caller's blank-filled texts.
class Services : public ::testing::Test {
 protected:
  Services() {
    host_.environment.variables["TALVOREN_DRIVE_D"] = d_.path().string();
    host_.chdir("WORK");
  }

  talvoren::Run& run() {
    if (!run_) run_ = host_.makeRun();
    return *run_;
  }
  FileServices& files() { return run().files; }
  std::int16_t ecode() { return run().ecode; }

  void setPath(const std::string& value) { host_.environment.variables["PATH"] = value; }

  // FindOnPath with a 67-blank directory text; the text as the caller reads
  // it back: up to its NUL, or "untouched" when it still is all blanks.
  std::string findOnPath(const std::string& name) {
    std::string directory(kDirectoryText, ' ');
    files().FindOnPath(name, 0, directory);
    EXPECT_EQ(directory.size(), kDirectoryText);
    if (directory == std::string(kDirectoryText, ' ')) return "untouched";
    const std::size_t nul = directory.find('\0');
    EXPECT_NE(nul, std::string::npos);
    // Past the NUL the caller's blanks are as they were.
    EXPECT_EQ(directory.substr(nul + 1), std::string(kDirectoryText - nul - 1, ' '));
    return directory.substr(0, nul);
  }

  std::int16_t open(const std::string& name, int mode = 64) {
    std::int16_t handle = 0;
    files().OpenCloseFile(0, name, mode, 0, handle);
    return handle;
  }

  std::string onC(const std::string& relative) const {
    return (host_.drive.path() / relative).string();
  }

  FakeHost host_;
  TempDir d_;
  std::unique_ptr<talvoren::Run> run_;
};

TEST_F(Services, FindOnPathSearchesTheDosPathInOrder) {
  host_.drive.write("WILDCAT/MAKEWILD.DAT", "m");
  host_.drive.write("ROOT.CFG", "r");
  d_.write("BBS/ROOT.CFG", "d");
  d_.write("BBS/ONLYD.CFG", "d");

  setPath("C:\\DOS;C:\\WILDCAT");
  EXPECT_EQ(findOnPath("MAKEWILD.DAT"), "C:\\WILDCAT");
  EXPECT_EQ(ecode(), 0);

  setPath("C:\\;D:\\BBS");
  EXPECT_EQ(findOnPath("ROOT.CFG"), "C:\\");
  EXPECT_EQ(ecode(), 0);
  EXPECT_EQ(findOnPath("ONLYD.CFG"), "D:\\BBS");

  // The entry comes back as written, a trailing backslash included.
  setPath("c:\\dos\\;c:\\wildcat\\");
  EXPECT_EQ(findOnPath("makewild.dat"), "c:\\wildcat\\");
}

// Along a long PATH the directories are read ahead side by side; the search
// finds what it found in turn: the first directory that holds the name in
// any case, nothing for a name that no directory holds.
TEST_F(Services, ALongPathIsSearchedInOrder) {
  std::string dosPath;
  std::string hostPath;
  for (int i = 1; i <= 40; ++i) {
    const std::string name = "D" + std::to_string(i);
    if (i % 7 != 0) host_.drive.write(name + "/OTHER.CFG", "o");  // every 7th is missing
    dosPath += (dosPath.empty() ? "" : ";") + ("C:\\" + name);
    hostPath += (hostPath.empty() ? "" : ":") + onC(name);
  }
  host_.drive.write("D37/Night.Cfg", "37");
  host_.drive.write("D39/NIGHT.CFG", "39");
  // Directories that changed an hour ago, so that what is read ahead is kept
  // and the search takes it from there.
  for (const auto& entry : std::filesystem::directory_iterator(host_.drive.path())) {
    std::filesystem::last_write_time(
        entry.path(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }
  setPath(dosPath + ";X:\\UNMAPPED");
  EXPECT_EQ(findOnPath("NIGHT.CFG"), "C:\\D37");
  EXPECT_EQ(ecode(), 0);
  EXPECT_EQ(findOnPath("MISSING.CFG"), "untouched");
  EXPECT_EQ(ecode(), 258);

  setPath(hostPath);
  EXPECT_EQ(findOnPath("NIGHT.CFG"), "C:\\D37");
  EXPECT_EQ(findOnPath("MISSING.CFG"), "untouched");
  EXPECT_EQ(ecode(), 258);
}

// A search that found nothing is asked again (the configuration is looked
// for many times): while none of the directories its answer came from has
// changed it is answered at once, and as soon as one has, the name is found
// there, through whatever way of case siblings leads to it.
TEST_F(Services, ARepeatedSearchFindsWhatAppearedSince) {
  struct Case {
    const char* name;
    std::string created;   // below C:, after the first search
    std::string expected;  // what FindOnPath then gives
  };
  const Case cases[] = {
      {"in a directory along PATH", "D5/NIGHT.CFG", "C:\\D5"},
      {"under another case", "D3/night.cfg", "C:\\D3"},
      {"in a case sibling of a PATH directory", "d2/NIGHT.CFG", "C:\\D2"},
      {"in a case sibling of a directory on the way", "sub/D9/NIGHT.CFG", "C:\\SUB\\D9"},
      {"in the working directory", "WORK/NIGHT.CFG", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.drive.clear();
    run_.reset();
    std::string dosPath;
    for (int i = 1; i <= 20; ++i) {
      host_.drive.write("D" + std::to_string(i) + "/OTHER.CFG", "o");
      dosPath += "C:\\D" + std::to_string(i) + ";";
    }
    host_.drive.write("d2/OTHER.CFG", "o");
    host_.drive.write("SUB/D9/OTHER.CFG", "o");
    host_.drive.write("sub/D9/OTHER.CFG", "o");
    host_.drive.write("WORK/OTHER.CFG", "o");
    // Settled long ago, so that what was seen counts until a change.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(host_.drive.path())) {
      std::filesystem::last_write_time(
          entry.path(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    }
    std::filesystem::last_write_time(
        host_.drive.path(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    setPath(dosPath + "C:\\SUB\\D9");
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_EQ(findOnPath("NIGHT.CFG"), "untouched");
      EXPECT_EQ(ecode(), 258);
    }
    host_.drive.write(c.created, "n");
    EXPECT_EQ(findOnPath("NIGHT.CFG"), c.expected);
    EXPECT_EQ(ecode(), 0);
  }
}

TEST_F(Services, AnEmptyPathEntryEndsTheSearch) {
  d_.write("BBS/ONLYD.CFG", "d");
  for (const std::string path : {"C:\\DOS;;D:\\BBS", ";D:\\BBS", "C:\\DOS;"}) {
    setPath(path);
    run().ecode = 0;
    EXPECT_EQ(findOnPath("ONLYD.CFG"), "untouched") << path;
    EXPECT_EQ(ecode(), 258) << path;
  }
  setPath("C:\\DOS;D:\\BBS;");
  EXPECT_EQ(findOnPath("ONLYD.CFG"), "D:\\BBS");
}

TEST_F(Services, ANameAsNamedIsFoundWithoutPath) {
  host_.drive.write("WORK/TALVOREN.CFG", "here");
  host_.drive.write("WORK/SUB/NIGHT.CFG", "here");
  host_.drive.write("ELSEWHERE/TALVOREN.CFG", "there");
  setPath("C:\\ELSEWHERE");
  EXPECT_EQ(findOnPath("TALVOREN.CFG"), "");
  EXPECT_EQ(ecode(), 0);
  EXPECT_EQ(findOnPath(std::string("talvoren.cfg\0", 13)), "");
  EXPECT_EQ(findOnPath("SUB\\NIGHT.CFG"), "");
  EXPECT_EQ(findOnPath("C:\\WORK\\SUB\\NIGHT.CFG"), "");
}

TEST_F(Services, NoPathOrNoNameIsNotFound) {
  host_.drive.write("WILDCAT/MAKEWILD.DAT", "m");
  run().ecode = 0;
  EXPECT_EQ(findOnPath("MAKEWILD.DAT"), "untouched");
  EXPECT_EQ(ecode(), 258);

  setPath("C:\\WILDCAT");
  run().ecode = 0;
  EXPECT_EQ(findOnPath(""), "untouched");
  EXPECT_EQ(ecode(), 258);
  EXPECT_EQ(findOnPath(std::string(1, '\0')), "untouched");
  EXPECT_EQ(ecode(), 258);
  EXPECT_EQ(findOnPath("NOSUCH.DAT"), "untouched");
  EXPECT_EQ(ecode(), 258);
}

// A host-style PATH: each directory under a mapped drive is searched and
// yields its DOS name; one on no drive, or an empty entry, never matches.
TEST_F(Services, AHostPathYieldsDosNames) {
  TempDir unmapped;
  unmapped.write("MAKEWILD.DAT", "not on a drive");
  host_.drive.write("bbs/wildcat/makewild.dat", "m");
  d_.write("bin/other.cfg", "o");
  const std::string wildcat = onC("bbs/wildcat");

  setPath(unmapped.path().string() + ":" + onC("usr/bin") + ":" + wildcat + "/");
  EXPECT_EQ(findOnPath("MAKEWILD.DAT"), "C:\\BBS\\WILDCAT");
  setPath((d_.path() / "bin").string() + ":/nowhere");
  EXPECT_EQ(findOnPath("OTHER.CFG"), "D:\\BIN");
  // Relative entries stand for directories below the working directory.
  host_.drive.write("WORK/tools/tool.cfg", "t");
  setPath("tools");
  EXPECT_EQ(findOnPath("TOOL.CFG"), "C:\\WORK\\TOOLS");

  setPath(unmapped.path().string());
  EXPECT_EQ(findOnPath("MAKEWILD.DAT"), "untouched");
  EXPECT_EQ(ecode(), 258);
  setPath(onC("usr/bin") + "::" + wildcat);
  EXPECT_EQ(findOnPath("MAKEWILD.DAT"), "untouched");
  EXPECT_EQ(ecode(), 258);
}

// A PATH directory longer than the caller's 67-character text is searched
// like any other: the text grows to hold it with its NUL. The search reads
// at most 32,768 characters of the environment.
TEST_F(Services, LongEntriesAreSearchedAndLongPathsDoNotOverrun) {
  const std::string deep = "C:\\" + std::string(70, 'D');
  host_.drive.write(std::string(70, 'D') + "/FOUND.CFG", "deep");
  host_.drive.write("NEAR/FOUND.CFG", "near");
  for (const std::string& path : {deep + ";C:\\NEAR", deep}) {
    setPath(path);
    std::string directory(kDirectoryText, ' ');
    files().FindOnPath("FOUND.CFG", 0, directory);
    EXPECT_EQ(ecode(), 0) << path;
    EXPECT_EQ(directory, deep + '\0') << path;
  }

  std::string filler;
  while (filler.size() < 32800) filler += "C:\\NOWHERE;";
  setPath(filler + "C:\\NEAR");
  EXPECT_EQ(findOnPath("FOUND.CFG"), "untouched");
  EXPECT_EQ(ecode(), 258);
  setPath(std::string(filler.substr(0, 11 * 2900)) + "C:\\NEAR");
  EXPECT_EQ(findOnPath("FOUND.CFG"), "C:\\NEAR");

  EXPECT_EQ(findOnPath(std::string(300, 'N')), "untouched");
  EXPECT_EQ(ecode(), 258);
}

// A byte 0 is part of the name, as the BBS's files can bring one into the
// names of the database and FILEAREA.DAT: the component that holds it names
// nothing, and the name is never cut where the host would see it end. Only
// one NUL at the very end is the callers' terminator.
TEST_F(Services, ANameHoldingAByteZeroNamesNothing) {
  host_.drive.write("WILDCAT/FILEAREA.DAT", "areas");
  host_.drive.write("WILDCAT/F", "cut short");
  host_.drive.write("W", "cut short");
  const std::string nul(1, '\0');
  struct Case {
    std::string name;
    int ecode;
  };
  const std::vector<Case> cases = {
      {nul + ":\\WILDCAT\\FILEAREA.DAT", 259},        {"C:\\W" + nul + "ILDCAT\\FILEAREA.DAT", 259},
      {"C:\\W" + nul + "\\FILEAREA.DAT", 259},        {"C:\\WILDCAT\\F" + nul + "ILEAREA.DAT", 258},
      {"C:\\WILDCAT\\FILEAREA.DAT" + nul + nul, 258}, {"C:\\WILDCAT\\FILEAREA.DAT" + nul, 0},
  };
  for (const Case& c : cases) {
    const std::string shown = ::testing::PrintToString(c.name);
    std::int16_t handle = 0;
    files().OpenCloseFile(2, c.name, 66, 0, handle);
    EXPECT_EQ(ecode(), c.ecode) << shown;
    if (ecode() == 0) {
      files().OpenCloseFile(0, "", 0, 0, handle);
    }
    int attribute = 0;
    std::string time = "  :  :  ", date = "  /  /  ", found(13, ' ');
    std::int32_t size = 0;
    files().FindEntry(attribute, time, date, size, c.name, found, 1);
    EXPECT_EQ(ecode(), c.ecode) << shown;
    EXPECT_EQ(files().CountMatchingFiles(c.name), c.ecode == 0 ? 1 : 0) << shown;
  }
  // A NUL at the start is no empty name: nothing is closed.
  std::int16_t handle = open("C:\\WILDCAT\\FILEAREA.DAT");
  ASSERT_EQ(ecode(), 0);
  files().OpenCloseFile(0, nul + "X", 64, 0, handle);
  EXPECT_EQ(ecode(), 258);
  files().OpenCloseFile(0, "", 0, 0, handle);
  EXPECT_EQ(ecode(), 0);
}

TEST_F(Services, DirectoryOpGivesTheCurrentDirectoryAndDrive) {
  host_.chdir("");
  int drive = 0;
  std::string path(kDirectoryText, ' ');
  run().ecode = 99;
  files().DirectoryOp(1, drive, path);
  EXPECT_EQ(ecode(), 0);
  EXPECT_EQ(drive, 3);
  EXPECT_EQ(path[0], '\0');
  EXPECT_EQ(path.size(), kDirectoryText);

  run_.reset();
  host_.chdir("Wildcat/Files");
  drive = 0;
  path.assign(kDirectoryText, ' ');
  files().DirectoryOp(1, drive, path);
  EXPECT_EQ(path.substr(0, path.find('\0')), "WILDCAT\\FILES");
  EXPECT_EQ(drive, 3);

  // An empty text asks for nothing but the drive.
  std::string none;
  drive = 0;
  files().DirectoryOp(1, drive, none);
  EXPECT_EQ(none, "");
  EXPECT_EQ(drive, 3);

  // Another drive stands at its root; an unmapped one is refused.
  drive = 4;
  path.assign(kDirectoryText, ' ');
  files().DirectoryOp(1, drive, path);
  EXPECT_EQ(path[0], '\0');
  EXPECT_EQ(drive, 3);
  drive = 17;
  path.assign(kDirectoryText, ' ');
  files().DirectoryOp(1, drive, path);
  EXPECT_EQ(ecode(), 256 + 15);
  EXPECT_EQ(path, std::string(kDirectoryText, ' '));
  EXPECT_EQ(drive, 3);
}

// A directory deeper than the caller's text is given whole, not cut short.
TEST_F(Services, ADeepDirectoryIsNotCutShort) {
  const std::string deep = std::string(40, 'A') + "/" + std::string(40, 'B');
  host_.chdir(deep);
  int drive = 0;
  std::string path(kDirectoryText, ' ');
  files().DirectoryOp(1, drive, path);
  EXPECT_EQ(path, std::string(40, 'A') + "\\" + std::string(40, 'B') + '\0');
}

class Reading : public Services {
 protected:
  Reading() {
    std::string bytes(256, '\0');
    std::iota(bytes.begin(), bytes.end(), '\0');
    host_.drive.write("WILDCAT/Bytes.Dat", bytes);
    host_.drive.write("WILDCAT/EMPTY.DAT", "");
  }

  // Reads `count` bytes at `position` into a fresh buffer of `room` bytes.
  std::vector<std::uint8_t> read(std::int16_t handle, std::int32_t position, std::int16_t& count,
                                 std::size_t room = 16) {
    std::vector<std::uint8_t> buffer(room, 0xEE);
    files().BlockTransfer(handle, 0, position, buffer, count);
    return buffer;
  }

  static std::vector<std::uint8_t> sequence(int from, int length) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    std::iota(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(from));
    return bytes;
  }
};

TEST_F(Reading, PositionZeroReadsFromWhereTheFileStands) {
  const std::int16_t handle = open("C:\\WILDCAT\\BYTES.DAT");
  ASSERT_EQ(ecode(), 0);
  ASSERT_GE(handle, 5);

  std::int16_t count = 16;
  EXPECT_EQ(read(handle, 0, count), sequence(0, 16));
  EXPECT_EQ(count, 16);
  count = 16;
  EXPECT_EQ(read(handle, 0, count), sequence(16, 16));  // continues

  std::int32_t size = -1;
  files().FileSizeRewind(handle, size);
  EXPECT_EQ(ecode(), 0);
  EXPECT_EQ(size, 256);
  count = 16;
  EXPECT_EQ(read(handle, 0, count), sequence(0, 16));  // rewound

  count = 16;
  EXPECT_EQ(read(handle, 100, count), sequence(100, 16));
}

TEST_F(Reading, TheEndOfTheFileIsNoError) {
  const std::int16_t handle = open("C:\\WILDCAT\\BYTES.DAT");
  std::int16_t count = 16;
  std::vector<std::uint8_t> tail = read(handle, 250, count);
  EXPECT_EQ(ecode(), 0);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(std::vector<std::uint8_t>(tail.begin(), tail.begin() + 6), sequence(250, 6));
  EXPECT_EQ(tail[6], 0xEE);

  count = 16;
  read(handle, 0, count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ecode(), 0);
  count = 16;
  read(handle, 1000, count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ecode(), 0);

  const std::int16_t empty = open("C:\\WILDCAT\\EMPTY.DAT");
  std::int32_t size = -1;
  files().FileSizeRewind(empty, size);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(ecode(), 0);
}

// However large the count, no more than the buffer is filled.
TEST_F(Reading, NeverMoreThanTheBuffer) {
  const std::int16_t handle = open("C:\\WILDCAT\\BYTES.DAT");
  std::array<std::uint8_t, 24> memory;
  memory.fill(0xEE);
  std::int16_t count = 200;
  files().BlockTransfer(handle, 0, 0, std::span(memory).first(8), count);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(std::vector<std::uint8_t>(memory.begin(), memory.begin() + 8), sequence(0, 8));
  EXPECT_EQ(memory[8], 0xEE);
  count = -1;  // 65535 as DOS reads it
  files().BlockTransfer(handle, 0, 0, std::span(memory).first(8), count);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(memory[8], 0xEE);
}

TEST_F(Reading, AClosedHandleIsRefused) {
  std::int16_t handle = open("C:\\WILDCAT\\BYTES.DAT");
  const std::int16_t kept = handle;
  run().ecode = 99;
  files().OpenCloseFile(2, "", 0, 0, handle);  // any op closes
  EXPECT_EQ(ecode(), 0);
  EXPECT_EQ(handle, kept);
  std::int16_t count = 16;
  read(handle, 0, count);
  EXPECT_EQ(ecode(), 262);
  EXPECT_EQ(count, 16);
  std::int32_t size = -1;
  files().FileSizeRewind(handle, size);
  EXPECT_EQ(ecode(), 262);
  EXPECT_EQ(size, -1);
  files().OpenCloseFile(0, "", 0, 0, handle);
  EXPECT_EQ(ecode(), 262);

  // closeAll (the end of the run) closes every handle.
  handle = open("C:\\WILDCAT\\BYTES.DAT");
  files().closeAll();
  read(handle, 0, count);
  EXPECT_EQ(ecode(), 262);
}

TEST_F(Reading, TheAccessOfTheModeIsHonoured) {
  std::int16_t writeOnly = open("C:\\WILDCAT\\BYTES.DAT", 64 + 1);
  ASSERT_EQ(ecode(), 0);
  std::int16_t count = 16;
  read(writeOnly, 0, count);
  EXPECT_EQ(ecode(), 261);

  const std::int16_t both = open("C:\\WILDCAT\\BYTES.DAT", 64 + 2);
  ASSERT_EQ(ecode(), 0);
  count = 4;
  EXPECT_EQ(read(both, 0, count, 4), sequence(0, 4));
  EXPECT_EQ(ecode(), 0);

  std::int16_t handle = 77;
  files().OpenCloseFile(0, "C:\\WILDCAT\\BYTES.DAT", 64 + 3, 0, handle);
  EXPECT_EQ(ecode(), 268);
  EXPECT_EQ(handle, 77);
}

// Host errors come back as the DOS numbers an operator knows; the handle of
// a failing open keeps its value.
TEST_F(Reading, FailingOpensGiveDosErrors) {
  struct Case {
    std::string name;
    int mode;
    int ecode;
  };
  const std::vector<Case> cases = {
      {"C:\\WILDCAT\\NOSUCH.DAT", 64, 258},
      {"C:\\NOSUCH\\BYTES.DAT", 64, 259},
      {"C:\\WILDCAT\\BYTES.DAT\\X", 64, 259},
      {"Q:\\WILDCAT\\BYTES.DAT", 64, 259},
      {"C:\\WILDCAT", 64, 261},
      {"C:\\WILDCAT", 64 + 2, 261},
  };
  for (const Case& c : cases) {
    std::int16_t handle = 33;
    run().ecode = 99;
    files().OpenCloseFile(0, c.name, c.mode, 0, handle);
    EXPECT_EQ(ecode(), c.ecode) << c.name << " mode " << c.mode;
    if (c.ecode != 0) {
      EXPECT_EQ(handle, 33) << c.name;
    }
  }
}

TEST_F(Reading, PermissionsOfTheHostAreRespected) {
  if (geteuid() == 0) GTEST_SKIP() << "root may open every file";
  host_.drive.write("WILDCAT/LOCKED.DAT", "x");
  std::filesystem::permissions(onC("WILDCAT/LOCKED.DAT"), std::filesystem::perms::none);
  host_.drive.write("WILDCAT/READONLY.DAT", "x");
  std::filesystem::permissions(onC("WILDCAT/READONLY.DAT"), std::filesystem::perms::owner_read);
  std::int16_t handle = 33;
  files().OpenCloseFile(0, "C:\\WILDCAT\\LOCKED.DAT", 64, 0, handle);
  EXPECT_EQ(ecode(), 261);
  files().OpenCloseFile(2, "C:\\WILDCAT\\READONLY.DAT", 64 + 2, 0, handle);
  EXPECT_EQ(ecode(), 261);
  EXPECT_EQ(handle, 33);
  files().OpenCloseFile(0, "C:\\WILDCAT\\READONLY.DAT", 64, 0, handle);
  EXPECT_EQ(ecode(), 0);
  EXPECT_NE(handle, 33);
}

TEST_F(Reading, TooManyOpenFiles) {
  std::vector<std::int16_t> handles;
  for (;;) {
    const std::int16_t handle = open("C:\\WILDCAT\\BYTES.DAT");
    if (ecode() != 0) break;
    handles.push_back(handle);
    ASSERT_LT(handles.size(), 1000u);
  }
  EXPECT_EQ(ecode(), 260);
  EXPECT_GE(handles.size(), 15u);  // at least DOS's FILES=20 less the standard five
  // Handles are small numbers, the lowest free one first.
  std::int16_t freed = handles[3];
  files().OpenCloseFile(0, "", 0, 0, freed);
  EXPECT_EQ(open("C:\\WILDCAT\\BYTES.DAT"), handles[3]);
}

TEST_F(Services, FindEntryGivesSizeNameAndStamp) {
  host_.drive.write("WILDCAT/FileArea.Dat", std::string(10000, 'x'));
  int attribute = 0;
  std::string time = "  :  :  ";
  std::string date = "  /  /  ";
  std::string found(13, ' ');
  std::int32_t size = 0;
  run().ecode = 99;
  files().FindEntry(attribute, time, date, size, "C:\\WILDCAT\\FILEAREA.DAT", found, 1);
  EXPECT_EQ(ecode(), 0);
  EXPECT_EQ(size, 10000);
  EXPECT_EQ(found, std::string("FileArea.Dat\0", 13));
  EXPECT_EQ(attribute & 0x10, 0);
  ASSERT_EQ(time.size(), 8u);
  EXPECT_EQ(time[2], ':');
  EXPECT_EQ(time[5], ':');
  ASSERT_EQ(date.size(), 8u);
  EXPECT_EQ(date[2], '/');
  EXPECT_EQ(date[5], '/');
  EXPECT_EQ(time.find(' '), std::string::npos);

  attribute = 0;
  size = 5;
  found.assign(13, ' ');
  files().FindEntry(attribute, time, date, size, "C:\\WILDCAT\\NOSUCH.DAT", found, 1);
  EXPECT_EQ(ecode(), 258);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(found, std::string(13, ' '));
  files().FindEntry(attribute, time, date, size, "C:\\NOSUCH\\FILEAREA.DAT", found, 1);
  EXPECT_EQ(ecode(), 259);
  files().FindEntry(attribute, time, date, size, "X:\\FILEAREA.DAT", found, 1);
  EXPECT_EQ(ecode(), 259);
}

// Attribute 0 finds ordinary files only; a directory or a hidden file is
// found only when the attribute asks for it.
TEST_F(Services, FindEntryHonoursTheSearchAttribute) {
  std::filesystem::create_directories(onC("WILDCAT/FILEAREA.DAT"));
  host_.drive.write("WILDCAT/.HIDDEN", "h");
  struct Case {
    std::string pattern;
    int attribute;
    int ecode;
  };
  const std::vector<Case> cases = {
      {"C:\\WILDCAT\\FILEAREA.DAT", 0, 258}, {"C:\\WILDCAT\\FILEAREA.DAT", 0x10, 0},
      {"C:\\WILDCAT\\.HIDDEN", 0, 258},      {"C:\\WILDCAT\\.HIDDEN", 0x02, 0},
      {"C:\\WILDCAT\\*.*", 0, 258},          {"C:\\WILDCAT\\*.*", 247, 0},
  };
  for (const Case& c : cases) {
    int attribute = c.attribute;
    std::string time = "  :  :  ";
    std::string date = "  /  /  ";
    std::string found(13, ' ');
    std::int32_t size = 0;
    files().FindEntry(attribute, time, date, size, c.pattern, found, 1);
    EXPECT_EQ(ecode(), c.ecode) << c.pattern << " attribute " << c.attribute;
  }
}

TEST_F(Services, CountMatchingFilesCountsEveryKindOfEntry) {
  host_.drive.write("WILDCAT/MAKEWILD.DAT", "m");
  host_.drive.write("WILDCAT/allfiles.dat", "a");
  host_.drive.write("WILDCAT/.hidden.dat", "h");
  host_.drive.write("WILDCAT/README", "r");
  host_.drive.write("WILDCAT/LIST1.TXT", "1");
  host_.drive.write("WILDCAT/LIST22.TXT", "2");
  std::filesystem::create_directories(onC("WILDCAT/FILES.DAT"));
  std::filesystem::create_directories(onC("WILDCAT/SUB"));
  host_.drive.write("WORK/TALVOREN.RIP", "t");
  struct Case {
    std::string pattern;
    int count;
  };
  const std::vector<Case> cases = {
      {"C:\\WILDCAT\\MAKEWILD.DAT", 1},
      {"C:\\wildcat\\makewild.dat", 1},
      {"C:\\WILDCAT\\ALLFILES.DAT", 1},
      {"TALVOREN.RIP", 1},
      {std::string("TALVOREN.RIP\0", 13), 1},
      {"C:\\WILDCAT\\SUB", 1},
      {"C:\\WILDCAT\\*.DAT", 4},  // the hidden file and the directory too
      {"C:\\WILDCAT\\*.*", 8},    // README has no extension
      {"C:\\WILDCAT\\*", 8},
      {"C:\\WILDCAT\\LIST?.TXT", 1},
      {"C:\\WILDCAT\\LIST??.TXT", 2},
      {"C:\\WILDCAT\\README.*", 1},
      {"C:\\WILDCAT\\NOSUCH.DAT", 0},
      {"C:\\NOSUCH\\*.*", 0},
      {"C:\\NOSUCH\\MAKEWILD.DAT", 0},
      {"R:\\MAKEWILD.DAT", 0},
      {"C:\\WILDCAT\\", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(files().CountMatchingFiles(c.pattern), c.count) << c.pattern;
  }
}

TEST(PatternMatching, DosWildcards) {
  struct Case {
    std::string pattern;
    std::string name;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"*.*", "README", true},
      {"*.*", "A.B.C", true},
      {"*.DAT", "files.dat", true},
      {"*.DAT", "FILES.DATA", false},
      {"F?LE.DAT", "FILE.DAT", true},
      {"F?LE.DAT", "FLE.DAT", false},
      {"FILE????.DAT", "FILE.DAT", true},
      {"FILE????.DAT", "FILE12345.DAT", false},
      {"FILE.???", "FILE", true},
      {"FILE.???", "FILE.TX", true},
      {"A*Z", "ABCZ", true},
      {"A*Z", "ABC", false},
      {"\x81*", "\x81X", true},
      {"\x81*", "\x9AX", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileServices::matchesPattern(c.pattern, c.name), c.matches)
        << c.pattern << " vs " << c.name;
  }
}

TEST_F(Services, VersionAndExpandedMemory) {
  EXPECT_GE(files().DosVersion(), 300);  // the BBS files are opened shared
  int frame = 1;
  int total = 7;
  int free = 8;
  int handle = 9;
  run().ecode = 0;
  files().ExpandedMemoryQuery(0, frame, total, free, handle);
  EXPECT_EQ(ecode(), -1);
  // No manager answers: nothing it would fill in is touched.
  EXPECT_EQ(frame, 1);
  EXPECT_EQ(total, 7);
  EXPECT_EQ(free, 8);
  EXPECT_EQ(handle, 9);
}

}  // namespace
}  // namespace talvoren

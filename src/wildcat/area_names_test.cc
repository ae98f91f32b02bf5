/*
 * Checks how area names are looked up in FILEAREA.DAT, using real files on a fake host's drive.
 * Apart from the missing-file case, a test describes the file as a FileAreaFile, writes its bytes,
 * opens it through a run and then asks for names. The open derives the record length from the file
 * size and the run's maxFileAreas, so both must be in place before it. The open handle stays in
 * the run, not in AreaNameFile, so a lookup needs the run that opened the file. One test also
 * holds the cached lookup of KnownAreaNames against the direct one.
 */
#include "wildcat/area_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bbs_writer/filearea_writer.h"
#include "fixture/fake_host.h"
#include "services/errors.h"
#include "wildcat/known_area_names.h"

namespace talvoren {
namespace {

using bbs_writer::fileAreaBytes;
using bbs_writer::FileAreaFile;

// The default run has 100 areas; a test that needs another count, or a fresh handle for each pass,
// makes its own run over the same host.
class AreaNames : public ::testing::Test {
 protected:
  AreaNames() : run_(newRun(100)) {}

  // A run that has read a MAKEWILD.DAT with home C:\WILDCAT\.
  std::unique_ptr<talvoren::Run> newRun(int maxFileAreas) {
    auto run = host_.makeRun();
    run->console.DetectVideo();
    run->state.shareMode = 64;
    run->bbs.homePath = "C:\\WILDCAT\\";
    run->bbs.maxFileAreas = maxFileAreas;
    return run;
  }

  void write(const std::string& bytes) { host_.drive.write("WILDCAT/FILEAREA.DAT", bytes); }
  std::filesystem::path hostPath() const { return host_.drive.path() / "WILDCAT/FILEAREA.DAT"; }

  // 100 records of 100 bytes, areas 1 and 100 named.
  static FileAreaFile hundredAreas() {
    FileAreaFile file;
    file.recordLength = 100;
    file.areaCount = 100;
    file.names[1] = "Archivers and Compression";
    file.names[100] = "The Last Area";
    return file;
  }

  std::string name(const AreaNameFile& file, int area) { return readAreaName(*run_, file, area); }

  // Declared before run_ because the constructor initialises run_ through newRun, which already
  // uses host_.
  testing::FakeHost host_;
  std::unique_ptr<talvoren::Run> run_;
};

TEST_F(AreaNames, RecordLengthFromTheSizeAndEachAreaAtItsOffset) {
  write(fileAreaBytes(hundredAreas()));
  AreaNameFile file = openAreaNames(*run_);
  EXPECT_EQ(file.recordLength, 100);
  EXPECT_NE(run_->areaHandle, 0);
  EXPECT_EQ(run_->state.errorContext, "ERROR reading FILEAREA.DAT");
  EXPECT_EQ(name(file, 100), "The Last Area");            // at 9,900
  // Offset 0 takes the rewinding branch of readAreaName. Asking for area 1 after area 100, and
  // again after area 50, shows that the answer does not depend on where the last read left the
  // file.
  EXPECT_EQ(name(file, 1), "Archivers and Compression");  // at 0, after a read elsewhere
  EXPECT_EQ(name(file, 50), "");
  EXPECT_EQ(name(file, 1), "Archivers and Compression");
}

TEST_F(AreaNames, BytesAfterTheLastWholeRecordAreIgnored) {
  FileAreaFile written = hundredAreas();
  // The division drops the remainder: 10,050 / 100 is still 100. A further 50 bytes would make the
  // length 101 and shift every area after the first.
  written.trailingBytes = 50;  // 10,050 bytes
  write(fileAreaBytes(written));
  AreaNameFile file = openAreaNames(*run_);
  EXPECT_EQ(file.recordLength, 100);
  EXPECT_EQ(name(file, 100), "The Last Area");
}

TEST_F(AreaNames, NameLengthByteAtAndOverTheMaximum) {
  FileAreaFile written = hundredAreas();
  written.names[2] = std::string(30, 'A');
  written.names[3] = std::string(30, 'B');
  // 31 fits in the 100-byte record, so it passes the check in areaNameOf; pascalView then gives
  // the empty text for it instead of cutting the name to 30.
  written.lengthBytes[3] = 31;
  written.names[4] = "Zero length";
  written.lengthBytes[4] = 0;
  write(fileAreaBytes(written));
  AreaNameFile file = openAreaNames(*run_);
  EXPECT_EQ(name(file, 2), std::string(30, 'A'));
  EXPECT_EQ(name(file, 3), "");
  EXPECT_EQ(name(file, 4), "");
}

TEST_F(AreaNames, ARecordCutShortByTheBbsGivesNoName) {
  write(fileAreaBytes(hundredAreas()));
  AreaNameFile file = openAreaNames(*run_);
  // The BBS rewrites the file while it is open.
  std::filesystem::resize_file(hostPath(), 9950);
  // Record 100 starts at 9,900, so 50 of its 100 bytes are left. The short count alone gives the
  // empty name, before the name bytes are looked at.
  EXPECT_EQ(name(file, 100), "");
  EXPECT_EQ(name(file, 1), "Archivers and Compression");
}

// Records of 1 to 30 bytes: a length byte that runs past the record is no
// name; one that just fits is the name.
TEST_F(AreaNames, ALengthPastTheRecordGivesNoName) {
  for (std::size_t length = 1; length <= 30; ++length) {
    SCOPED_TRACE(length);
    auto run = newRun(3);
    FileAreaFile written;
    written.recordLength = length;
    written.areaCount = 3;
    written.names[2] = std::string(length - 1, 'F');  // fills the record
    // One more than the characters the record can hold: with 8-byte records, 8 against 7. It is
    // within the maximum of 30, so without the check in areaNameOf the read would raise RunError
    // 9.
    written.lengthBytes[1] = static_cast<std::uint8_t>(length);
    written.lengthBytes[3] = 30;
    write(fileAreaBytes(written));
    AreaNameFile file = openAreaNames(*run);
    EXPECT_EQ(readAreaName(*run, file, 1), "");
    EXPECT_EQ(readAreaName(*run, file, 2), std::string(length - 1, 'F'));
    EXPECT_EQ(readAreaName(*run, file, 3), "");
  }
}

TEST_F(AreaNames, RecordLengthsThatDoNotFitFailAtTheFirstLookup) {
  struct Case {
    std::size_t size;
    int maxFileAreas;
    int runError;  // 0: the lookup works
  };
  // The lengths come out as 50 / 100 = 0, 32767, 32768 and 65537 / 2 = 32768; the largest accepted
  // is 32767.
  for (const Case& c : {Case{50, 100, kSubscriptOutOfRange}, Case{32767, 1, 0},
                        Case{32768, 1, kOverflow}, Case{2 * 32768 + 1, 2, kOverflow}}) {
    SCOPED_TRACE(c.size);
    auto run = newRun(c.maxFileAreas);
    FileAreaFile written;
    written.recordLength = c.size;
    written.areaCount = 1;
    written.names[1] = "Only";
    write(fileAreaBytes(written));
    AreaNameFile file;
    // The open only computes the length; areaRecordAt is what refuses it, so an unusable length
    // must not throw here.
    ASSERT_NO_THROW(file = openAreaNames(*run));
    try {
      EXPECT_EQ(readAreaName(*run, file, 1), "Only");
      // Reached only when the lookup returned, so it fails for a case that should have raised an
      // error.
      EXPECT_EQ(c.runError, 0) << "no run error";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number, c.runError);
    }
  }
}

// The names a run's headings get, from one read of the file, are the ones
// each lookup would read for itself, cut short, past the last area, with
// lengths that run past their record, and with records too long to fit.
TEST_F(AreaNames, KnownNamesAreTheNamesOfEachLookup) {
  struct Case {
    std::size_t recordLength;
    int areaCount;
    int maxFileAreas;
    std::size_t cutTo;  // the file cut to this size after it was opened; 0: not
  };
  // The 3 trailing bytes leave the quotients alone, as in 283 / 40 = 7. A cut to 9950 keeps 99
  // whole records, one to 200 keeps six of 31 bytes. The last two cases refuse every lookup: 32771
  // is too long a record, and maxFileAreas 0 leaves the length at 0.
  const Case cases[] = {{100, 100, 100, 0}, {100, 100, 100, 9950}, {7, 40, 40, 0}, {1, 5, 5, 0},
                        {31, 12, 12, 200},  {32768, 1, 1, 0},      {40, 3, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recordLength);
    FileAreaFile written;
    written.recordLength = c.recordLength;
    written.areaCount = c.areaCount;
    written.trailingBytes = 3;
    for (int area = 1; area <= c.areaCount; ++area) {
      written.names[area] = std::string(std::min<std::size_t>(c.recordLength - 1, 30),
                                        static_cast<char>('A' + area % 26));
      if (area % 5 == 0) written.lengthBytes[area] = static_cast<std::uint8_t>(c.recordLength);
    }
    write(fileAreaBytes(written));
    auto known = newRun(c.maxFileAreas);
    auto each = newRun(c.maxFileAreas);
    const AreaNameFile knownFile = openAreaNames(*known);
    const AreaNameFile eachFile = openAreaNames(*each);
    // Cut only after both opens, so both runs keep the record length of the full file.
    if (c.cutTo != 0) std::filesystem::resize_file(hostPath(), c.cutTo);
    // New for each case, since it keeps names and file bytes and would answer with those of the
    // case before.
    KnownAreaNames names;
    // The second request for area 1 is answered from the kept names; 0 is refused, and the area
    // after the last lies beyond the records read at once.
    for (const int area : {c.areaCount, 1, 2, c.areaCount / 2, 0, c.areaCount + 1, 1}) {
      SCOPED_TRACE(area);
      std::string fromKnown = "(failed)";
      std::string fromEach = "(failed)";
      int knownError = 0;
      int eachError = 0;
      try {
        fromKnown = names.nameOf(*known, knownFile, area);
      } catch (const RunError& error) {
        knownError = error.number;
      }
      try {
        fromEach = readAreaName(*each, eachFile, area);
      } catch (const RunError& error) {
        eachError = error.number;
      }
      EXPECT_EQ(fromKnown, fromEach);
      EXPECT_EQ(knownError, eachError);
    }
  }
}

TEST_F(AreaNames, MissingFileShowsTheMessageAndEndsTheRun) {
  host_.drive.write("WILDCAT/ALLFILES.DAT", "");
  try {
    openAreaNames(*run_);
    ADD_FAILURE() << "the run did not end";
  } catch (const RunEnded& ended) {
    EXPECT_EQ(ended.exitStatus, kExitFailed);
  }
  std::string row = run_->console.rowText(10);
  // The message is centred, so the blanks before it are skipped.
  EXPECT_EQ(row.substr(row.find_first_not_of(' ')),
            "UNABLE TO LOCATE FILEAREA.DAT - must be in Wildcat! HOME directory.");
  EXPECT_EQ(run_->ecode, 0);
  EXPECT_EQ(run_->areaHandle, 0);
}

TEST_F(AreaNames, AReadOnlyFileOrDirectoryOpens) {
  if (geteuid() == 0) GTEST_SKIP() << "root is never refused a read-write open";
  namespace fs = std::filesystem;
  const fs::perms readOnly =
      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;  // 0444
  const fs::perms searchable =
      fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  write(fileAreaBytes(hundredAreas()));
  for (bool directory : {false, true}) {
    SCOPED_TRACE(directory ? "read-only directory" : "read-only file");
    // Makes the file writable again after the first pass, so that only the directory is read-only
    // in the second.
    if (directory) fs::permissions(hostPath(), fs::perms::owner_read | fs::perms::owner_write);
    // The directory keeps its search bits, without which no file in it could be opened by path.
    fs::permissions(directory ? hostPath().parent_path() : hostPath(),
                    directory ? readOnly | searchable : readOnly);  // 0555 or 0444
    auto run = newRun(100);
    AreaNameFile file;
    ASSERT_NO_THROW(file = openAreaNames(*run)) << run->console.rowText(22);
    EXPECT_EQ(readAreaName(*run, file, 100), "The Last Area");
  }
}

}  // namespace
}  // namespace talvoren

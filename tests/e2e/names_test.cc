// How the executable finds its files by DOS name on a real tree: the
// working directory among case siblings, long PATH directories, names that
// hold a byte 0, and a configuration file far larger than the memory the
// run may take.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace talvoren::e2e {
namespace {

namespace fs = std::filesystem;

// Every regular file below `root` with its bytes, by relative path.
std::map<std::string, std::string> treeOf(const TestBbs& bbs) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(bbs.root())) {
    const std::string relative = fs::relative(entry.path(), bbs.root()).string();
    files[relative] = entry.is_regular_file() ? bbs.drive.read(relative) : "(directory)";
  }
  return files;
}

// Run from C:\wildcat while C:\WILDCAT, which the DOS name of the working
// directory matches exactly, holds another board: the run reads its own
// TALVOREN.CFG and MAKEWILD.DAT and the database that MAKEWILD.DAT names
// through the working directory.
TEST(Names, TheWorkingDirectoryAmongCaseSiblings) {
  TestBbs bbs;
  bbs.makewild.bbsName = "Sibling BBS";
  bbs.configuration = "OUTFILE=C:\\LISTINGS\\SIBLING.TXT\r\n";
  bbs.write();
  const fs::path mine = bbs.root() / "wildcat";
  bbs.makewild.bbsName = "Mine BBS";
  bbs.database.records = {freeFile(1, "MINE.ZIP", 1000, 34392, 1, "Only here")};
  bbs.drive.write("wildcat/MAKEWILD.DAT", writer::makewildBytes(bbs.makewild));
  bbs.drive.write("wildcat/ALLFILES.DAT", writer::databaseBytes(bbs.database));
  bbs.drive.write("wildcat/TALVOREN.CFG", "OUTFILE=C:\\LISTINGS\\MINE.TXT\r\n");

  ProgramRun run = bbs.programRun();
  run.workingDirectory = mine;
  const ProgramResult result = runProgram(run);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(bbs.listingNames(), std::vector<std::string>{"MINE.TXT"});
  const std::string listing = bbs.listing("MINE.TXT");
  EXPECT_NE(listing.find("Mine BBS"), std::string::npos) << listing;
  EXPECT_NE(listing.find("MINE.ZIP"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("A.ZIP"), std::string::npos) << listing;
}

// A configuration file in a directory whose DOS name is 80 characters long,
// found along a host PATH.
TEST(Names, AnEightyCharacterPathDirectory) {
  TestBbs bbs;
  bbs.omit.insert("TALVOREN.CFG");
  bbs.write();
  const std::string directory = "CONFIG/" + std::string(70, 'N');  // C:\CONFIG\NNN...
  bbs.drive.write(directory + "/TALVOREN.CFG", bbs.configuration);
  ASSERT_EQ(("C:\\" + directory).size(), 80u);

  ProgramRun run = bbs.programRun();
  run.environment["PATH"] = "/nowhere:" + (bbs.root() / directory).string();
  const ProgramResult result = runProgram(run);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(bbs.listingNames(), (std::vector<std::string>{"FREE.BBS", "FREE.TXT"}));
}

bool underAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

// A configuration of 1 GiB (its settings, then zero bytes without a line
// end) is read in a run that may take no more than 512 MiB of address space.
TEST(Names, AGigabyteConfigurationUnderAMemoryLimit) {
  if (underAddressSanitizer()) GTEST_SKIP() << "the sanitizer's shadow memory needs the room";
  TestBbs bbs;
  bbs.write();
  const std::string expectedText = bbs.run().status == 0 ? bbs.listing("FREE.TXT") : "";
  ASSERT_FALSE(expectedText.empty());
  fs::remove(bbs.root() / "LISTINGS/FREE.TXT");
  fs::remove(bbs.root() / "LISTINGS/FREE.BBS");

  const fs::path configuration = bbs.home() / "TALVOREN.CFG";
  const int fd = ::open(configuration.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);  // sparse: quick to make and to read
  ::close(fd);

  ProgramRun run = bbs.programRun();
  run.addressSpaceLimit = rlim_t{512} << 20;
  const ProgramResult result = runProgram(run);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(bbs.listing("FREE.TXT"), expectedText);
  EXPECT_EQ(bbs.listingNames(), (std::vector<std::string>{"FREE.BBS", "FREE.TXT"}));
}

// A byte 0 in a DOS name, as a configuration line or MAKEWILD.DAT can hold
// one: the component that holds it names nothing, and nothing is written
// where the name would end if the host cut it at the byte.
struct NulName {
  const char* name;
  std::function<void(TestBbs&)> change;
  std::map<int, std::string> rows;
};

void PrintTo(const NulName& c, std::ostream* os) { *os << c.name; }

const std::string kNul(1, '\0');

std::vector<NulName> nulNames() {
  auto outfile = [](std::string name) {
    return [name](TestBbs& bbs) { bbs.configuration = "OUTFILE=" + name + "\r\n"; };
  };
  auto databaseDirectory = [](std::string path) {
    return [path](TestBbs& bbs) { bbs.makewild.fileDbPath = path; };
  };
  auto traceback = [](int runError) {
    return std::map<int, std::string>{
        {21, framedRow(" ++ TRACEBACK: " + std::to_string(runError))}};
  };
  auto ecode = [](int code) {
    return std::map<int, std::string>{
        {22, framedRow("ECode error: " + std::to_string(code) + ", Element: 1")}};
  };
  return {
      // A listing: a control byte anywhere in its name is a bad file name,
      // which DOS never takes.
      {"ListingDrive", outfile(kNul + ":\\LISTINGS\\FREE.TXT"), traceback(64)},
      {"ListingDirectory", outfile("C:\\LIST" + kNul + "INGS\\FREE.TXT"), traceback(64)},
      {"ListingName", outfile("C:\\LISTINGS\\FR" + kNul + "EE.TXT"), traceback(64)},
      // The database: a path not found, or no such file.
      {"DatabaseDrive", databaseDirectory(kNul + ":\\WILDCAT\\"), ecode(259)},
      {"DatabaseDirectory", databaseDirectory("C:\\WILD" + kNul + "CAT\\"), ecode(259)},
      {"DatabaseName",
       [](TestBbs& bbs) { bbs.configuration += "GROUP=ALLFILES.DAT" + kNul + "\r\n"; }, ecode(258)},
  };
}

class NulNameTest : public ::testing::TestWithParam<NulName> {};

TEST_P(NulNameTest, NamesNothingAndWritesNothing) {
  const NulName& c = GetParam();
  TestBbs bbs;
  c.change(bbs);
  bbs.write();
  bbs.drive.write("LISTINGS/FREE.TXT", "yesterday's listing\r\n");
  const std::map<std::string, std::string> before = treeOf(bbs);

  const ProgramResult result = bbs.run();
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  for (const auto& [row, text] : c.rows)
    EXPECT_EQ(result.row(row), text) << result.out << result.err;
  EXPECT_EQ(treeOf(bbs), before);
  EXPECT_EQ(result.err.rfind("talvoren: ", 0), 0u) << "standard error names what failed";
}

INSTANTIATE_TEST_SUITE_P(Names, NulNameTest, ::testing::ValuesIn(nulNames()),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace talvoren::e2e

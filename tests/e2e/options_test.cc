// The command line as a sysop types it: the short forms of --help and
// --version, and every other argument beginning with a dash refused with the
// usage before anything is read or written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace talvoren::e2e {
namespace {

enum class Stream { kOut, kErr };

struct OptionCase {
  std::vector<std::string> arguments;
  int status;
  Stream stream;       // where the text goes; the other stream stays empty
  std::string starts;  // how that text begins
};

TEST(Options, ShortFormsAndRefusalsBeforeAnythingIsTouched) {
  const std::string version = "talvoren " TALVOREN_VERSION " for Wildcat! 4.x\n";
  const std::string usage = "Usage: talvoren [/CFG=NAME]\n";
  const std::vector<OptionCase> cases = {
      {{"-h"}, 0, Stream::kOut, usage},
      {{"--help"}, 0, Stream::kOut, usage},
      {{"/?"}, 0, Stream::kOut, usage},
      {{"-V"}, 0, Stream::kOut, version},
      {{"--version"}, 0, Stream::kOut, version},
      {{"-q"}, 2, Stream::kErr, "talvoren: unknown option -q\n" + usage},
      {{"-"}, 2, Stream::kErr, "talvoren: unknown option -\n" + usage},
      {{"/CFG=NIGHT.CFG", "-v"}, 2, Stream::kErr, "talvoren: unknown option -v\n" + usage},
      {{"--view"}, 2, Stream::kErr, "talvoren: --view needs FILE...\n" + usage},
      {{"--html"}, 2, Stream::kErr, "talvoren: --html needs LISTING [PAGE]\n" + usage},
      {{"--html", "C:\\LISTINGS\\FREE.BBS", "A.HTML", "B.HTML"},
       2,
       Stream::kErr,
       "talvoren: --html takes LISTING [PAGE]\n" + usage},
      {{"--version", "extra"}, 2, Stream::kErr, "talvoren: --version takes no argument\n" + usage},
      {{"/CFG=NIGHT.CFG", "-h"},
       2,
       Stream::kErr,
       "talvoren: -h must be the first argument\n" + usage},
      {{"--view", "C:\\LISTINGS\\FREE.TXT", "--html"},
       2,
       Stream::kErr,
       "talvoren: --html must be the first argument\n" + usage},
  };
  for (const OptionCase& c : cases) {
    const std::string label = ::testing::PrintToString(c.arguments);
    TestBbs bbs;
    bbs.write();
    const auto before = treeOf(bbs.root());
    const ProgramResult result = bbs.run(c.arguments);
    EXPECT_EQ(result.status, c.status) << label;
    const std::string& shown = c.stream == Stream::kOut ? result.out : result.err;
    const std::string& silent = c.stream == Stream::kOut ? result.err : result.out;
    EXPECT_TRUE(shown.starts_with(c.starts)) << label << "\n" << shown;
    EXPECT_EQ(silent, "") << label << ": nothing on the other stream (no screen drawn)";
    EXPECT_EQ(treeOf(bbs.root()), before) << label << ": nothing is written";
  }
}

// The usage lists the same forms as the first lines of its synopsis.
TEST(Options, TheUsageNamesEveryForm) {
  TestBbs bbs;
  bbs.write();
  const ProgramResult help = bbs.run({"-h"});
  EXPECT_TRUE(help.out.starts_with(
      "Usage: talvoren [/CFG=NAME]\n"
      "       talvoren --check [/CFG=NAME]   what a run would do, writing nothing\n"
      "       talvoren --view FILE...   show listings as a caller's screen shows them\n"
      "       talvoren --html LISTING [PAGE]   write a listing as a web page\n"
      "       talvoren --help | --version\n\n"))
      << help.out;
}

}  // namespace
}  // namespace talvoren::e2e

#include "view/viewer.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fixture/fake_host.h"
#include "listing/listing_test_support.h"
#include "platform/cp437.h"

namespace talvoren {
namespace {

using detail::renderListing;

using testing::FakeHost;
using testing::FakeTerminal;
using testing::listingEntry;
using testing::ListingRun;
using testing::spaces;

// The colours a caller's screen shows for the listing writer's codes.
const std::string kReset = "\x1b[0m";
const std::string kGrey = "\x1b[0;37;40m";         // @07@
const std::string kWhiteOnBlue = "\x1b[0;97;44m";  // @1F@
const std::string kYellow = "\x1b[0;93;40m";       // @0E@
const std::string kLightGreen = "\x1b[0;92;40m";   // @0A@
const std::string kLightCyan = "\x1b[0;96;40m";    // @0B@
const std::string kLightRed = "\x1b[0;91;40m";     // @0C@
const std::string kBrightWhite = "\x1b[0;97;40m";  // @0F@
const std::string kDim = "\x1b[0;2m";

// Pauses with the prompt drawn and erased, as a terminal gets them.
const std::string kPromptShown =
    "\x1b"
    "7\x1b[0;2m[press a key]\x1b[0m";
const std::string kPromptErased =
    "\x1b"
    "8\x1b[K";

const ViewStyle kPlain{};
const ViewStyle kColour{.colour = true, .terminal = false};
const ViewStyle kScreen{.colour = true, .terminal = true};

// A small listing as talvoren itself writes it: the sample board's name in
// its box, one file in the two-line form, written as a display file with
// /CLS /PAUSE and as its plain-text twin (and, with a template on the drive,
// as a RIP file).
class WrittenListing : public ::testing::Test {
 protected:
  void write(std::vector<std::string> specs) {
    t.run->bbs.bbsName = "Lakeside";
    t.run->settings.outputFiles = std::move(specs);
    t.storeEntries(
        {listingEntry(1, "ARJ250.EXE", "123,456", "03-14-94", "12", "The ARJ archiver")});
    t.write();
  }
  ListingRun t;
};

// The lines as the viewer shows them, each ending in "\n".
std::string shownLines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The plain rendering of the .TXT twin: box and rules as Unicode.
const std::string kPlainListing = shownLines({
    spaces(35) + "╔══════════╗",
    spaces(35) + "║ Lakeside ║",
    spaces(35) + "╚══════════╝",
    " ",
    spaces(29) + "Listing of Free Files",
    spaces(29) + "═════════════════════",
    " ",
    "ARJ250.EXE   Size:   123,456 | The ARJ archiver",
    "Date: 03-14-94  DL's:     12 | ",
    " ",
});

TEST_F(WrittenListing, DisplayFileInColours) {
  write({"C:\\OUT\\FREE.BBS /CLS /PAUSE"});
  // Each code's colour reaches the terminal before the next character shown;
  // every line ends back in the terminal's colours, and a colour set at the
  // end of a line is taken up again at the start of the next.
  // clang-format off
  const std::string expected = shownLines({
      "",  // @CLS@ (not on a live screen)
      kGrey + spaces(35) + kWhiteOnBlue + "╔══════════╗" + kReset,
      kGrey + spaces(35) + kWhiteOnBlue + "║ Lakeside ║" + kReset,
      kGrey + spaces(35) + kWhiteOnBlue + "╚══════════╝" + kReset,
      kGrey + " " + kReset,
      kGrey + spaces(29) + kYellow + "Listing of Free Files" + kReset,
      kYellow + spaces(29) + kLightRed + "═════════════════════" + kReset,
      kLightRed + " " + kReset,
      kYellow + "ARJ250.EXE  " + kLightGreen + " Size:   123,456" + kLightRed + " | " +
          kYellow + "The ARJ archiver" + kReset,
      kLightCyan + "Date: 03-14-94  " + kBrightWhite + "DL's:     12" + kLightRed + " | " + kReset,
      kYellow + " " + kReset,
      "",  // @PAUSE@ (not on a live screen)
  });
  // clang-format on
  EXPECT_EQ(renderListing(t.file("OUT/FREE.BBS"), kColour), expected);
}

TEST_F(WrittenListing, PlainTextOfTheDisplayFileAndOfItsTextTwin) {
  write({"C:\\OUT\\FREE.BBS /CLS /PAUSE", "C:\\OUT\\FREE.TXT"});
  EXPECT_EQ(renderListing(t.file("OUT/FREE.TXT"), kPlain), kPlainListing);
  // The codes go, and nothing else does: the /CLS and /PAUSE lines stay as
  // empty lines.
  EXPECT_EQ(renderListing(t.file("OUT/FREE.BBS"), kPlain), "\n" + kPlainListing + "\n");
  // Text without codes looks the same in colour, apart from no colour at all.
  EXPECT_EQ(renderListing(t.file("OUT/FREE.TXT"), kColour), kPlainListing);
}

TEST_F(WrittenListing, RipFileShowsItsTemplateAsOneSummaryLine) {
  t.host.drive.write("TALVOREN.RIP",
                     "!|*|Kc|w0000001G2710|c0F|Y00000100|@2B01Lakeside Harbour BBS\r\n"
                     "!|c0B|=00000100|R00060S0A|c0E|@1401Free files for every caller\r\n"
                     "!|c07|@1402The listing follows in text below.\r\n");
  write({"C:\\OUT\\FREE.RIP /CLS"});
  const std::string rip = t.file("OUT/FREE.RIP");
  EXPECT_EQ(renderListing(rip, kPlain), "[RIP graphics: 3 lines]\n\n" + kPlainListing);
  const std::string coloured = renderListing(rip, kColour);
  EXPECT_TRUE(coloured.starts_with(kDim + "[RIP graphics: 3 lines]" + kReset + "\n\n" + kGrey +
                                   spaces(35) + kWhiteOnBlue + "╔"))
      << coloured;
}

TEST(RenderListing, RunsOfRipLinesAreSummarisedOneEach) {
  const struct {
    std::string bytes;
    std::string plain;
  } cases[] = {
      {"!|1K|*\r\n", "[RIP graphics: 1 line]\n"},
      {"!|a\r\n!|b\r\nText\r\n!|c\r\n", "[RIP graphics: 2 lines]\nText\n[RIP graphics: 1 line]\n"},
      {"!|a\r\n!|b", "[RIP graphics: 2 lines]\n"},  // the last line without its line end
      {" !|not RIP\r\n!not RIP\r\n", " !|not RIP\n!not RIP\n"},
      {"!|a\r\n\r\n!|b\r\n", "[RIP graphics: 1 line]\n\n[RIP graphics: 1 line]\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(renderListing(c.bytes, kPlain), c.plain) << c.bytes;
}

TEST(RenderListing, OnlyTwoHexDigitsBetweenAtSignsAreAColour) {
  const struct {
    std::string bytes;
    std::string plain;
    std::string colour;
  } cases[] = {
      {"@XYZ@", "@XYZ@\n", "@XYZ@\n"},
      {"mail user@host today", "mail user@host today\n", "mail user@host today\n"},
      {"@0G@", "@0G@\n", "@0G@\n"},
      {"x@1F", "x@1F\n", "x@1F\n"},
      {"@@0E@x", "@x\n", "@" + kYellow + "x" + kReset + "\n"},
      {"@0e@x@1f@y", "xy\n", kYellow + "x" + kWhiteOnBlue + "y" + kReset + "\n"},
      {"@cls@ @Pause@ @ENTER", "@cls@ @Pause@ @ENTER\n", "@cls@ @Pause@ @ENTER\n"},
      {"@FIRST@, hello", "@FIRST@, hello\n", "@FIRST@, hello\n"},
      // a colour with nothing after it shows nothing
      {"a@07@", "a\n", "a\n"},
      // backgrounds 8 to F in their bright forms, in the PC's colour order
      {"@8F@a@C1@b@4E@c", "abc\n", "\x1b[0;97;100ma\x1b[0;34;101mb\x1b[0;93;41mc" + kReset + "\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(renderListing(c.bytes, kPlain), c.plain) << c.bytes;
    EXPECT_EQ(renderListing(c.bytes, kColour), c.colour) << c.bytes;
  }
}

TEST(RenderListing, EveryByteIsItsCodePage437CharacterAndOnlyCrLfEndsALine) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  const std::string shown = renderListing(all, kPlain);
  EXPECT_EQ(shown, cp437ToUtf8(all) + "\n");
  for (std::size_t i = 0; i + 1 < shown.size(); ++i) {
    const auto byte = static_cast<unsigned char>(shown[i]);
    EXPECT_TRUE(byte >= 32 && byte != 127) << "raw byte " << int(byte) << " at " << i;
  }

  const std::pair<std::string, std::string> cases[] = {
      {"\x1b[31mred", "←[31mred\n"},  // an escape in a listing is never obeyed
      {"a\rb\nc\td", "a♪b◙c○d\n"},    // a lone CR or LF is no line end
      {"\r\r\n\n\r\n", "♪\n◙\n"},
      {"one\r\ntwo", "one\ntwo\n"},
      {std::string("x\0y\x7F", 4), "x y⌂\n"},
      {"\r\n", "\n"},
      {"", ""},
      {"\xC9\xCD\xBB\xB0\xDB", "╔═╗░█\n"},
  };
  for (const auto& [bytes, plain] : cases) EXPECT_EQ(renderListing(bytes, kPlain), plain) << bytes;
}

TEST(RenderListing, LiveScreenClearsAndWaitsWherePlainTextDoesNot) {
  int waits = 0;
  std::vector<std::string> shownAtWait;
  const KeyWait wait = [&](std::string& shown) {
    ++waits;
    shownAtWait.push_back(shown);
    shown.clear();
  };
  const std::string bytes = "@1F@Top@CLS@Next\r\n@PAUSE@\r\nmid@ENTER@line\r\n";

  EXPECT_EQ(renderListing(bytes, kScreen, wait),
            kPromptErased + kWhiteOnBlue + "line" + kReset + "\n");
  ASSERT_EQ(waits, 2);
  // The clear goes out in the terminal's own colours; the prompt stands
  // where the caller's screen waits and is taken away after the key.
  EXPECT_EQ(shownAtWait[0], kWhiteOnBlue + "Top" + kReset + "\x1b[2J\x1b[H" + kWhiteOnBlue +
                                "Next" + kReset + "\n" + kPromptShown);
  EXPECT_EQ(shownAtWait[1], kPromptErased + "\n" + kWhiteOnBlue + "mid" + kReset + kPromptShown);

  waits = 0;
  EXPECT_EQ(renderListing(bytes, kColour, wait),
            kWhiteOnBlue + "TopNext" + kReset + "\n\n" + kWhiteOnBlue + "midline" + kReset + "\n");
  EXPECT_EQ(renderListing(bytes, kPlain, wait), "TopNext\n\nmidline\n");
  EXPECT_EQ(waits, 0);
}

// A keyboard whose key comes only after a few looks, and which notes what
// the screen showed while it was waited on.
class LateKeyboard : public Keyboard {
 public:
  LateKeyboard(FakeTerminal& screen, int emptyLooks) : screen_(screen), emptyLooks_(emptyLooks) {}
  std::optional<int> takeKey() override {
    ++looks;
    if (looks == 1) screenWhileWaiting = screen_.written;
    if (looks <= emptyLooks_) return std::nullopt;
    if (looks == emptyLooks_ + 1) return 'x';
    return std::nullopt;
  }
  int looks = 0;
  std::string screenWhileWaiting;

 private:
  FakeTerminal& screen_;
  int emptyLooks_;
};

void useTerminal(FakeHost& f) {
  f.terminal.tty = true;
  f.terminal.colour = true;
  f.terminal.rows = 25;
  f.terminal.columns = 80;
}

TEST(RunView, PauseOnATerminalWaitsForAKeyBehindItsPrompt) {
  FakeHost f;
  useTerminal(f);
  f.drive.write("FREE.BBS", "Before\r\n@PAUSE@\r\nAfter\r\n");
  LateKeyboard keyboard(f.terminal, 3);
  Host host{f.terminal, keyboard, f.clock, f.tone, f.environment};
  FakeTerminal messages;

  EXPECT_EQ(runView(host, messages, {"FREE.BBS"}), 0);
  EXPECT_EQ(keyboard.screenWhileWaiting, "Before\n" + kPromptShown);
  EXPECT_EQ(keyboard.looks, 5);   // three empty looks, the key, the look that finds no more
  EXPECT_EQ(f.clock.now, 3 * 2);  // a short sleep after each empty look
  EXPECT_EQ(f.terminal.written, "Before\n" + kPromptShown + kPromptErased + "\nAfter\n" + kReset);
  EXPECT_EQ(messages.written, "");
}

TEST(RunView, AKeyCutsAPauseShortAndTakesAllItsBytes) {
  FakeHost f;
  useTerminal(f);
  f.drive.write("FREE.BBS", "@0E@Files\r\n@ENTER@\r\n");
  f.keyboard.keys = {27, '[', 'A'};  // one arrow key
  FakeTerminal messages;
  EXPECT_EQ(runView(f.host, messages, {"FREE.BBS"}), 0);
  EXPECT_TRUE(f.keyboard.keys.empty());
  EXPECT_EQ(f.terminal.written,
            kYellow + "Files" + kReset + "\n" + kPromptShown + kPromptErased + "\n" + kReset);
}

TEST(RunView, APauseOnATerminalPassesWhenTheInputHasEnded) {
  // talvoren --view on a terminal with standard input from /dev/null.
  FakeHost f;
  useTerminal(f);
  f.drive.write("FREE.BBS", "Before\r\n@PAUSE@\r\nAfter\r\n");
  f.keyboard.inputEnded = true;
  FakeTerminal messages;
  EXPECT_EQ(runView(f.host, messages, {"FREE.BBS"}), 0);
  EXPECT_EQ(f.terminal.written, "Before\n" + kPromptShown + kPromptErased + "\nAfter\n" + kReset);
}

TEST(RunView, InAPipeNothingWaitsAndNoEscapeIsWritten) {
  FakeHost f;
  f.drive.write("FREE.BBS", "@CLS@\r\n@0E@Files\r\n@PAUSE@\r\n@ENTER@\r\n");
  f.keyboard.keys = {'x'};
  FakeTerminal messages;
  EXPECT_EQ(runView(f.host, messages, {"FREE.BBS"}), 0);
  EXPECT_EQ(f.terminal.written, "\nFiles\n\n\n");
  EXPECT_EQ(f.keyboard.keys.size(), 1u);
}

TEST(RunView, SeveralFilesEachUnderItsNameAndAMissingOneNamed) {
  FakeHost f;
  f.drive.write("ONE.TXT", "first\r\n");
  f.drive.write("TWO.BBS", "@0E@second\r\n");
  f.drive.write("OUT/.keep", "");
  FakeTerminal messages;
  EXPECT_EQ(runView(f.host, messages, {"ONE.TXT", "NOPE.BBS", "TWO.BBS", "OUT", "D:\\FREE.BBS"}),
            1);
  EXPECT_EQ(f.terminal.written, "==> ONE.TXT <==\nfirst\n\n==> TWO.BBS <==\nsecond\n");
  EXPECT_EQ(messages.written,
            "talvoren: cannot read NOPE.BBS: not found\n"
            "talvoren: cannot read OUT: is a directory\n"
            "talvoren: cannot read D:\\FREE.BBS: drive D: is not mapped "
            "(TALVOREN_DRIVE_D is not set)\n");

  // One file alone has no header; a missing one alone still fails.
  f.terminal.written.clear();
  messages.written.clear();
  EXPECT_EQ(runView(f.host, messages, {"ONE.TXT"}), 0);
  EXPECT_EQ(f.terminal.written, "first\n");
  EXPECT_EQ(runView(f.host, messages, {"C:\\LISTINGS\\NOPE.BBS"}), 1);
  EXPECT_EQ(messages.written, "talvoren: cannot read C:\\LISTINGS\\NOPE.BBS: not found\n");
}

TEST(RunView, HeaderOnATerminalIsBoldAndANameNeverCarriesRawControlBytes) {
  FakeHost f;
  useTerminal(f);
  f.drive.write(
      "A\x1b"
      "B.TXT",
      "a\r\n");
  f.drive.write("C.TXT", "c\r\n");
  FakeTerminal messages;
  EXPECT_EQ(runView(f.host, messages,
                    {"A\x1b"
                     "B.TXT",
                     "C.TXT", "\x07.TXT"}),
            1);
  EXPECT_EQ(f.terminal.written, "\x1b[0;1m==> A?B.TXT <==" + kReset +
                                    "\na\n\n\x1b[0;1m==> C.TXT <==" + kReset + "\nc\n" + kReset);
  EXPECT_EQ(messages.written, "talvoren: cannot read \\x07.TXT: not found\n");
}

TEST(RunView, WithoutANameItShowsHowToUseIt) {
  FakeHost f;
  FakeTerminal messages;
  EXPECT_EQ(runView(f.host, messages, {}), 1);
  EXPECT_TRUE(messages.written.starts_with("Usage: talvoren --view FILE...\n")) << messages.written;
  EXPECT_EQ(f.terminal.written, "");
}

// Every file and directory below the drive's root, for "nothing written".
std::set<std::string> everything(const std::filesystem::path& root) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    names.insert(entry.path().string() + " " +
                 std::to_string(entry.is_regular_file() ? entry.file_size() : 0));
  }
  return names;
}

TEST(RunView, AHostPathComesFirstThenTheDosName) {
  FakeHost f;
  f.drive.write("OUT/FREE.BBS", "dos name\r\n");
  // A host file whose name is the DOS name itself (backslashes are letters
  // of a host name).
  f.drive.write("C:\\OUT\\FREE.BBS", "host path\r\n");
  f.drive.write("SUB/HERE.TXT", "relative\r\n");
  const std::string absolute = (f.drive.path() / "SUB" / "HERE.TXT").string();
  const std::set<std::string> before = everything(f.drive.path());

  const struct {
    std::string cwd;  // below the drive's root
    std::string name;
    std::string shown;
  } cases[] = {
      {"", "C:\\OUT\\FREE.BBS", "host path\n"},
      {"", "c:\\out\\free.bbs", "dos name\n"},  // matched as DOS matches names
      {"", "out/free.bbs", "dos name\n"},
      {"", "\\OUT\\FREE.BBS", "dos name\n"},
      {"", "OUT/FREE.BBS", "dos name\n"},  // the host path itself
      {"SUB", "HERE.TXT", "relative\n"},
      {"SUB", "../OUT/FREE.BBS", "dos name\n"},
      {"SUB", "..\\OUT\\FREE.BBS", "dos name\n"},
      {"OUT", absolute, "relative\n"},
  };
  for (const auto& c : cases) {
    f.chdir(c.cwd);
    f.terminal.written.clear();
    FakeTerminal messages;
    EXPECT_EQ(runView(f.host, messages, {c.name}), 0) << c.name << messages.written;
    EXPECT_EQ(f.terminal.written, c.shown) << c.cwd << " " << c.name;
  }
  EXPECT_EQ(everything(f.drive.path()), before);
}

TEST(RunView, OffTheMappedDrivesOnlyHostPathsAndNamesWithADriveLetter) {
  FakeHost f;
  f.environment.variables["TALVOREN_DRIVE_C"] = (f.drive.path() / "BBS").string();
  f.drive.write("BBS/LISTINGS/FREE.TXT", "on drive C\r\n");
  f.drive.write("HOME/MINE.TXT", "in the home\r\n");
  f.chdir("HOME");  // on no mapped drive
  const struct {
    std::string name;
    int status;
    std::string shown;
    std::string message;
  } cases[] = {
      {"MINE.TXT", 0, "in the home\n", ""},
      {"c:\\listings\\free.txt", 0, "on drive C\n", ""},
      {"LISTINGS\\FREE.TXT", 1, "", "talvoren: cannot read LISTINGS\\FREE.TXT: not found\n"},
      {"mine.txt", 1, "", "talvoren: cannot read mine.txt: not found\n"},
  };
  for (const auto& c : cases) {
    f.terminal.written.clear();
    FakeTerminal messages;
    EXPECT_EQ(runView(f.host, messages, {c.name}), c.status) << c.name;
    EXPECT_EQ(f.terminal.written, c.shown) << c.name;
    EXPECT_EQ(messages.written, c.message) << c.name;
  }
}

}  // namespace
}  // namespace talvoren

namespace talvoren {
namespace {

using detail::renderListing;

std::string numberedLines(int count) {
  std::string bytes;
  for (int i = 1; i <= count; ++i) bytes += "line " + std::to_string(i) + "\r\n";
  return bytes;
}

const std::string kMoreShown =
    "\x1b"
    "7\x1b[0;2m[more: blank or Enter for the next screen, q to stop]\x1b[0m";

TEST(RenderListing, ALiveScreenWaitsAfterEachScreenful) {
  const ViewStyle paged{.colour = true, .terminal = true, .pageRows = 3, .columns = 10};
  std::vector<std::string> shownAtWait;
  int goOn = 2;
  const PageWait page = [&](std::string& shown) {
    shownAtWait.push_back(shown);
    shown.clear();
    return goOn-- > 0;
  };
  // Three rows, the prompt; three more (a line of 11 characters takes two
  // rows), the prompt; then the reader stops and nothing more is shown.
  const std::string rest = renderListing(
      "one\r\ntwo\r\nthree\r\nfour\r\n12345678901\r\nsix\r\nseven\r\neight\r\nnine\r\n", paged, {},
      page);
  ASSERT_EQ(shownAtWait.size(), 3u);
  EXPECT_EQ(shownAtWait[0], "one\ntwo\nthree\n" + kMoreShown);
  EXPECT_EQ(shownAtWait[1], kPromptErased + "four\n12345678901\n" + kMoreShown);
  EXPECT_EQ(shownAtWait[2], kPromptErased + "six\nseven\neight\n" + kMoreShown);
  EXPECT_EQ(rest, kPromptErased);

  // A listing that ends with a full screen ends without a prompt; a clear or
  // a pause starts the count afresh; without a live screen nothing waits.
  shownAtWait.clear();
  goOn = 10;
  EXPECT_EQ(renderListing("a\r\nb\r\nc\r\n", paged, {}, page), "a\nb\nc\n");
  EXPECT_EQ(renderListing("a\r\nb\r\n@CLS@c\r\nd\r\n@PAUSE@e\r\nf\r\ng\r\n", paged, {}, page),
            "a\nb\n\x1b[2J\x1b[Hc\nd\n" + kPromptShown + kPromptErased + "e\nf\ng\n");
  EXPECT_EQ(renderListing(numberedLines(10), ViewStyle{.colour = true, .pageRows = 3}, {}, page),
            renderListing(numberedLines(10), kColour));
  EXPECT_TRUE(shownAtWait.empty());
}

TEST(RunView, ABlankOrEnterShowsTheNextScreenfulAndQEndsTheView) {
  const struct {
    std::deque<int> keys;
    std::string lastShown;  // the last line shown
    std::size_t prompts;
  } cases[] = {
      {{' ', '\r'}, "line 60", 2},
      {{'\n', 'x', 'q'}, "line 48", 2},  // other keys are passed over
      {{'Q'}, "line 24", 1},
  };
  for (const auto& c : cases) {
    FakeHost f;
    useTerminal(f);
    f.drive.write("LONG.TXT", numberedLines(60));
    f.drive.write("NEXT.TXT", "next file\r\n");
    f.keyboard.keys = c.keys;
    f.keyboard.inputEnded = true;  // a wait that finds no key passes: no test hangs
    FakeTerminal messages;
    EXPECT_EQ(runView(f.host, messages, {"LONG.TXT", "NEXT.TXT"}), 0);
    const std::string& shown = f.terminal.written;
    std::size_t prompts = 0;
    for (std::size_t at = shown.find(kMoreShown); at != std::string::npos;
         at = shown.find(kMoreShown, at + 1)) {
      ++prompts;
    }
    EXPECT_EQ(prompts, c.prompts) << c.lastShown;
    EXPECT_NE(shown.find(c.lastShown + "\n"), std::string::npos) << shown;
    const int next = std::stoi(c.lastShown.substr(5)) + 1;
    EXPECT_EQ(shown.find("line " + std::to_string(next) + "\n"), std::string::npos) << shown;
    // "q" ends the whole view, the files after it included.
    EXPECT_EQ(shown.find("next file") == std::string::npos, c.lastShown != "line 60") << shown;
    EXPECT_TRUE(f.keyboard.keys.empty());
  }
}

}  // namespace
}  // namespace talvoren

// talvoren on a real terminal: a shell in an 80 x 25 tmux pane runs it the
// way a sysop types it, and the pane shows what the sysop would see: the
// frame in its colours, the reports, the prompt below the frame afterwards,
// and the terminal given back in the state it was in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"

namespace talvoren::e2e {
namespace {

std::string findTmux() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/tmux";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Single quotes for the shell.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One tmux server of our own (its own socket directory), one pane of 80 x 25
// running bash with TERM=xterm-256color.
class Pane {
 public:
  explicit Pane(std::string tmux) : tmux_(std::move(tmux)) {
    const std::string shell = "env -i PATH=/usr/bin:/bin HOME=" + sockets_.path().string() +
                              " TERM=xterm-256color PS1='$ ' bash --norc --noprofile";
    started_ =
        command({"new-session", "-d", "-x", "80", "-y", "25", "-s", "e2e", shell}).status == 0;
  }
  ~Pane() { command({"kill-server"}); }
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  bool started() const { return started_; }

  // Types a line into the shell and presses Enter.
  void type(const std::string& line) {
    command({"send-keys", "-t", "e2e", "-l", line});
    command({"send-keys", "-t", "e2e", "Enter"});
  }
  // Makes the pane `rows` rows high (80 columns wide).
  bool resize(int rows) {
    return command({"resize-window", "-t", "e2e", "-x", "80", "-y", std::to_string(rows)}).status ==
           0;
  }
  // Presses a key by its tmux name (C-c, x, ...).
  void press(const std::string& key) { command({"send-keys", "-t", "e2e", key}); }

  // The pane's text, with the history above it; with the colours as escape
  // sequences when `escapes`.
  std::string capture(bool escapes = false) {
    std::vector<std::string> args{"capture-pane", "-p", "-t", "e2e", "-S", "-200"};
    if (escapes) args.push_back("-e");
    return command(args).out;
  }
  std::string display(const std::string& format) {
    std::string out = command({"display-message", "-p", "-t", "e2e", format}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Waits until the plain capture matches `pattern`; false after 30 seconds.
  bool waitFor(const std::string& pattern) {
    const std::regex re(pattern);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::regex_search(capture(), re)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Runs a shell line and waits for its marker line "<marker>=<status>";
  // returns the status, or -1 when it never came.
  int runAndWait(const std::string& line, const std::string& marker = "EXIT") {
    type(line + "; echo " + marker + "=$?");
    return waitForStatus(marker);
  }
  int waitForStatus(const std::string& marker = "EXIT") {
    if (!waitFor("(^|\n)" + marker + "=[0-9]+")) return -1;
    std::smatch match;
    const std::string text = capture();
    const std::regex re("(^|\n)" + marker + "=([0-9]+)");
    std::string::const_iterator from = text.begin();
    int status = -1;
    while (std::regex_search(from, text.end(), match, re)) {
      status = std::stoi(match[2]);
      from = match[0].second;
    }
    return status;
  }

  // The terminal modes as `stty -a` reports them, as words.
  std::vector<std::string> sttyWords() {
    type("stty -a; echo STTY=$?");
    waitForStatus("STTY");
    const std::string text = capture();
    const std::size_t start = text.rfind("speed ");
    std::vector<std::string> words;
    std::istringstream in(text.substr(start == std::string::npos ? 0 : start));
    for (std::string word; in >> word;) {
      if (!word.empty() && word.back() == ';') word.pop_back();
      words.push_back(word);
    }
    return words;
  }

 private:
  ProgramResult command(std::vector<std::string> args) {
    ProgramRun run;
    run.binary = tmux_;
    run.arguments = {"-L", "e2e", "-f", "/dev/null"};
    run.arguments.insert(run.arguments.end(), args.begin(), args.end());
    run.workingDirectory = sockets_.path();
    run.environment = {{"PATH", "/usr/bin:/bin"}, {"TMUX_TMPDIR", sockets_.path().string()}};
    run.input.clear();
    run.timeLimitSeconds = 20;
    return runProgram(run);
  }

  std::string tmux_;
  talvoren::testing::TempDir sockets_;
  bool started_ = false;
};

// Colours of a cell as SGR numbers: 30-37/90-97 foreground, 40-47
// background, 0 for the terminal's default.
struct Colours {
  int foreground = 0;
  int background = 0;
};

// The colours in force at the first occurrence of `text` in a capture taken
// with escape sequences (tmux writes an SGR only where the colours change, so
// the state is carried from the start).
std::optional<Colours> coloursAt(const std::string& capture, const std::string& text) {
  Colours state;
  std::string plain;
  std::vector<Colours> perByte;
  for (std::size_t i = 0; i < capture.size(); ++i) {
    if (capture[i] == '\x1b' && i + 1 < capture.size() && capture[i + 1] == '[') {
      const std::size_t end = capture.find_first_of("ABCDEFGHJKSTfmnsu", i + 2);
      if (end == std::string::npos) break;
      if (capture[end] == 'm') {
        std::vector<int> params;
        std::istringstream in(capture.substr(i + 2, end - i - 2));
        for (std::string p; std::getline(in, p, ';');)
          params.push_back(p.empty() ? 0 : std::stoi(p));
        if (params.empty()) params.push_back(0);
        for (std::size_t k = 0; k < params.size(); ++k) {
          const int p = params[k];
          if (p == 0)
            state = Colours{};
          else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97))
            state.foreground = p;
          else if (p == 39)
            state.foreground = 0;
          else if (p >= 40 && p <= 47)
            state.background = p;
          else if (p == 49)
            state.background = 0;
          else if ((p == 38 || p == 48) && k + 2 < params.size() && params[k + 1] == 5) {
            // 256-colour form: 0-7 and 8-15 are the standard and bright ones.
            const int n = params[k + 2];
            if (p == 38)
              state.foreground = n < 8 ? 30 + n : n < 16 ? 90 + n - 8 : 1000 + n;
            else
              state.background = n < 8 ? 40 + n : 1000 + n;
            k += 2;
          }
        }
      }
      i = end;
      continue;
    }
    plain += capture[i];
    perByte.push_back(state);
  }
  const std::size_t at = plain.find(text);
  if (at == std::string::npos) return std::nullopt;
  return perByte[at];
}

bool hasWord(const std::vector<std::string>& words, const std::string& word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The terminal is back in its usual modes: line editing and echo on, the
// cursor shown, the normal screen.
void expectTerminalGivenBack(Pane& pane) {
  const std::vector<std::string> modes = pane.sttyWords();
  EXPECT_TRUE(hasWord(modes, "icanon")) << "line editing is back";
  EXPECT_TRUE(hasWord(modes, "echo")) << "echo is back";
  EXPECT_FALSE(hasWord(modes, "-icanon"));
  EXPECT_FALSE(hasWord(modes, "-echo"));
  EXPECT_EQ(pane.display("#{cursor_flag}"), "1") << "the cursor is shown";
  EXPECT_EQ(pane.display("#{alternate_on}"), "0") << "the normal screen throughout";
}

// The last full frame in a capture: its 25 rows.
std::vector<std::string> lastFrame(const std::vector<std::string>& lines, std::size_t* bottom) {
  for (std::size_t b = lines.size(); b-- > 24;) {
    if (lines[b] == frameBottom() && lines[b - 24] == frameTop()) {
      if (bottom != nullptr) *bottom = b;
      return std::vector<std::string>(lines.begin() + static_cast<long>(b - 24),
                                      lines.begin() + static_cast<long>(b + 1));
    }
  }
  return {};
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmux_ = findTmux();
    if (tmux_.empty()) GTEST_SKIP() << "tmux is not installed";
    pane_ = std::make_unique<Pane>(tmux_);
    ASSERT_TRUE(pane_->started()) << "tmux did not start";
    ASSERT_TRUE(pane_->waitFor("(^|\n)\\$")) << "no shell prompt:\n" << pane_->capture();
  }

  // The shell line that runs talvoren on `bbs` from its home directory.
  std::string talvorenLine(const TestBbs& bbs, const std::string& tail = "") const {
    return "cd " + quoted(bbs.home().string()) +
           " && TALVOREN_DRIVE_C=" + quoted(bbs.root().string()) + " " + quoted(talvorenBinary()) +
           tail;
  }

  std::string tmux_;
  std::unique_ptr<Pane> pane_;
};

TEST_F(TerminalTest, ColourFrameAndThePromptBelowIt) {
  TestBbs bbs;
  bbs.write();
  Pane& pane = *pane_;
  ASSERT_EQ(pane.runAndWait(talvorenLine(bbs)), 0) << pane.capture();

  const std::vector<std::string> lines = splitLines(pane.capture());
  std::size_t bottom = 0;
  const std::vector<std::string> frame = lastFrame(lines, &bottom);
  ASSERT_EQ(frame.size(), 25u) << pane.capture();
  EXPECT_EQ(frame[1], framedRow(" TALVOREN version 1.13 for Wildcat! 4.x "));
  EXPECT_EQ(frame[4], separatorRow());
  EXPECT_EQ(frame[6], framedRow("Reading Configuration File"));
  EXPECT_EQ(frame[10], framedRow("C:\\LISTINGS\\FREE.TXT", 33));
  EXPECT_EQ(frame[22], framedRow("Output files are complete."));
  // The prompt comes back below the frame, which stays on the screen.
  ASSERT_GT(lines.size(), bottom + 2);
  EXPECT_EQ(lines[bottom + 1], "EXIT=0");
  EXPECT_EQ(lines[bottom + 2].rfind("$", 0), 0u) << lines[bottom + 2];

  // Colour display: light cyan on blue for the frame and title, yellow on
  // blue for the highlighted line, the terminal's own colours afterwards.
  const std::string coloured = pane.capture(true);
  const auto title = coloursAt(coloured, "TALVOREN version 1.13");
  const auto frameLine = coloursAt(coloured, "\u2550\u2550\u2550");
  const auto complete = coloursAt(coloured, "Output files are complete.");
  const auto after = coloursAt(coloured, "EXIT=0");
  ASSERT_TRUE(title && frameLine && complete && after) << coloured;
  EXPECT_EQ(title->foreground, 96);
  EXPECT_EQ(title->background, 44);
  EXPECT_EQ(frameLine->foreground, 96);
  EXPECT_EQ(frameLine->background, 44);
  EXPECT_EQ(complete->foreground, 93);
  EXPECT_EQ(complete->background, 44);
  EXPECT_EQ(after->foreground, 0) << "colours are reset at the end";
  EXPECT_EQ(after->background, 0);

  expectTerminalGivenBack(pane);
  EXPECT_EQ(bbs.listingNames(), (std::vector<std::string>{"FREE.BBS", "FREE.TXT"}));
}

// A failing run on the terminal: the report rows, and a key typed during the
// countdown is taken by talvoren (it ends the wait) rather than left for the
// shell.
TEST_F(TerminalTest, ReportOfAFailingRunAndAKeyThatEndsTheCountdown) {
  TestBbs bbs;
  bbs.configuration = "BYAREA=TRUE\r\n";
  bbs.write();
  Pane& pane = *pane_;
  pane.type(talvorenLine(bbs, "; echo EXIT=$?"));
  ASSERT_TRUE(pane.waitFor("Program will terminate in 5 seconds")) << pane.capture();
  pane.press("x");
  ASSERT_EQ(pane.waitForStatus(), 1) << pane.capture();

  const std::vector<std::string> frame = lastFrame(splitLines(pane.capture()), nullptr);
  ASSERT_EQ(frame.size(), 25u) << pane.capture();
  EXPECT_EQ(frame[19],
            framedRow("Configuration file: TALVOREN.CFG bad format. See documentation."));
  EXPECT_EQ(frame[20], emptyRow());
  EXPECT_EQ(frame[21], framedRow(">>PLEASE WRITE DOWN THE ERROR INFORMATION<<"));
  EXPECT_EQ(frame[22], framedRow(" Program will terminate in 5 seconds - or strike any key "));

  // Had the key been left in the terminal, the shell would read "xecho".
  EXPECT_EQ(pane.runAndWait("echo AFTER", "SHELL"), 0);
  const std::string text = pane.capture();
  EXPECT_NE(text.find("\nAFTER\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("xecho"), std::string::npos) << text;
  expectTerminalGivenBack(pane);
}

// Ctrl-C during the countdown of a report: the report's reason on standard
// error, exit status 130, the terminal given back, and the listing that was
// being written left as it was.
TEST_F(TerminalTest, CtrlCDuringACountdown) {
  TestBbs bbs;
  bbs.configuration =
      "OUTFILE=C:\\LISTINGS\\FREE.TXT\r\n"
      "OUTFILE=C:\\LISTINGS\\FREE.RIP\r\n";
  bbs.write();
  std::string lines;
  for (int i = 1; i <= 101; ++i) lines += "!|line " + std::to_string(i) + "\r\n";
  bbs.drive.write("WILDCAT/TALVOREN.RIP", lines);
  bbs.drive.write("LISTINGS/FREE.RIP", "yesterday's RIP listing\r\n");

  Pane& pane = *pane_;
  const std::filesystem::path err = bbs.root() / "err.txt";
  pane.type(talvorenLine(bbs, " 2>" + quoted(err.string()) + "; echo EXIT=$?"));
  ASSERT_TRUE(pane.waitFor("Program will terminate in 5 seconds")) << pane.capture();
  pane.press("C-c");
  ASSERT_EQ(pane.waitForStatus(), 130) << pane.capture();
  // The reason is on standard error as after a key, then the status.
  EXPECT_EQ(bbs.drive.read("err.txt"),
            "talvoren: reading the RIP template TALVOREN.RIP (" + bbs.home().string() +
                "/TALVOREN.RIP): run error 9, subscript out of range: a record shorter than its "
                "fields, or a RIP template of more than 100 lines\n");

  EXPECT_EQ(bbs.listing("FREE.RIP"), "yesterday's RIP listing\r\n");
  // The text listing finished before the failure is not put in place either,
  // and no temporary file is left behind.
  EXPECT_EQ(bbs.listingNames(), (std::vector<std::string>{"FREE.RIP"}));
  const auto after = coloursAt(pane.capture(true), "EXIT=130");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->background, 0) << "colours are reset after Ctrl-C";
  expectTerminalGivenBack(pane);
}

// Standard output piped while the keyboard is the terminal: nothing is drawn
// live, the final screen arrives as plain text, and the terminal's modes are
// still given back.
TEST_F(TerminalTest, PipedOutputOnATerminal) {
  TestBbs bbs;
  bbs.write();
  const std::filesystem::path screen = bbs.root() / "screen.txt";
  Pane& pane = *pane_;
  ASSERT_EQ(pane.runAndWait(talvorenLine(
                bbs, " | cat > " + quoted(screen.string()) + "; (exit ${PIPESTATUS[0]})")),
            0)
      << pane.capture();
  EXPECT_EQ(pane.capture().find("\u2554"), std::string::npos) << "nothing is drawn on the pane";
  const std::string text = bbs.drive.read("screen.txt");
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no escape byte";
  const std::vector<std::string> rows = splitLines(text);
  ASSERT_EQ(rows.size(), 25u) << text;
  EXPECT_EQ(rows[0], frameTop());
  EXPECT_EQ(rows[22], framedRow("Output files are complete."));
  expectTerminalGivenBack(pane);
}

// With a terminal the 15-second countdown of run error 70 is sat out as
// before, until a key ends it; the lines on standard error follow the
// frame once the terminal is given back.
TEST_F(TerminalTest, TheFifteenSecondCountdownWaitsForAKeyOnATerminal) {
  TestBbs bbs;
  bbs.configuration = "OUTFILE=C:\\WILDCAT\\MAKEWILD.DAT\r\n";
  bbs.write();
  Pane& pane = *pane_;
  pane.type(talvorenLine(bbs, "; echo EXIT=$?"));
  ASSERT_TRUE(pane.waitFor("Program will terminate in 15 seconds")) << pane.capture();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_FALSE(std::regex_search(pane.capture(), std::regex("(^|\n)EXIT=[0-9]")))
      << "the countdown did not wait";
  pane.press("x");
  ASSERT_EQ(pane.waitForStatus(), 1) << pane.capture();

  const std::vector<std::string> lines = splitLines(pane.capture());
  std::size_t bottom = 0;
  const std::vector<std::string> frame = lastFrame(lines, &bottom);
  ASSERT_EQ(frame.size(), 25u) << pane.capture();
  EXPECT_EQ(frame[21], framedRow("DOS REFUSES ACCESS TO TARGET FILE - CHECK DIRECTORY"));
  ASSERT_GT(lines.size(), bottom + 1);
  EXPECT_EQ(lines[bottom + 1].rfind("talvoren: writing the listing C:\\WILDCAT\\MAKEWILD.DAT", 0),
            0u)
      << pane.capture();
  expectTerminalGivenBack(pane);
}

// A terminal of fewer than 25 rows cannot show the PC screen: nothing is
// drawn live, and the whole 25-row final screen is written at the end.
TEST_F(TerminalTest, ASmallTerminalGetsTheWholeFinalScreen) {
  TestBbs bbs;
  bbs.write();
  Pane& pane = *pane_;
  ASSERT_TRUE(pane.resize(20));
  ASSERT_EQ(pane.display("#{pane_height}"), "20");
  ASSERT_EQ(pane.runAndWait(talvorenLine(bbs)), 0) << pane.capture();
  const std::string coloured = pane.capture(true);
  const std::vector<std::string> frame = lastFrame(splitLines(pane.capture()), nullptr);
  ASSERT_EQ(frame.size(), 25u) << pane.capture();
  EXPECT_EQ(frame[1], framedRow(" TALVOREN version 1.13 for Wildcat! 4.x "));
  EXPECT_EQ(frame[10], framedRow("C:\\LISTINGS\\FREE.TXT", 33));
  EXPECT_EQ(frame[22], framedRow("Output files are complete."));
  const auto complete = coloursAt(coloured, "Output files are complete.");
  ASSERT_TRUE(complete);
  EXPECT_EQ(complete->background, 0) << "the screen is written plainly, as on a pipe";
  expectTerminalGivenBack(pane);
}

// NO_COLOR=1: the frame and its text as ever, and not one colour escape on
// the terminal, on the run's screen nor in --view.
TEST_F(TerminalTest, NoColorDrawsWithoutColourEscapes) {
  TestBbs bbs;
  bbs.write();
  Pane& pane = *pane_;
  pane.type("export NO_COLOR=1");
  ASSERT_EQ(pane.runAndWait(talvorenLine(bbs)), 0) << pane.capture();
  const std::vector<std::string> frame = lastFrame(splitLines(pane.capture()), nullptr);
  ASSERT_EQ(frame.size(), 25u) << pane.capture();
  EXPECT_EQ(frame[1], framedRow(" TALVOREN version 1.13 for Wildcat! 4.x "));
  EXPECT_EQ(frame[4], separatorRow());
  EXPECT_EQ(frame[22], framedRow("Output files are complete."));

  // The display file waits for a key at its @PAUSE@ and @ENTER@.
  pane.type(quoted(talvorenBinary()) + " --view " +
            quoted((bbs.root() / "LISTINGS" / "FREE.BBS").string()) + "; echo VIEW=$?");
  ASSERT_TRUE(pane.waitFor("Second file")) << pane.capture();
  const std::regex ended("(^|\n)VIEW=[0-9]+");
  for (int i = 0; i < 100 && !std::regex_search(pane.capture(), ended); ++i) {
    if (pane.capture().find("[press a key]") != std::string::npos) pane.press("Enter");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(pane.waitForStatus("VIEW"), 0) << pane.capture();
  const std::string coloured = pane.capture(true);
  for (const char* text :
       {"TALVOREN version 1.13", "\u2550\u2550\u2550", "Output files are complete.", "Test BBS"}) {
    const auto colours = coloursAt(coloured, text);
    ASSERT_TRUE(colours) << text << "\n" << coloured;
    EXPECT_EQ(colours->foreground, 0) << text;
    EXPECT_EQ(colours->background, 0) << text;
  }
  // No SGR of the capture sets a colour at all (39 and 49 are the defaults).
  const std::regex sgr("\x1b\\[([0-9;]*)m");
  for (auto it = std::sregex_iterator(coloured.begin(), coloured.end(), sgr);
       it != std::sregex_iterator(); ++it) {
    std::istringstream in((*it)[1].str());
    for (std::string p; std::getline(in, p, ';');) {
      const int n = p.empty() ? 0 : std::stoi(p);
      EXPECT_FALSE((n >= 30 && n <= 49 && n != 39 && n != 49) || (n >= 90 && n <= 107))
          << "colour escape " << it->str().substr(1);
    }
  }
  expectTerminalGivenBack(pane);
}

}  // namespace
}  // namespace talvoren::e2e

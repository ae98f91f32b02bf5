#include "view/viewer.h"

#include <cstdint>
#include <optional>

#include "listing/display_codes.h"
#include "platform/ansi.h"
#include "platform/cp437.h"
#include "services/errors.h"
#include "view/listing_decoder.h"
#include "view/listing_source.h"

namespace talvoren {
namespace {

constexpr std::string_view kPrompt = "[press a key]";
constexpr std::string_view kMorePrompt = "[more: blank or Enter for the next screen, q to stop]";

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[0;2m";
constexpr std::string_view kBold = "\x1b[0;1m";
constexpr std::string_view kClearScreen = "\x1b[2J\x1b[H";
// The prompt is drawn between a saved and a restored cursor, then erased up
// to the end of the row.
constexpr std::string_view kSaveCursor =
    "\x1b"
    "7";
constexpr std::string_view kRestoreAndErase =
    "\x1b"
    "8\x1b[K";

constexpr int kEscape = 27;

// Between two looks at the keyboard while a caller's screen waits.
constexpr int kPollMilliseconds = 20;

constexpr std::string_view kUsage =
    "Usage: talvoren --view FILE...\n"
    "Shows each listing (.BBS, .RIP or plain text) as a caller's screen shows it:\n"
    "@XY@ colour codes as colours, code page 437 characters, @CLS@ clearing the\n"
    "screen, @PAUSE@ and @ENTER@ waiting for a key, RIP graphics as a summary line.\n"
    "In a pipe, the same as plain text. FILE is a host path, or else a DOS name\n"
    "through the drive map (TALVOREN_DRIVE_C and so on). Nothing is written.\n"
    "Exit status: 0 when every file was shown, 1 otherwise.\n";

// The SGR of a colour code: the console's own sequence for backgrounds 0 to
// 7; backgrounds 8 to F (blinking on a PC in its usual mode) are shown as
// their bright forms, which a listing's reader can still read.
std::string colourSgr(std::uint8_t code) {
  const int background = code >> 4;
  if (background < 8) return ansiSgr(code);
  const int foreground = dosToAnsiColour(code & 0x0F);
  std::string sgr = "\x1b[0;";
  sgr += std::to_string(foreground < 8 ? 30 + foreground : 90 + foreground - 8);
  sgr += ';';
  sgr += std::to_string(100 + dosToAnsiColour(background) - 8);
  sgr += 'm';
  return sgr;
}

class Renderer : public ListingEvents {
 public:
  Renderer(const ViewStyle& style, const KeyWait& waitForKey, const PageWait& waitForPage)
      : style_(style), waitForKey_(waitForKey), waitForPage_(waitForPage) {}

  // The text rendered since the last take.
  std::string& shown() { return out_; }
  // "q" at a screenful's prompt: nothing more is shown.
  bool stopped() const { return stopped_; }

  void ripLine() override { ++ripLines_; }

  void lineStart() override {
    ripSummary();
    beforeRow();
  }

  void text(std::string_view bytes) override {
    if (stopped_) return;
    if (style_.colour && wanted_ != applied_) {
      out_ += wanted_ ? colourSgr(*wanted_) : std::string(kReset);
      applied_ = wanted_;
    }
    appendCp437AsUtf8(out_, bytes);
    columns_ += bytes.size();
  }

  void code(const DisplayCode& code) override {
    if (stopped_) return;
    switch (code.kind) {
      case DisplayCodeKind::kColour:
        wanted_ = code.attribute;
        break;
      case DisplayCodeKind::kClearScreen:
        clearScreen();
        break;
      case DisplayCodeKind::kPause:
      case DisplayCodeKind::kEnter:
        pause();
        break;
    }
  }

  void lineEnd() override {
    if (stopped_) return;
    endLine();
    const std::size_t width = style_.columns > 0 ? static_cast<std::size_t>(style_.columns) : 80;
    rowsShown_ += columns_ == 0 ? 1 : static_cast<int>((columns_ + width - 1) / width);
    columns_ = 0;
  }

  void finish() { ripSummary(); }

 private:
  // Before a new row: after a screenful, the reader says whether to go on.
  void beforeRow() {
    if (stopped_ || style_.pageRows <= 0 || !style_.terminal) return;
    if (rowsShown_ < style_.pageRows) return;
    resetColour();
    out_ += kSaveCursor;
    note(kMorePrompt);
    if (waitForPage_ && !waitForPage_(out_)) {
      out_ += kRestoreAndErase;
      stopped_ = true;
      return;
    }
    out_ += kRestoreAndErase;
    rowsShown_ = 0;
  }

  // Back to the terminal's own colours; the listing's colour is applied
  // again before its next character.
  void resetColour() {
    if (applied_) out_ += kReset;
    applied_.reset();
  }

  void endLine() {
    resetColour();
    out_ += '\n';
  }

  void clearScreen() {
    if (!style_.terminal) return;
    resetColour();
    out_ += kClearScreen;
    rowsShown_ = 0;
  }

  void pause() {
    if (!style_.terminal) return;
    resetColour();
    out_ += kSaveCursor;
    note(kPrompt);
    if (waitForKey_) waitForKey_(out_);
    out_ += kRestoreAndErase;
    // The reader has just seen the whole screen.
    rowsShown_ = 0;
  }

  void note(std::string_view text) {
    if (style_.colour) out_ += kDim;
    out_ += text;
    if (style_.colour) out_ += kReset;
  }

  void ripSummary() {
    if (ripLines_ == 0 || stopped_) return;
    beforeRow();
    if (stopped_) return;
    resetColour();
    note("[RIP graphics: " + std::to_string(ripLines_) + (ripLines_ == 1 ? " line]" : " lines]"));
    out_ += '\n';
    ++rowsShown_;
    ripLines_ = 0;
  }

  const ViewStyle& style_;
  const KeyWait& waitForKey_;
  const PageWait& waitForPage_;
  std::optional<std::uint8_t> wanted_;   // the listing's colour; none: the terminal's own
  std::optional<std::uint8_t> applied_;  // the colour the terminal has now
  std::string out_;
  int ripLines_ = 0;
  int rowsShown_ = 0;        // rows shown since the screen was last seen whole
  std::size_t columns_ = 0;  // characters of the current line
  bool stopped_ = false;
};

// The next key, or nothing when the input has ended (no key can come; the
// wait passes rather than lasting for ever).
std::optional<int> nextKey(Host& host) {
  for (;;) {
    if (const std::optional<int> key = host.keyboard.takeKey()) return key;
    if (host.keyboard.ended()) return std::nullopt;
    host.clock.sleepMilliseconds(kPollMilliseconds);
  }
}

// The rest of one keystroke (an arrow key is several bytes) is part of it.
void dropRestOfKeystroke(Host& host) {
  while (host.keyboard.takeKey()) {
  }
}

void waitForKey(Host& host) {
  if (nextKey(host)) dropRestOfKeystroke(host);
}

// A blank or Enter goes on, "q" ends; other keys are passed over.
bool waitForPage(Host& host) {
  for (;;) {
    const std::optional<int> key = nextKey(host);
    if (!key) return true;
    // Keys typed ahead count one by one, save the rest of an escape
    // sequence.
    if (*key == kEscape) dropRestOfKeystroke(host);
    if (*key == ' ' || *key == '\r' || *key == '\n') return true;
    if (*key == 'q' || *key == 'Q') return false;
  }
}

// Leaves the terminal in its own colours however the viewing ends.
class ColourReset {
 public:
  ColourReset(Terminal& terminal, bool colour) : terminal_(terminal), colour_(colour) {}
  ~ColourReset() {
    if (!colour_) return;
    terminal_.write(kReset);
    terminal_.flush();
  }
  ColourReset(const ColourReset&) = delete;
  ColourReset& operator=(const ColourReset&) = delete;

 private:
  Terminal& terminal_;
  bool colour_;
};

}  // namespace

std::string detail::renderListing(std::string_view bytes, const ViewStyle& style,
                                  const KeyWait& waitForKey, const PageWait& waitForPage) {
  Renderer renderer(style, waitForKey, waitForPage);
  ListingDecoder decoder(renderer);
  decoder.feed(bytes);
  decoder.finish();
  renderer.finish();
  return std::move(renderer.shown());
}

int runView(Host& host, Terminal& messages, const std::vector<std::string>& files) {
  if (files.empty()) {
    messages.write(kUsage);
    messages.flush();
    return kExitFailed;
  }

  Terminal& screen = host.terminal;
  ViewStyle style{screen.colourWanted(), screen.isTty()};
  if (style.terminal) {
    style.pageRows = std::max(1, screen.height() - 1);
    style.columns = screen.width();
  }
  ColourReset reset(screen, style.colour);
  screen.expectMuchOutput();
  const ListingPlace place = ListingPlace::of(host);

  const auto show = [&](std::string& shown) {
    screen.write(shown);
    shown.clear();
    screen.flush();
  };
  const KeyWait keyWait = [&](std::string& shown) {
    show(shown);
    waitForKey(host);
  };
  const PageWait pageWait = [&](std::string& shown) {
    show(shown);
    return waitForPage(host);
  };

  int status = kExitCompleted;
  bool firstShown = true;
  std::string chunk;
  for (const std::string& name : files) {
    ListingSource source(name, place);
    if (source.failure().empty()) {
      if (files.size() > 1) {
        std::string header = firstShown ? "" : "\n";
        if (style.colour) header += kBold;
        header += "==> " + printableName(name) + " <==";
        if (style.colour) header += kReset;
        screen.write(header + "\n");
      }
      firstShown = false;
      Renderer renderer(style, keyWait, pageWait);
      ListingDecoder decoder(renderer);
      while (!renderer.stopped() && source.read(chunk)) {
        decoder.feed(chunk);
        show(renderer.shown());
      }
      if (!renderer.stopped()) {
        decoder.finish();
        renderer.finish();
      }
      show(renderer.shown());
      if (renderer.stopped()) break;
    }
    if (!source.failure().empty()) {
      screen.flush();
      messages.write("talvoren: cannot read " + messageName(name) + ": " + source.failure() + "\n");
      messages.flush();
      status = kExitFailed;
    }
  }
  return status;
}

}  // namespace talvoren

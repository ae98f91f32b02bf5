#include "control/view.h"

#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/ansi.h"
#include "platform/cp437.h"
#include "platform/drives.h"
#include "platform/host_errors.h"
#include "platform/host_files.h"
#include "services/errors.h"
#include "services/text_file.h"

namespace talvoren {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kRipStart = "!|";
constexpr std::string_view kClearCode = "@CLS@";
constexpr std::string_view kPauseCode = "@PAUSE@";
constexpr std::string_view kEnterCode = "@ENTER@";
constexpr std::string_view kPrompt = "[press a key]";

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

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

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

class Renderer {
 public:
  Renderer(const ViewStyle& style, const KeyWait& waitForKey)
      : style_(style), waitForKey_(waitForKey) {}

  std::string render(std::string_view bytes) {
    int ripLines = 0;
    while (!bytes.empty()) {
      std::string_view line = bytes;
      const std::size_t end = bytes.find(kLineEnd);
      if (end == std::string_view::npos) {
        bytes = {};
      } else {
        line = bytes.substr(0, end);
        bytes.remove_prefix(end + kLineEnd.size());
      }
      if (line.starts_with(kRipStart)) {
        ++ripLines;
        continue;
      }
      ripSummary(ripLines);
      show(line);
    }
    ripSummary(ripLines);
    return std::move(out_);
  }

 private:
  void show(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size()) {
      if (line[i] == '@') {
        const std::string_view rest = line.substr(i);
        if (rest.size() >= 4 && rest[3] == '@' && hexValue(rest[1]) >= 0 &&
            hexValue(rest[2]) >= 0) {
          wanted_ = static_cast<std::uint8_t>(hexValue(rest[1]) * 16 + hexValue(rest[2]));
          i += 4;
          continue;
        }
        if (rest.starts_with(kClearCode)) {
          clearScreen();
          i += kClearCode.size();
          continue;
        }
        if (rest.starts_with(kPauseCode) || rest.starts_with(kEnterCode)) {
          pause();
          i += kPauseCode.size();
          continue;
        }
      }
      glyph(static_cast<std::uint8_t>(line[i]));
      ++i;
    }
    endLine();
  }

  void glyph(std::uint8_t byte) {
    if (style_.colour && wanted_ != applied_) {
      out_ += wanted_ ? colourSgr(*wanted_) : std::string(kReset);
      applied_ = wanted_;
    }
    out_ += cp437ToUtf8(byte);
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
  }

  void pause() {
    if (!style_.terminal) return;
    resetColour();
    out_ += kSaveCursor;
    note(kPrompt);
    if (waitForKey_) waitForKey_(out_);
    out_ += kRestoreAndErase;
  }

  void note(std::string_view text) {
    if (style_.colour) out_ += kDim;
    out_ += text;
    if (style_.colour) out_ += kReset;
  }

  void ripSummary(int& lines) {
    if (lines == 0) return;
    resetColour();
    note("[RIP graphics: " + std::to_string(lines) + (lines == 1 ? " line]" : " lines]"));
    out_ += '\n';
    lines = 0;
  }

  const ViewStyle& style_;
  const KeyWait& waitForKey_;
  std::optional<std::uint8_t> wanted_;   // the listing's colour; none: the terminal's own
  std::optional<std::uint8_t> applied_;  // the colour the terminal has now
  std::string out_;
};

// A name as it may reach the terminal: no control byte of it goes out raw.
std::string printable(std::string_view name) {
  std::string text(name);
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  return text;
}

bool hasDriveLetter(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

bool isNotFound(int runError) { return runError == kFileNotFound || runError == kPathNotFound; }

std::string reasonOf(int runError, std::string_view name) {
  switch (runError) {
    case kFileNotFound:
    case kPathNotFound:
      return "not found";
    case kPermissionDenied:
      return "permission denied";
    case kPathFileAccessError:
      return "is a directory";
    case kDeviceUnavailable:
      if (hasDriveLetter(name)) {
        const char letter = static_cast<char>(DriveMap::upperCase(name.substr(0, 1))[0]);
        return std::string("drive ") + letter + ": is not mapped (TALVOREN_DRIVE_" + letter +
               " is not set)";
      }
      return "no such drive";
    case kBadFileName:
      return "name too long";
    case kTooManyFiles:
      return "too many open files";
    case kDeviceIoError:
      return "read error";
    default:
      return "run error " + std::to_string(runError);
  }
}

struct Loaded {
  std::string bytes;
  std::string failure;  // empty when the bytes were read
};

// A host path first, so that a name the sysop typed in the shell means what
// the shell means; else the DOS name through the drive map, as the BBS's
// own names are written.
Loaded loadListing(const std::string& name, const std::string& workingDirectory,
                   const DriveMap& drives, bool onMappedDrive) {
  Loaded loaded;
  std::string hostFailure;
  const std::string hostPath = !name.empty() && name.front() == '/' ? name
                               : workingDirectory.empty()           ? std::string()
                                                                    : workingDirectory + "/" + name;
  if (!hostPath.empty()) {
    hostfs::FileInfo info;
    const int error = hostfs::statPath(hostPath, info);
    if (error == 0) {
      if (info.kind == hostfs::Kind::kDirectory) {
        loaded.failure = "is a directory";
      } else if (info.kind != hostfs::Kind::kRegular) {
        loaded.failure = "not a regular file";
      } else if (const int readError = hostfs::readWholeFile(hostPath, loaded.bytes);
                 readError != 0) {
        loaded.failure = reasonOf(runErrorOf(readError), name);
      }
      return loaded;
    }
    if (error != ENOENT && error != ENOTDIR) hostFailure = reasonOf(runErrorOf(error), name);
  }

  // A name relative to a working directory that lies on no drive has no DOS
  // meaning; one with its own drive letter still has.
  if (!onMappedDrive && !hasDriveLetter(name)) {
    loaded.failure = hostFailure.empty() ? "not found" : hostFailure;
    return loaded;
  }
  try {
    loaded.bytes = readTextFile(drives, name);
  } catch (const RunError& error) {
    loaded.failure = isNotFound(error.number) && !hostFailure.empty()
                         ? hostFailure
                         : reasonOf(error.number, name);
  }
  return loaded;
}

void waitForKey(Host& host) {
  // An input that has ended brings no key: the pause passes rather than
  // waiting for ever.
  while (!host.keyboard.takeKey()) {
    if (host.keyboard.ended()) return;
    host.clock.sleepMilliseconds(kPollMilliseconds);
  }
  // The rest of one keystroke (an arrow key is several bytes) is part of it.
  while (host.keyboard.takeKey()) {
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

std::string renderListing(std::string_view bytes, const ViewStyle& style,
                          const KeyWait& waitForKey) {
  return Renderer(style, waitForKey).render(bytes);
}

int runView(Host& host, Terminal& messages, const std::vector<std::string>& files) {
  if (files.empty()) {
    messages.write(kUsage);
    messages.flush();
    return kExitFailed;
  }

  Terminal& screen = host.terminal;
  const ViewStyle style{screen.colourWanted(), screen.isTty()};
  ColourReset reset(screen, style.colour);

  const std::string workingDirectory = host.environment.workingDirectory();
  DriveMap drives = DriveMap::fromEnvironment(host.environment);
  const bool onMappedDrive =
      !workingDirectory.empty() && drives.setWorkingDirectory(workingDirectory);

  const KeyWait wait = [&](std::string& shown) {
    screen.write(shown);
    shown.clear();
    screen.flush();
    waitForKey(host);
  };

  int status = kExitCompleted;
  bool firstShown = true;
  for (const std::string& name : files) {
    const Loaded loaded = loadListing(name, workingDirectory, drives, onMappedDrive);
    if (!loaded.failure.empty()) {
      screen.flush();
      messages.write("talvoren: cannot read " + printable(name) + ": " + loaded.failure + "\n");
      messages.flush();
      status = kExitFailed;
      continue;
    }
    if (files.size() > 1) {
      std::string header = firstShown ? "" : "\n";
      if (style.colour) header += kBold;
      header += "==> " + printable(name) + " <==";
      if (style.colour) header += kReset;
      screen.write(header + "\n");
    }
    firstShown = false;
    screen.write(renderListing(loaded.bytes, style, wait));
    screen.flush();
  }
  return status;
}

}  // namespace talvoren

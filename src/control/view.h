// `talvoren --view FILE...`: a listing on the sysop's terminal as a caller's
// screen shows it, or as plain text in a pipe.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace talvoren {

// How a listing is shown.
struct ViewStyle {
  // "@XY@" codes become ANSI colours, the notes of the viewer are dimmed.
  bool colour = false;
  // A live screen: "@CLS@" clears it, "@PAUSE@" and "@ENTER@" show a prompt
  // and wait for a key. Otherwise the three show nothing.
  bool terminal = false;
};

// Called where a caller's screen waits for a key. `shown` holds the text
// rendered so far, the prompt included: the hook puts it on the screen,
// empties it and waits; the rendering then goes on after the prompt.
using KeyWait = std::function<void(std::string& shown)>;

// The screen text of a listing's bytes. Lines end at carriage return + line
// feed and are shown ending in "\n", in the default colours; every other
// byte is its code page 437 character (control bytes as the PC's symbols).
// "@XY@" (two hexadecimal digits, either case) sets background X and
// foreground Y; any other "@" text is shown as it stands. Each run of
// consecutive RIP lines (beginning with "!|") is one summary line.
// Without `waitForKey`, the prompts of a terminal are shown and removed
// without waiting.
std::string renderListing(std::string_view bytes, const ViewStyle& style,
                          const KeyWait& waitForKey = {});

// Shows each file on host.terminal (a header line with its name before each
// one when there are several). A FILE is a host path (absolute, or relative
// to the working directory) when one exists, else a DOS name through the
// drive map. Messages (a file that cannot be read, the usage) go to
// `messages`. Writes no file. Returns the exit status: 0 when every file was
// shown, 1 otherwise.
int runView(Host& host, Terminal& messages, const std::vector<std::string>& files);

}  // namespace talvoren

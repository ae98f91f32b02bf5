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
  // On a live screen: the rows shown before the viewer waits for the next
  // screenful (the screen's height less the prompt's row); 0 never waits.
  int pageRows = 0;
  // The screen's width, for the rows that a long line takes.
  int columns = 80;
};

// Called where a caller's screen waits for a key. `shown` holds the text
// rendered so far, the prompt included: the hook puts it on the screen,
// empties it and waits; the rendering then goes on after the prompt.
using KeyWait = std::function<void(std::string& shown)>;

// Called after each screenful, as KeyWait; false ends the view there.
using PageWait = std::function<bool(std::string& shown)>;

// Shows each file on host.terminal (a header line with its name before each
// one when there are several), read as a stream. On a terminal it waits
// after each screenful: a blank or Enter shows the next, "q" ends the view.
// A FILE is a host path (absolute, or relative to the working directory)
// when one exists, else a DOS name through the drive map. Messages (a file
// that cannot be read, the usage) go to `messages`. Writes no file. Returns
// the exit status: 0 when every file was shown (or the view was ended with
// "q"), 1 otherwise.
int runView(Host& host, Terminal& messages, const std::vector<std::string>& files);

namespace detail {

// The screen text of a listing's bytes at once, as runView renders it piece
// by piece (for the tests). Lines end at carriage return + line
// feed and are shown ending in "\n", in the default colours; every other
// byte is its code page 437 character (control bytes as the PC's symbols).
// "@XY@" (two hexadecimal digits, either case) sets background X and
// foreground Y; any other "@" text is shown as it stands. Each run of
// consecutive RIP lines (beginning with "!|") is one summary line.
// Without `waitForKey`, the prompts of a terminal are shown and removed
// without waiting; without `waitForPage`, no screenful waits.
std::string renderListing(std::string_view bytes, const ViewStyle& style,
                          const KeyWait& waitForKey = {}, const PageWait& waitForPage = {});

}  // namespace detail

}  // namespace talvoren

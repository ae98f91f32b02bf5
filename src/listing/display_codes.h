// The Wildcat! display codes that a listing holds as plain text for the BBS
// to interpret: written by the listing writer, read back by the viewer and
// the web page, so that all three agree on what a code is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvoren {

// The screen-control codes, each on a line of its own in a listing.
inline constexpr std::string_view kClearScreenCode = "@CLS@";
inline constexpr std::string_view kPauseCode = "@PAUSE@";
inline constexpr std::string_view kEnterCode = "@ENTER@";

// A RIP graphics line (a line of the RIP template) begins with these.
inline constexpr std::string_view kRipLineStart = "!|";

// The longest code: a reader of a stream that stops inside a line keeps at
// most this many bytes back, in case they begin a code.
inline constexpr std::size_t kLongestCode = kPauseCode.size();

// The sixteen colours of the PC's text screen as 0xRRGGBB, by colour number
// (bit 0 blue, bit 1 green, bit 2 red, bit 3 bright).
inline constexpr std::array<std::uint32_t, 16> kPcPalette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// The colour number's palette entry as "#RRGGBB".
std::string paletteHex(int colour);

// The colour code of a PC attribute: "@XY@" with background X (the high
// digit) and foreground Y, in upper-case hexadecimal ("@0E@", "@1F@").
std::string colourCode(std::uint8_t attribute);

enum class DisplayCodeKind { kColour, kClearScreen, kPause, kEnter };

struct DisplayCode {
  DisplayCodeKind kind;
  std::uint8_t attribute = 0;  // a colour's background * 16 + foreground
  std::size_t length = 0;      // the characters the code takes in the text
};

// The code that `text` begins with: "@XY@" with two hexadecimal digits of
// either case, or one of the screen-control codes exactly as written above.
// Any other "@" text (an address, "@FIRST@", "@cls@") is no code: nullopt,
// and it is shown as it stands.
std::optional<DisplayCode> displayCodeAt(std::string_view text);

}  // namespace talvoren

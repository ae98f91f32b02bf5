// The PC's text colours on an ANSI terminal.
#pragma once

#include <cstdint>
#include <string>

namespace talvoren {

// ANSI colour number (0 to 7 normal, 8 to 15 bright) of a PC palette colour
// 0 to 15: the PC counts blue, green, red as bits 0, 1, 2, ANSI counts red,
// green, blue.
int dosToAnsiColour(int dosColour);

// The SGR sequence that sets a PC attribute byte: bits 0-3 foreground,
// bits 4-6 background, bit 7 blinking. It starts from a reset, so nothing of
// an earlier colour lingers.
std::string ansiSgr(std::uint8_t attribute);

// The same without colours, for a terminal that wants none (NO_COLOR): a
// bright foreground as bold, a light background as reverse video, blinking
// as blinking.
std::string ansiPlainSgr(std::uint8_t attribute);

// A PC attribute byte from a foreground (16 and up: blinking) and a
// background (0 to 7; higher values wrap).
std::uint8_t pcAttribute(int foreground, int background);

}  // namespace talvoren

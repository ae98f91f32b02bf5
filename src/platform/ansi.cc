/*
 * Remaps a palette colour by swapping its red and blue bits, and builds escape sequences from an
 * attribute byte, either in colour or with bold, reverse and blink alone.
 */
#include "platform/ansi.h"

namespace talvoren {

int dosToAnsiColour(int dosColour) {
  static constexpr int kBase[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kBase[dosColour & 7] + (dosColour & 8);
}

std::string ansiSgr(std::uint8_t attribute) {
  const int foreground = dosToAnsiColour(attribute & 0x0F);
  const int background = dosToAnsiColour((attribute >> 4) & 0x07);
  std::string sgr = "\x1b[0;";
  // Bright colours have their own SGR range: attribute 0x1E has foreground 14, which maps to 11
  // and gives 93.
  sgr += std::to_string(foreground < 8 ? 30 + foreground : 90 + foreground - 8);
  sgr += ';';
  sgr += std::to_string(40 + background);
  if ((attribute & 0x80) != 0) sgr += ";5";
  sgr += 'm';
  return sgr;
}

std::string ansiPlainSgr(std::uint8_t attribute) {
  std::string sgr = "\x1b[0";
  if ((attribute & 0x08) != 0) sgr += ";1";
  if ((attribute & 0x70) != 0) sgr += ";7";
  if ((attribute & 0x80) != 0) sgr += ";5";
  sgr += 'm';
  return sgr;
}

std::uint8_t pcAttribute(int foreground, int background) {
  // Foreground 30 has bit 4 set, so with background 1 the result is 0x9E.
  const int blink = (foreground & 16) != 0 ? 0x80 : 0;
  return static_cast<std::uint8_t>(blink | ((background & 7) << 4) | (foreground & 15));
}

}  // namespace talvoren

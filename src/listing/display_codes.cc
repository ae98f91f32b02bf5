/*
 * Turns colour numbers and attributes into text and recognises that text again; displayCodeAt
 * takes digits of either case, so whatever colourCode writes reads back as the same attribute.
 */
#include "listing/display_codes.h"

namespace talvoren {
namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string paletteHex(int colour) {
  // The mask keeps the index inside the sixteen entries for any number: 17 selects entry 1, and -1
  // entry 15.
  const std::uint32_t rgb = kPcPalette[static_cast<std::size_t>(colour) & 0x0F];
  std::string text = "#";
  for (int shift = 20; shift >= 0; shift -= 4) text += kHexDigits[(rgb >> shift) & 0x0F];
  return text;
}

std::string colourCode(std::uint8_t attribute) {
  std::string code = "@";
  code += kHexDigits[attribute >> 4];
  code += kHexDigits[attribute & 0x0F];
  code += '@';
  return code;
}

std::optional<DisplayCode> displayCodeAt(std::string_view text) {
  // The size test must come first, since it keeps text[3] inside the view.
  if (text.size() >= 4 && text[0] == '@' && text[3] == '@') {
    const int background = hexValue(text[1]);
    const int foreground = hexValue(text[2]);
    if (background >= 0 && foreground >= 0) {
      // For "@1F@" the attribute is 1 * 16 + 15 = 31.
      return DisplayCode{DisplayCodeKind::kColour,
                         static_cast<std::uint8_t>(background * 16 + foreground), 4};
    }
  }
  if (text.starts_with(kClearScreenCode)) {
    return DisplayCode{DisplayCodeKind::kClearScreen, 0, kClearScreenCode.size()};
  }
  if (text.starts_with(kPauseCode))
    return DisplayCode{DisplayCodeKind::kPause, 0, kPauseCode.size()};
  if (text.starts_with(kEnterCode))
    return DisplayCode{DisplayCodeKind::kEnter, 0, kEnterCode.size()};
  return std::nullopt;
}

}  // namespace talvoren

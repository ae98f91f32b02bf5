#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/ansi.h"
#include "platform/host.h"

namespace talvoren {
namespace {

// Decodes one UTF-8 character; 0xFFFFFFFF when the bytes are not one.
char32_t decodeOne(std::string_view utf8) {
  const auto b = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(utf8[i]));
  };
  if (utf8.size() == 1 && b(0) < 0x80) return b(0);
  if (utf8.size() == 2 && (b(0) & 0xE0) == 0xC0 && (b(1) & 0xC0) == 0x80) {
    const char32_t c = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    return c >= 0x80 ? c : 0xFFFFFFFF;
  }
  if (utf8.size() == 3 && (b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
    const char32_t c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return c >= 0x800 ? c : 0xFFFFFFFF;
  }
  return 0xFFFFFFFF;
}

TEST(Cp437, KnownCharacters) {
  struct Case {
    int byte;
    const char* utf8;
  };
  const Case cases[] = {
      {0x00, " "}, {0x01, "☺"}, {0x02, "☻"},      {0x07, "•"}, {0x0A, "◙"}, {0x0D, "♪"},
      {0x10, "►"}, {0x13, "‼"}, {0x14, "¶"},      {0x15, "§"}, {0x1B, "←"}, {0x1F, "▼"},
      {0x20, " "}, {0x41, "A"}, {0x7E, "~"},      {0x7F, "⌂"}, {0x80, "Ç"}, {0x9E, "₧"},
      {0x9F, "ƒ"}, {0xA9, "⌐"}, {0xB0, "░"},      {0xB3, "│"}, {0xB9, "╣"}, {0xBA, "║"},
      {0xBB, "╗"}, {0xBC, "╝"}, {0xC4, "─"},      {0xC8, "╚"}, {0xC9, "╔"}, {0xCC, "╠"},
      {0xCD, "═"}, {0xDB, "█"}, {0xDF, "▀"},      {0xE0, "α"}, {0xE1, "ß"}, {0xE6, "µ"},
      {0xEC, "∞"}, {0xF0, "≡"}, {0xF9, "∙"},      {0xFA, "·"}, {0xFB, "√"}, {0xFC, "ⁿ"},
      {0xFD, "²"}, {0xFE, "■"}, {0xFF, "\u00A0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cp437ToUtf8(static_cast<std::uint8_t>(c.byte)), c.utf8) << c.byte;
  }
}

TEST(Cp437, EveryByteIsOneVisibleCharacter) {
  std::set<char32_t> seen;
  for (int byte = 0; byte < 256; ++byte) {
    const std::string_view utf8 = cp437ToUtf8(static_cast<std::uint8_t>(byte));
    const char32_t c = decodeOne(utf8);
    EXPECT_EQ(c, detail::cp437ToUnicode(static_cast<std::uint8_t>(byte))) << byte;
    // No control character ever reaches a terminal.
    EXPECT_FALSE(c < 0x20 || (c >= 0x7F && c < 0xA0)) << byte;
    seen.insert(c);
  }
  EXPECT_EQ(seen.size(), 255u);  // only 0 and 32 share the blank
}

TEST(Cp437, WholeStrings) {
  EXPECT_EQ(cp437ToUtf8(std::string_view("\xC9\xCD\xBB A\x01\x00z", 8)), "╔═╗ A☺ z");
  EXPECT_EQ(cp437ToUtf8(std::string_view()), "");
}

// Plain text is copied eight bytes at a time: every byte, at every place in
// and around such a run, still comes out as its own character, and what the
// string held before stays.
TEST(Cp437, EveryByteAtEveryPlaceOfPlainText) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string_view glyph = cp437ToUtf8(static_cast<std::uint8_t>(byte));
    for (std::size_t length = 1; length <= 19; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string bytes(length, 'a');
        bytes[at] = static_cast<char>(byte);
        std::string expected = "kept:" + std::string(at, 'a');
        expected += glyph;
        expected += std::string(length - at - 1, 'a');
        std::string out = "kept:";
        appendCp437AsUtf8(out, bytes);
        ASSERT_EQ(out, expected) << "byte " << byte << " at " << at << " of " << length;
      }
    }
  }
}

TEST(AnsiColours, PcPaletteOntoAnsi) {
  const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int dos = 0; dos < 16; ++dos) EXPECT_EQ(dosToAnsiColour(dos), expected[dos]) << dos;

  struct Case {
    std::uint8_t attribute;
    const char* sgr;
  };
  const Case cases[] = {
      {0x07, "\x1b[0;37;40m"},    // light grey on black
      {0x1B, "\x1b[0;96;44m"},    // light cyan on blue
      {0x1E, "\x1b[0;93;44m"},    // yellow on blue
      {0x70, "\x1b[0;30;47m"},    // reverse video
      {0x4F, "\x1b[0;97;41m"},    // white on red
      {0x9E, "\x1b[0;93;44;5m"},  // blinking yellow on blue
      {0x68, "\x1b[0;90;43m"},    // dark grey on brown
  };
  for (const Case& c : cases) EXPECT_EQ(ansiSgr(c.attribute), c.sgr) << int{c.attribute};

  EXPECT_EQ(pcAttribute(14, 1), 0x1E);
  EXPECT_EQ(pcAttribute(30, 1), 0x9E);
  EXPECT_EQ(pcAttribute(7, 9), 0x17);
}

TEST(ColourDecision, TerminalTermAndNoColor) {
  struct Case {
    bool tty;
    std::optional<std::string_view> term;
    bool noColor;
    bool colour;
  };
  const Case cases[] = {
      {true, "xterm-256color", false, true},
      {true, "linux", false, true},
      {true, "dumb", false, false},
      {true, std::nullopt, false, false},
      {true, "", false, false},
      {true, "xterm", true, false},
      {false, "xterm", false, false},
      {false, std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wantsColour(c.tty, c.term, c.noColor), c.colour)
        << c.tty << " " << c.term.value_or("(unset)") << " " << c.noColor;
  }
}

// NO_COLOR with any value but the empty one asks for no colours.
TEST(ColourDecision, NoColorValues) {
  EXPECT_FALSE(noColourAsked(nullptr));
  EXPECT_FALSE(noColourAsked(""));
  for (const char* value : {"1", "0", "yes", " "}) EXPECT_TRUE(noColourAsked(value)) << value;
}

// Without colours an attribute keeps only what a monochrome screen shows:
// bright as bold, a light background as reverse, blinking; never a colour.
TEST(AnsiSgr, PlainFormHasNoColour) {
  const struct {
    std::uint8_t attribute;
    const char* sgr;
  } cases[] = {
      {0x07, "\x1b[0m"},     {0x0F, "\x1b[0;1m"},   {0x70, "\x1b[0;7m"},
      {0x8F, "\x1b[0;1;5m"}, {0x1E, "\x1b[0;1;7m"},
  };
  for (const auto& c : cases) EXPECT_EQ(ansiPlainSgr(c.attribute), c.sgr) << int{c.attribute};
}

}  // namespace
}  // namespace talvoren

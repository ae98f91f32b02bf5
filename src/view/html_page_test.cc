#include "view/html_page.h"

#include <gtest/gtest.h>

#include <string>

#include "view/html_page_test_support.h"

namespace talvoren {
namespace {

using testing::htmlPage;

// The part of a page between <pre> and </pre>.
std::string preOf(const std::string& page) {
  const std::size_t start = page.find("<pre>\n");
  const std::size_t end = page.find("</pre>");
  if (start == std::string::npos || end == std::string::npos) return "(no pre) " + page;
  return page.substr(start + 6, end - start - 6);
}

// The sixteen PC colours as a page must show them.
const char* const kColours[16] = {"#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA",
                                  "#AA5500", "#AAAAAA", "#555555", "#5555FF", "#55FF55", "#55FFFF",
                                  "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF"};

TEST(HtmlPage, EachColourAsBackgroundAndForeground) {
  const std::string page = htmlPage("x\r\n", "FREE.BBS");
  EXPECT_NE(page.find(";background:#000000;overflow-x:auto}"), std::string::npos) << page;
  for (int colour = 0; colour < 16; ++colour) {
    const std::string n = std::to_string(colour);
    EXPECT_NE(page.find(".f" + n + "{color:" + kColours[colour] + "}"), std::string::npos) << n;
    // Black is the listing's own background, so a black span paints none
    // (it would cover the row above's descenders).
    const std::string background = colour == 0 ? "transparent" : kColours[colour];
    EXPECT_NE(page.find(".b" + n + "{background:" + background + "}"), std::string::npos) << n;
    const char digits[] = "0123456789ABCDEF";
    // As background with its opposite in front, and as foreground.
    const std::string code = std::string("@") + digits[colour] + digits[15 - colour] + "@";
    EXPECT_EQ(preOf(htmlPage(code + "x\r\n", "FREE.BBS")),
              "<span class=\"b" + n + " f" + std::to_string(15 - colour) + "\">x</span>\n")
        << code;
  }
}

TEST(HtmlPage, EscapesGlyphsAndCodes) {
  std::string controls;
  for (int byte = 1; byte < 32; ++byte) controls += static_cast<char>(byte);
  controls += '\x7F';
  const std::pair<std::string, std::string> cases[] = {
      {"a<b & \"c\" > d\r\n", "a&lt;b &amp; &quot;c&quot; &gt; d\n"},
      {controls + "\r\n", "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼⌂\n"},
      {std::string("\0\xC9\xCD\xBB\xB0\xDB\r\n", 8), " ╔═╗░█\n"},
      {"@0E@a@0E@b\r\n@0C@c\r\n",
       "<span class=\"b0 f14\">ab</span>\n<span class=\"b0 f12\">c</span>\n"},
      // a colour goes on over the line end, as on a caller's screen
      {"@0A@a\r\nb\r\n", "<span class=\"b0 f10\">a</span>\n<span class=\"b0 f10\">b</span>\n"},
      {"@XY@ user@host @cls@\r\n", "@XY@ user@host @cls@\n"},
      // no clearing before the first text; a section after it
      {"@CLS@\r\nTop\r\n@CLS@\r\nNext\r\n", "Top\n<span class=\"cls\"></span>Next\n"},
      // pauses leave nothing, nor do their lines; an empty line stays
      {"a\r\n@PAUSE@\r\n@ENTER@\r\n\r\nb@PAUSE@\r\n", "a\n\nb\n"},
      {"!|1K|*\r\n!|x\r\nText\r\n!|y\r\n", "Text\n"},
  };
  for (const auto& [bytes, shown] : cases) {
    EXPECT_EQ(preOf(htmlPage(bytes, "FREE.BBS")), shown) << bytes;
  }
  EXPECT_NE(
      htmlPage("!|1\r\n!|2\r\nText\r\n!|3\r\n", "X").find("<!-- 3 RIP graphics lines left out -->"),
      std::string::npos);
  EXPECT_EQ(htmlPage("Text\r\n", "X").find("<!--"), std::string::npos);
}

// Plain text goes onto the page eight and sixteen bytes at a time, a run's
// last block reaching back over bytes already copied: each of the four
// escaped bytes, and a byte shown as another character, is still caught at
// every place of a line of one to three blocks, and the printable bytes next
// to them go as they are.
TEST(HtmlPage, EscapesAtEveryPlaceOfALine) {
  const std::pair<char, std::string> cases[] = {
      {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\xC4', "─"},
      {'\x7F', "⌂"},  {'\x01', "☺"}, {'\x1F', "▼"}, {'\x80', "Ç"},   {'\xFF', "\u00A0"},
      {'\'', "'"},    {'$', "$"},    {'%', "%"},    {';', ";"},      {'=', "="},
      {'?', "?"},     {' ', " "},    {'~', "~"},
  };
  for (const auto& [byte, shown] : cases) {
    for (std::size_t length = 1; length <= 40; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string line(length, 'x');
        line[at] = byte;
        const std::string expected =
            std::string(at, 'x') + shown + std::string(length - at - 1, 'x') + "\n";
        ASSERT_EQ(preOf(htmlPage(line + "\r\n", "FREE.BBS")), expected)
            << "byte " << static_cast<int>(static_cast<unsigned char>(byte)) << " at " << at
            << " of " << length;
      }
    }
  }
}

TEST(HtmlPage, TitleIsTheBoxedBbsNameElseTheFileName) {
  const std::string box =
      "@07@   @1F@\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB@07@\r\n"
      "@07@   @1F@\xBA A & B \xBA@07@\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {box + " \r\n", "<title>A &amp; B</title>"},
      {"!|rip\r\n@CLS@\r\n" + box, "<title>A &amp; B</title>"},
      {std::string(30, 'x') + "\r\n", "<title>FREE&lt;1&gt;.BBS</title>"},
      {"\xBA  \xBA\r\n     Listing of Free Files\r\n" + box, "<title>FREE&lt;1&gt;.BBS</title>"},
      {" \r\n    New Free Files of the Last 7 Days\r\n" + box, "<title>FREE&lt;1&gt;.BBS</title>"},
      {"", "<title>FREE&lt;1&gt;.BBS</title>"},
  };
  for (const auto& [bytes, title] : cases) {
    const std::string page = htmlPage(bytes, "FREE<1>.BBS");
    EXPECT_NE(page.find(title), std::string::npos) << bytes << "\n" << page;
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n")) << page;
    EXPECT_TRUE(page.ends_with("</pre>\n</body>\n</html>\n") ||
                page.ends_with("-->\n</body>\n</html>\n"));
  }
}

TEST(HtmlPage, AfterTheListingTheTimeItWasMade) {
  const std::string page = htmlPage("Text\r\n", "X", "2025-01-15 02:00:00 +0100");
  EXPECT_TRUE(
      page.ends_with("Text\n</pre>\n<p class=\"made\">Listing made 2025-01-15 02:00:00 "
                     "+0100</p>\n</body>\n</html>\n"))
      << page;
  EXPECT_EQ(htmlPage("Text\r\n", "X").find("class=\"made\">"), std::string::npos)
      << "no line when the time is not known";
  // The rows are as high as the text, which scales down in a narrow window.
  EXPECT_NE(page.find("font-size:min(16px,2vw);line-height:1;"), std::string::npos) << page;
}

// However the bytes arrive, the page is the same.
TEST(HtmlPage, PiecesOfAnySizeGiveTheSamePage) {
  const std::string bytes =
      "!|rip\r\n@CLS@\r\n@07@ @1F@\xC9\xCD\xBB@07@\r\n@07@ @1F@\xBA Harbour \xBA@07@\r\n"
      "@0E@a&b<c@0C@ | @PAUSE@\r\n";
  const std::string whole = htmlPage(bytes, "F.BBS");
  for (std::size_t piece = 1; piece < bytes.size(); ++piece) {
    std::string page;
    HtmlPageWriter writer("F.BBS", [&](std::string_view p) { page += p; });
    for (std::size_t at = 0; at < bytes.size(); at += piece) writer.feed(bytes.substr(at, piece));
    writer.finish();
    EXPECT_EQ(page, whole) << piece;
  }
}

}  // namespace
}  // namespace talvoren

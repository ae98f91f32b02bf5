#include "view/listing_decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace talvoren {
namespace {

// The events as one text: [rip] <line> "text" {code} </line>.
class Recorder : public ListingEvents {
 public:
  void ripLine() override { log += "[rip]"; }
  void lineStart() override { log += "<line>"; }
  void text(std::string_view bytes) override { text_ += bytes; }
  void code(const DisplayCode& code) override {
    flushText();
    // Appended, not "{" + ...: GCC 12 at -O3 takes that for an overlapping copy.
    log += '{';
    log += std::to_string(static_cast<int>(code.kind)) + ":" + std::to_string(code.attribute) + "}";
  }
  void lineEnd() override {
    flushText();
    log += "</line>";
  }
  std::string log;

 private:
  // Text in several calls is one run of text.
  void flushText() {
    if (!text_.empty()) log += "\"" + text_ + "\"";
    text_.clear();
  }
  std::string text_;
};

std::string decoded(std::string_view bytes, std::size_t piece) {
  Recorder recorder;
  ListingDecoder decoder(recorder);
  for (std::size_t at = 0; at < bytes.size(); at += piece) decoder.feed(bytes.substr(at, piece));
  decoder.finish();
  return recorder.log;
}

TEST(ListingDecoder, LinesCodesAndRipLines) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"\r\n", "<line></line>"},
      {"a\r\nb", "<line>\"a\"</line><line>\"b\"</line>"},
      {"!|x\r\n!|y", "[rip][rip]"},
      {" !|x\r\n!", "<line>\" !|x\"</line><line>\"!\"</line>"},
      {"@0E@a@CLS@@PAUSE@@ENTER@", "<line>{0:14}\"a\"{1:0}{2:0}{3:0}</line>"},
      {"@0e@ @cls@ @@1F@", "<line>{0:14}\" @cls@ @\"{0:31}</line>"},
      {"a\rb\nc\r\r\n", "<line>\"a\rb\nc\r\"</line>"},
  };
  for (const auto& [bytes, log] : cases) EXPECT_EQ(decoded(bytes, bytes.size() + 1), log) << bytes;
}

// However the bytes arrive, the listing reads the same: a line end, a code
// or the RIP start cut in two by a read is still one.
TEST(ListingDecoder, PiecesOfAnySizeReadAsTheWhole) {
  const std::string bytes =
      "!|RIP\r\n!|more\r\n@CLS@\r\n@1F@Box@0E@ user@host @0x@\r\n\r\n@PAUSE@\r\nlast@ENTER@\r\n"
      "!\r\n@0C@a\rb\n\r\n@@@PAUSE@@07@\r";
  const std::string whole = decoded(bytes, bytes.size());
  for (std::size_t piece = 1; piece < bytes.size(); ++piece) {
    EXPECT_EQ(decoded(bytes, piece), whole) << "pieces of " << piece;
  }
}

// The line ends, codes and lone carriage returns are found wherever they lie
// against the blocks the text is looked at in: each case after a first line
// of every length from none to three blocks, whole and in pieces.
TEST(ListingDecoder, MarksAtEveryPlaceReadTheSame) {
  const std::pair<std::string, std::string> cases[] = {
      {"0123456789abcdef@0E@0123456789abcdef\r\n",
       "<line>\"0123456789abcdef\"{0:14}\"0123456789abcdef\"</line>"},
      {"0123456789abcde\r0123456789abcdef\r\r\n",
       "<line>\"0123456789abcde\r0123456789abcdef\r\"</line>"},
      {"@07@@1F@@CLS@x@PAUSE@y@ENTER@@", "<line>{0:7}{0:31}{1:0}\"x\"{2:0}\"y\"{3:0}\"@\"</line>"},
      // Bytes beside the hexadecimal digits are no digits.
      {"@/0@@:0@@0G@@g0@@`0@@0@@", "<line>\"@/0@@:0@@0G@@g0@@`0@@0@@\"</line>"},
      {"@0\r\n0@\r\n@PAUSE\r\n@",
       "<line>\"@0\"</line><line>\"0@\"</line><line>\"@PAUSE\"</line><line>\"@\"</line>"},
      {"\r\n!|rip @0E@\r\n@0E@!|\r\n", "<line></line>[rip]<line>{0:14}\"!|\"</line>"},
      {"long text with no mark in it at all for three blocks and more ...",
       "<line>\"long text with no mark in it at all for three blocks and more ...\"</line>"},
  };
  for (const auto& [bytes, log] : cases) {
    for (std::size_t before = 0; before <= 48; ++before) {
      const std::string first(before, '-');
      const std::string listing = first + "\r\n" + bytes;
      const std::string expected =
          "<line>" + (first.empty() ? "" : "\"" + first + "\"") + "</line>" + log;
      for (const std::size_t piece : {listing.size(), std::size_t{1}, std::size_t{2},
                                      std::size_t{3}, std::size_t{7}, std::size_t{16}}) {
        EXPECT_EQ(decoded(listing, piece), expected) << before << " before, pieces of " << piece;
      }
    }
  }
}

}  // namespace
}  // namespace talvoren

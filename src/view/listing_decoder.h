// A listing's bytes as what they say, in order: lines, the text shown, the
// display codes, the RIP lines. Fed in pieces of any size, so that a file of
// any size is read in bounded memory; the viewer and the web page both read
// listings through it.
#pragma once

#include <string>
#include <string_view>

#include "listing/display_codes.h"

namespace talvoren {

// What the decoder finds. Lines end at carriage return + line feed; a last
// line without its line end is a line too. A line that begins with the RIP
// start is a RIP line and says nothing more; the others arrive as
// lineStart, their text and codes, lineEnd.
class ListingEvents {
 public:
  virtual ~ListingEvents() = default;
  virtual void ripLine() = 0;
  virtual void lineStart() = 0;
  // Bytes shown as their code page 437 characters (never a line end; a lone
  // carriage return or line feed is a character like any other).
  virtual void text(std::string_view bytes) = 0;
  virtual void code(const DisplayCode& code) = 0;
  virtual void lineEnd() = 0;
};

class ListingDecoder {
 public:
  explicit ListingDecoder(ListingEvents& events) : events_(events) {}

  // The next bytes of the listing. Up to a few bytes at the end that may
  // begin a line end or a code are kept until the next piece.
  void feed(std::string_view bytes);
  // The end of the listing.
  void finish();

 private:
  void decode(std::string_view bytes, bool last);
  // The text, codes and ends of the lines that go on at `from`, as far as
  // `bytes` hold them; returns where decoding goes on: at a line for the
  // caller to begin (a RIP line, or one whose first bytes are still to
  // come), or at the bytes kept until the next piece.
  std::size_t lineText(std::string_view bytes, std::size_t from, bool last);

  ListingEvents& events_;
  std::string pending_;
  std::string work_;
  bool atLineStart_ = true;
  bool inRipLine_ = false;
};

}  // namespace talvoren

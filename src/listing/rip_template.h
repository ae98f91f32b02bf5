// The RIP template that begins every .RIP listing: its lines are copied from
// TALVOREN.RIP in the current directory, before the listing itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "listing/line_buffer.h"
#include "services/listing_file.h"
#include "services/run.h"

namespace talvoren {

// The lines of a template file's bytes as they come in, read as a
// sequential text file: a carriage return ends a line and drops a line feed
// right after it; any other line feed stays in the line, and so does a
// carriage return right after such a kept line feed; zero bytes are dropped;
// reading stops at the first byte 26; a last line without a line end counts. A line keeps at most
// kMaxLineBytes; a longer one raises RunError 14 (out of string space).
class RipTemplateLineCutter {
 public:
  static constexpr std::size_t kMaxLineBytes = 64 * 1024;
  // Appends the lines that `bytes` completes to `complete`.
  void feed(std::string_view bytes, std::vector<std::string>& complete);
  // The last line, when it has no end.
  void finish(std::vector<std::string>& complete);
  // Byte 26 has been met: later bytes are not part of the template.
  bool ended() const { return ended_; }

 private:
  std::string line_;
  bool open_ = false;           // a line has begun and not yet ended
  bool afterKeptFeed_ = false;  // the last byte taken was a line feed kept in the line
  bool dropFeed_ = false;       // the last byte ended a line with a carriage return
  bool ended_ = false;
};

// Copies the template's lines to `out` through the line buffer; does nothing
// when the current directory holds no template. More than 100 lines raise
// RunError 9 before anything is written. The template is read in chunks and
// never further than its 101st line.
void copyRipTemplate(Run& run, LineBuffer& lines, ListingFile& out);
// The reading half of copyRipTemplate: the template's lines into the line
// buffer from slot 1, nothing written. False (and the note that the listing
// goes without a template) when the current directory holds none.
bool readRipTemplate(Run& run, LineBuffer& lines);

}  // namespace talvoren

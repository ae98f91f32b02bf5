// The RIP template that begins every .RIP listing: its lines are copied from
// TALVOREN.RIP in the current directory, before the listing itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "listing/line_buffer.h"
#include "services/run.h"
#include "services/text_file.h"

namespace talvoren {

// The lines of a template file's bytes, read as a sequential text file: a
// carriage return ends a line and drops a line feed right after it; any other
// line feed stays in the line, and so does a carriage return right after such
// a kept line feed; zero bytes are dropped; reading stops at the first byte
// 26; a last line without a line end counts.
std::vector<std::string> ripTemplateLines(std::string_view bytes);

// Copies the template's lines to `out` through the line buffer; does nothing
// when the current directory holds no template. More than 100 lines raise
// RunError 9 before anything is written.
void copyRipTemplate(Run& run, LineBuffer& lines, ListingFile& out);

}  // namespace talvoren

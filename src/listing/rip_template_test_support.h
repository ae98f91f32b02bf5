// For the tests and fuzz targets: a RIP template's whole bytes cut at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "listing/rip_template.h"

namespace talvoren::testing {

// The lines of a template file's bytes (see RipTemplateLineCutter).
inline std::vector<std::string> ripTemplateLines(std::string_view bytes) {
  RipTemplateLineCutter cutter;
  std::vector<std::string> lines;
  cutter.feed(bytes, lines);
  cutter.finish(lines);
  return lines;
}

}  // namespace talvoren::testing

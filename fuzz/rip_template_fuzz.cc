// The RIP template reader on arbitrary bytes: the lines it gives hold no
// zero byte and nothing from the first byte 26 on, and together they hold
// every other byte of the template in order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_host.h"
#include "listing/rip_template.h"
#include "listing/rip_template_test_support.h"

using talvoren::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = talvoren::testing::ripTemplateLines(bytes);

  // What the lines must hold: the bytes before the first byte 26, without
  // zero bytes and without the carriage returns (and line feeds right after
  // them) that end lines.
  std::string kept;
  for (const std::string& line : lines) {
    require(line.find('\0') == std::string::npos, "a template line holds no zero byte");
    require(line.find('\x1A') == std::string::npos, "a template line holds no byte 26");
    kept += line;
  }
  std::string_view text = bytes.substr(0, bytes.find('\x1A'));
  std::string expected;
  for (char c : text) {
    if (c != '\0' && c != '\r' && c != '\n') expected += c;
  }
  std::string got;
  for (char c : kept) {
    if (c != '\r' && c != '\n') got += c;
  }
  require(got == expected, "the lines hold every other byte of the template, in order");
  return 0;
}

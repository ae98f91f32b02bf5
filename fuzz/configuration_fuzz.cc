// The configuration reader on arbitrary bytes: the file's lines, the
// settings they give, and the EXCLUDE= list parser on the same bytes taken
// as one value. Nothing may crash, and what is accepted must be what the
// rest of the run relies on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "control/configuration.h"
#include "fuzz_host.h"

using talvoren::fuzzing::require;

namespace {

constexpr std::size_t kMapBytes = 4096;
constexpr int kHighestArea = 32760;

void checkMap(const talvoren::ExcludedAreaMap& map) {
  require(map.bytes.size() == kMapBytes, "an EXCLUDE= map holds 4096 bytes");
  for (int area = kHighestArea + 1; area <= 32767; ++area) {
    require(!talvoren::isAreaExcluded(map, area), "areas above 32760 are never excluded");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The whole configuration file.
  talvoren::RunSettings settings;
  const talvoren::ConfigurationStatus status = talvoren::parseConfiguration(bytes, settings);
  require(settings.outputFiles.size() <= 10, "at most ten output files");
  for (const std::string& spec : settings.outputFiles) {
    require(spec.size() >= 3 && spec.compare(1, 2, ":\\") == 0,
            "an output file begins with a drive letter and :\\");
    require(spec.front() != ' ' && spec.back() != ' ', "an output file has no blanks at its ends");
    for (char c : spec) require(!(c >= 'a' && c <= 'z'), "an output file is upper case");
  }
  if (status == talvoren::ConfigurationStatus::kAccepted) {
    require(!settings.outputFiles.empty(), "an accepted configuration has an output file");
    if (!settings.excludedAreas.empty()) checkMap(settings.excludedAreas);
  }
  require(settings.databaseName.size() >= 4 &&
              settings.databaseName.compare(settings.databaseName.size() - 4, 4, ".DAT") == 0,
          "the database name ends in .DAT");

  for (const std::string& line : talvoren::configurationLines(bytes)) {
    require(line.find('\r') == std::string::npos && line.find('\n') == std::string::npos,
            "a configuration line holds no line end");
  }

  // The same bytes as one EXCLUDE= value, and as a number.
  const talvoren::ExcludeListResult list = talvoren::parseExcludeList(bytes);
  if (list.status == talvoren::ExcludeListStatus::kValid) checkMap(list.map);
  (void)talvoren::readLeadingNumber(bytes);

  // The same bytes as a command line and a name.
  const std::string name = talvoren::configurationName(bytes);
  (void)talvoren::isRefusedConfigurationName(name);
  (void)talvoren::hasDirectoryPart(name);
  const std::string full = talvoren::fullDosName(name, 3, "WILDCAT\\NODE1");
  require(full.size() >= 3 && full.compare(1, 2, ":\\") == 0,
          "a full DOS name begins with a drive letter and :\\");
  return 0;
}

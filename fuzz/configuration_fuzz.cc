// The configuration reader on arbitrary bytes: the file's lines, the
// settings they give, and the EXCLUDE= list parser on the same bytes taken
// as one value. Nothing may crash, and what is accepted must be what the
// rest of the run relies on. Meaning is checked too: EXCLUDE= lists of
// numbers and ranges against a plain reading of such lists written here,
// the notes against the settings (a noted line sets nothing: the file
// without it gives the same settings), and the text before byte 26 against
// the same text with a line end.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/configuration.h"
#include "control/configuration_test_support.h"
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

// A list of area numbers and low-high ranges (digits, commas, one "-" in an
// item, blanks anywhere) read the plain way: nullopt when the list is not
// of that form; an empty set of bits and false when it is of that form but
// invalid (a number above 32760, a range downwards).
struct PlainList {
  bool valid = false;
  std::bitset<32768> areas;
};

std::optional<PlainList> plainExcludeList(std::string_view list) {
  std::string text;
  for (char c : list) {
    if (c == ' ') continue;
    if (!(c >= '0' && c <= '9') && c != ',' && c != '-') return std::nullopt;
    text += c;
  }
  PlainList result;
  std::vector<std::string> items(1);
  for (char c : text) {
    if (c == ',') {
      items.emplace_back();
    } else {
      items.back() += c;
    }
  }
  // A number of digits, or nullopt when it is beyond any area.
  auto number = [](const std::string& digits) -> std::optional<long> {
    long value = 0;
    for (char c : digits) {
      value = value * 10 + (c - '0');
      if (value > 1'000'000) return std::nullopt;
    }
    return value;
  };
  std::bitset<32768> areas;
  for (const std::string& item : items) {
    if (item.empty()) continue;
    const std::size_t dash = item.find('-');
    if (dash == std::string::npos) {
      const std::optional<long> area = number(item);
      if (!area || *area > 32760) return result;
      areas.set(static_cast<std::size_t>(*area));
      continue;
    }
    // Only "digits-digits" is of the plain form.
    if (dash == 0 || dash + 1 == item.size() || item.find('-', dash + 1) != std::string::npos) {
      return std::nullopt;
    }
    const std::optional<long> low = number(item.substr(0, dash));
    const std::optional<long> high = number(item.substr(dash + 1));
    if (!low || !high || *low > 32760 || *high > 32760 || *high < *low) return result;
    for (long area = *low; area <= *high; ++area) areas.set(static_cast<std::size_t>(area));
  }
  result.valid = true;
  result.areas = areas;
  return result;
}

std::bitset<32768> areasOf(const talvoren::ExcludedAreaMap& map) {
  std::bitset<32768> areas;
  for (int area = 0; area <= 32767; ++area) {
    if (talvoren::isAreaExcluded(map, area)) areas.set(static_cast<std::size_t>(area));
  }
  return areas;
}

// An EXCLUDE= value against the plain reading, alone and as a line.
void checkPlainList(std::string_view list) {
  const std::optional<PlainList> plain = plainExcludeList(list);
  if (!plain) return;
  const talvoren::ExcludeListResult parsed = talvoren::parseExcludeList(list);
  require((parsed.status == talvoren::ExcludeListStatus::kValid) == plain->valid,
          "an EXCLUDE= list of numbers and ranges is refused exactly when one is out of range");
  if (!plain->valid) return;
  require(areasOf(parsed.map) == plain->areas,
          "an EXCLUDE= list excludes exactly the areas its numbers and ranges name");
  if (list.find_first_not_of(' ') == std::string_view::npos) return;  // no value
  talvoren::RunSettings settings;
  const std::string file = "OUTFILE=C:\\X.TXT\r\nEXCLUDE=" + std::string(list) + "\r\n";
  require(talvoren::testing::parseConfiguration(file, settings) ==
              talvoren::ConfigurationStatus::kAccepted,
          "a valid EXCLUDE= line is accepted");
  require(areasOf(settings.excludedAreas) == plain->areas,
          "an EXCLUDE= line excludes the areas of its list");
}

// A list of numbers and ranges made from the bytes: each byte picks what
// comes next, the following two give a number up to 33000.
std::string builtList(std::string_view bytes) {
  std::string list;
  std::size_t i = 0;
  auto next = [&]() -> unsigned {
    const unsigned high = i < bytes.size() ? static_cast<unsigned char>(bytes[i++]) : 0;
    const unsigned low = i < bytes.size() ? static_cast<unsigned char>(bytes[i++]) : 0;
    return (high * 256 + low) % 33001;
  };
  while (i < bytes.size()) {
    const unsigned kind = static_cast<unsigned char>(bytes[i++]) % 5;
    if (!list.empty()) list += kind == 4 ? " , " : ",";
    if (kind == 0 || kind == 4) {
      list += std::to_string(next());
    } else if (kind == 1 || kind == 2) {
      // Ranges near each other, so that they fall inside one byte or across
      // a few bytes of the map as often as far apart.
      const unsigned low = next();
      const unsigned span = kind == 1 ? next() % 20 : next();
      list += std::to_string(low) + "-" + std::to_string(low + span);
    }
  }
  return list;
}

bool sameSettings(const talvoren::RunSettings& a, const talvoren::RunSettings& b) {
  return a.databaseName == b.databaseName && a.includePasswordFiles == b.includePasswordFiles &&
         a.includeOfflineFiles == b.includeOfflineFiles && a.outputFiles == b.outputFiles &&
         a.excludedAreas.bytes == b.excludedAreas.bytes && a.byArea == b.byArea &&
         a.singleColumn == b.singleColumn;
}

bool saysSetsNothing(talvoren::ConfigurationFault fault) {
  using F = talvoren::ConfigurationFault;
  return fault == F::kUnknownKey || fault == F::kKeyOutOfPlace || fault == F::kFlagWordMissing ||
         fault == F::kOutfileWithoutDrive || fault == F::kEleventhOutfile;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A line that a note says sets nothing can go without changing the
// outcome; a note on a listing's DOS name stands on an accepted OUTFILE=
// line; no line gets two notes.
void checkNotes(std::string_view bytes) {
  const std::vector<std::string> lines = talvoren::testing::configurationLines(bytes);
  if (lines.size() > 200) return;
  for (const std::string& line : lines) {
    if (line.size() >= talvoren::ConfigurationLineCutter::kMaxLineBytes) return;
  }
  const std::string text = joined(lines);
  talvoren::RunSettings settings;
  std::vector<talvoren::ConfigurationRemark> remarks;
  const talvoren::ConfigurationStatus status =
      talvoren::testing::parseConfiguration(text, settings, &remarks);
  int lastNoted = 0;
  for (const talvoren::ConfigurationRemark& remark : remarks) {
    if (remark.line <= 0) continue;
    require(remark.line <= static_cast<int>(lines.size()), "a note names a line of the file");
    require(remark.written == lines[static_cast<std::size_t>(remark.line - 1)],
            "a note gives its line as written");
    if (talvoren::isLineNote(remark.fault) || saysSetsNothing(remark.fault)) {
      require(remark.line != lastNoted, "a line gets one note at most");
      lastNoted = remark.line;
    }
    if (remark.fault == talvoren::ConfigurationFault::kOutfileNotDosName) {
      const std::string upper = [&] {
        std::string u = lines[static_cast<std::size_t>(remark.line - 1)];
        for (char& c : u) {
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return u;
      }();
      require(upper.rfind("OUTFILE=", 0) == 0, "a DOS-name note stands on an OUTFILE= line");
    }
    if (!saysSetsNothing(remark.fault)) continue;
    std::vector<std::string> without = lines;
    without[static_cast<std::size_t>(remark.line - 1)].clear();
    talvoren::RunSettings other;
    require(talvoren::testing::parseConfiguration(joined(without), other) == status,
            "a line noted as setting nothing does not decide the outcome");
    require(sameSettings(settings, other), "a line noted as setting nothing sets nothing");
  }
}

// The text before byte 26 is the last line, like one that simply ends.
void checkEndOfText(std::string_view bytes) {
  const std::size_t stop = bytes.find('\x1A');
  if (stop == std::string_view::npos) return;
  talvoren::RunSettings ended;
  talvoren::RunSettings plain;
  const talvoren::ConfigurationStatus a = talvoren::testing::parseConfiguration(bytes, ended);
  const talvoren::ConfigurationStatus b =
      talvoren::testing::parseConfiguration(std::string(bytes.substr(0, stop)), plain);
  require(a == b && sameSettings(ended, plain),
          "byte 26 ends the text as the end of the file does, its line included");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The whole configuration file.
  talvoren::RunSettings settings;
  const talvoren::ConfigurationStatus status =
      talvoren::testing::parseConfiguration(bytes, settings);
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

  for (const std::string& line : talvoren::testing::configurationLines(bytes)) {
    require(line.find('\r') == std::string::npos && line.find('\n') == std::string::npos,
            "a configuration line holds no line end");
  }

  // The same bytes as one EXCLUDE= value, and as a number.
  const talvoren::ExcludeListResult list = talvoren::parseExcludeList(bytes);
  if (list.status == talvoren::ExcludeListStatus::kValid) checkMap(list.map);
  (void)talvoren::readLeadingNumber(bytes);

  // What the lines mean.
  checkPlainList(bytes);
  checkPlainList(builtList(bytes));
  checkNotes(bytes);
  checkEndOfText(bytes);

  // The same bytes as a command line and a name.
  const std::string name = talvoren::configurationName(bytes);
  (void)talvoren::isRefusedConfigurationName(name);
  (void)talvoren::hasDirectoryPart(name);
  const std::string full = talvoren::fullDosName(name, 3, "WILDCAT\\NODE1");
  require(full.size() >= 3 && full.compare(1, 2, ":\\") == 0,
          "a full DOS name begins with a drive letter and :\\");
  return 0;
}

#include "control/configuration.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include "platform/dos_names.h"
#include "platform/drives.h"
#include "services/errors.h"
#include "services/listing_file.h"
#include "services/reports.h"
#include "services/text_reader.h"

namespace talvoren {
namespace {

constexpr std::string_view kDefaultName = "TALVOREN.CFG";
constexpr std::string_view kOption = "/CFG=";
constexpr std::string_view kNotFound = " -- not found.  See documentation.";

// Room the directory services are given for a directory, filled with blanks.
// FindOnPath is tried this many times in all before the name counts as lost.
constexpr int kSearchAttempts = 21;

constexpr std::size_t kMaxOutputFiles = 10;
constexpr int kHighestExcludableArea = 32760;
constexpr std::size_t kExcludedAreaMapBytes = 4096;

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfText = '\x1A';  // byte 26 ends a text file
// The keys a line may begin with; a value starts right after its key.
constexpr std::string_view kGroupKey = "GROUP=";
constexpr std::string_view kPasswordKey = "PASSWORD=";
constexpr std::string_view kOfflineKey = "OFFLINE=";
constexpr std::string_view kOutfileKey = "OUTFILE=";
constexpr std::string_view kExcludeKey = "EXCLUDE=";
constexpr std::string_view kByAreaKey = "BYAREA=";
constexpr std::string_view kFormatKey = "FORMAT=";
constexpr std::string_view kKeys[] = {kGroupKey,   kPasswordKey, kOfflineKey, kOutfileKey,
                                      kExcludeKey, kByAreaKey,   kFormatKey};

// The first line end or byte 26 in `bytes`.
std::size_t lineStop(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == kCarriageReturn || c == kLineFeed || c == kEndOfText) return i;
  }
  return std::string_view::npos;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Only the space character counts as a blank; tabs stay.
std::string_view trimLeadingBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view trimBlanks(std::string_view text) {
  text = trimLeadingBlanks(text);
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// What a directory service wrote into a blank-filled text: up to its NUL,
// or without the blanks left over when it wrote none.
std::string textResult(std::string text) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string::npos) {
    text.resize(nul);
  } else {
    const std::size_t last = text.find_last_not_of(' ');
    text.resize(last == std::string::npos ? 0 : last + 1);
  }
  return text;
}

char driveLetter(int drive) {
  return drive >= 1 && drive <= 26 ? static_cast<char>('A' + drive - 1) : '?';
}

// The current directory of the current drive, and that drive's number.
std::string currentDirectory(Run& run, int& drive) {
  std::string directory(dos::kDirectoryTextLength, ' ');
  drive = 0;
  run.files.DirectoryOp(1, drive, directory);
  if (run.ecode != 0) ECodeReport(run);
  return textResult(std::move(directory));
}

// A bare name: the current directory when it is there, else the first
// directory along PATH that holds it.
std::string searchedPath(Run& run, const std::string& name) {
  int drive = 0;
  std::string directory;
  if (run.files.CountMatchingFiles(name) == 1) {
    directory = currentDirectory(run, drive);
  } else {
    // An empty text asks for nothing but the current drive's number.
    std::string none;
    run.files.DirectoryOp(1, drive, none);
    if (run.ecode != 0) ECodeReport(run);
    std::string found(dos::kDirectoryTextLength, ' ');
    for (int attempt = 1;; ++attempt) {
      run.files.FindOnPath(name, 0, found);
      if (run.ecode == 0) break;
      if (attempt == kSearchAttempts) failWith(run, name + std::string(kNotFound));
    }
    directory = textResult(std::move(found));
  }
  directory = DriveMap::upperCase(directory);
  if (directory.size() < 3 || directory[1] != ':' || directory[2] != '\\') {
    directory = std::string(1, driveLetter(drive)) + ":\\" + directory;
  }
  while (!directory.empty() && directory.back() == '\\') directory.pop_back();
  return directory + "\\" + name;
}

// A name with a directory part, taken as named.
std::string namedPath(Run& run, const std::string& name) {
  const bool rootedOnDrive = dos::hasDriveLetter(name) && name.size() >= 3 && isSeparator(name[2]);
  if (rootedOnDrive) return fullDosName(name, 0, "");
  int drive = 0;
  const std::string directory = currentDirectory(run, drive);
  return fullDosName(name, drive, directory);
}

// Sets the bits of areas low to high, both included.
void excludeAreas(std::vector<std::uint8_t>& bytes, int low, int high) {
  const int lowByte = low / 8;
  const int highByte = high / 8;
  auto setBit = [&bytes](int area) {
    bytes[static_cast<std::size_t>(area / 8)] |= static_cast<std::uint8_t>(1u << (area % 8));
  };
  if (lowByte == highByte) {
    for (int area = low; area <= high; ++area) setBit(area);
    return;
  }
  for (int area = low; area < (lowByte + 1) * 8; ++area) setBit(area);
  std::fill(bytes.begin() + lowByte + 1, bytes.begin() + highByte, std::uint8_t{0xFF});
  for (int area = highByte * 8; area <= high; ++area) setBit(area);
}

bool isExcludableArea(std::int32_t area) { return area >= 0 && area <= kHighestExcludableArea; }

}  // namespace

std::string configurationName(std::string_view commandLine) {
  const std::string line = DriveMap::upperCase(trimBlanks(commandLine));
  const std::size_t option = line.find(kOption);
  // At least two characters must follow the option; one alone is ignored.
  if (option == std::string::npos || line.size() <= option + kOption.size() + 1) {
    return std::string(kDefaultName);
  }
  return std::string(trimBlanks(std::string_view(line).substr(option + kOption.size())));
}

bool isRefusedConfigurationName(std::string_view name) { return isProgramOrDataName(name); }

bool hasDirectoryPart(std::string_view name) {
  return name.find_first_of("\\/") != std::string_view::npos || dos::hasDriveLetter(name);
}

std::string fullDosName(std::string_view name, int currentDrive,
                        std::string_view currentDirectory) {
  char letter = driveLetter(currentDrive);
  bool fromCurrentDirectory = true;
  if (dos::hasDriveLetter(name)) {
    const char named = DriveMap::upperCase(name.substr(0, 1))[0];
    // Only the current drive has a current directory of its own here.
    if (named != letter) fromCurrentDirectory = false;
    letter = named;
    name.remove_prefix(2);
  }
  if (!name.empty() && isSeparator(name.front())) fromCurrentDirectory = false;

  std::vector<std::string_view> components;
  auto addComponents = [&components](std::string_view path) {
    while (!path.empty()) {
      const std::size_t end = path.find_first_of("\\/");
      const std::string_view component = path.substr(0, end);
      if (component == "..") {
        if (!components.empty()) components.pop_back();
      } else if (!component.empty() && component != ".") {
        components.push_back(component);
      }
      if (end == std::string_view::npos) break;
      path.remove_prefix(end + 1);
    }
  };
  if (fromCurrentDirectory) addComponents(currentDirectory);
  addComponents(name);

  std::string full(1, letter);
  full += ":\\";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) full += '\\';
    full += components[i];
  }
  return DriveMap::upperCase(full);
}

std::optional<std::int32_t> readLeadingNumber(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // The value is digits x 10^scale; leading zeros are not kept.
  std::string digits;
  std::int64_t scale = 0;
  bool anyDigit = false;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    anyDigit = true;
    if (!digits.empty() || text[i] != '0') digits += text[i];
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && isDigit(text[i]); ++i) {
      anyDigit = true;
      if (!digits.empty() || text[i] != '0') digits += text[i];
      --scale;
    }
  }
  if (!anyDigit) return 0;

  // An exponent counts only when at least one digit follows its letter (and
  // its sign); a huge one is held at a size that decides the value anyway.
  if (i < text.size() && (text[i] == 'E' || text[i] == 'D' || text[i] == 'e' || text[i] == 'd')) {
    std::size_t j = i + 1;
    bool exponentNegative = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
      exponentNegative = text[j] == '-';
      ++j;
    }
    if (j < text.size() && isDigit(text[j])) {
      constexpr std::int64_t kExponentCap = 1'000'000'000;
      std::int64_t exponent = 0;
      for (; j < text.size() && isDigit(text[j]); ++j) {
        exponent = std::min(kExponentCap, exponent * 10 + (text[j] - '0'));
      }
      scale += exponentNegative ? -exponent : exponent;
    }
  }
  if (digits.empty()) return 0;

  // Digits before the decimal point: more than ten make at least 10^10.
  const std::int64_t wholeDigits = static_cast<std::int64_t>(digits.size()) + scale;
  if (wholeDigits > 10) return std::nullopt;
  if (wholeDigits < 0) return 0;  // below 0.1
  const std::size_t point = static_cast<std::size_t>(wholeDigits);
  std::int64_t whole = 0;
  for (std::size_t k = 0; k < point; ++k) {
    whole = whole * 10 + (k < digits.size() ? digits[k] - '0' : 0);
  }
  const int firstFraction = point < digits.size() ? digits[point] - '0' : 0;
  const bool moreFraction =
      point + 1 < digits.size() && digits.find_first_not_of('0', point + 1) != std::string::npos;
  if (firstFraction > 5 || (firstFraction == 5 && (moreFraction || whole % 2 == 1))) ++whole;
  if (negative) whole = -whole;
  if (whole < std::numeric_limits<std::int32_t>::min() ||
      whole > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(whole);
}

ExcludeListResult parseExcludeList(std::string_view list) {
  std::string text;
  text.reserve(list.size());
  for (const char c : list) {
    if (c != ' ') text += c;
  }

  ExcludeListResult result;
  result.map.bytes.assign(kExcludedAreaMapBytes, 0);
  std::string_view item;
  auto fail = [&result, &item](ExcludeListStatus status) {
    result.status = status;
    result.badItem = std::string(item);
    result.map.bytes.clear();
    return result;
  };

  std::string_view rest = text;
  while (!rest.empty()) {
    // Empty items between commas are skipped.
    if (rest.front() == ',') {
      rest.remove_prefix(1);
      continue;
    }
    const std::size_t comma = rest.find(',');
    item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma);

    const std::size_t dash = item.find('-');
    if (dash == 0 || (dash != std::string_view::npos && dash == item.size() - 1)) {
      return fail(ExcludeListStatus::kInvalid);
    }
    if (dash == std::string_view::npos) {
      const std::optional<std::int32_t> area = readLeadingNumber(item);
      if (!area) return fail(ExcludeListStatus::kOverflow);
      if (!isExcludableArea(*area)) return fail(ExcludeListStatus::kInvalid);
      excludeAreas(result.map.bytes, *area, *area);
    } else {
      // "1-2-3" is the range from 1 to 2: the high bound's number ends at
      // the second dash.
      const std::optional<std::int32_t> low = readLeadingNumber(item.substr(0, dash));
      const std::optional<std::int32_t> high = readLeadingNumber(item.substr(dash + 1));
      if (!low || !high) return fail(ExcludeListStatus::kOverflow);
      if (!isExcludableArea(*low) || !isExcludableArea(*high) || *high < *low) {
        return fail(ExcludeListStatus::kInvalid);
      }
      excludeAreas(result.map.bytes, *low, *high);
    }
  }
  return result;
}

void ConfigurationLineCutter::feed(std::string_view bytes, std::vector<Line>& complete) {
  while (!bytes.empty() && !ended_) {
    if (afterCarriageReturn_) {
      afterCarriageReturn_ = false;
      if (bytes.front() == kLineFeed) {
        bytes.remove_prefix(1);
        continue;
      }
    }
    const std::size_t stop = lineStop(bytes);
    const std::string_view piece = bytes.substr(0, stop);
    if (!piece.empty()) {
      open_ = true;
      const std::size_t room = kMaxLineBytes - line_.text.size();
      line_.text.append(piece.substr(0, room));
      if (piece.size() > room) line_.cut = true;
    }
    if (stop == std::string_view::npos) return;
    const char c = bytes[stop];
    bytes.remove_prefix(stop + 1);
    if (c == kEndOfText) {
      ended_ = true;
      return;
    }
    complete.push_back(std::move(line_));
    line_ = Line{};
    open_ = false;
    afterCarriageReturn_ = c == kCarriageReturn;
  }
}

void ConfigurationLineCutter::finish(std::vector<Line>& complete) {
  if (open_) complete.push_back(std::move(line_));
  line_ = Line{};
  open_ = false;
}

std::vector<std::string> configurationLines(std::string_view bytes) {
  ConfigurationLineCutter cutter;
  std::vector<ConfigurationLineCutter::Line> complete;
  cutter.feed(bytes, complete);
  cutter.finish(complete);
  std::vector<std::string> lines;
  for (ConfigurationLineCutter::Line& line : complete) lines.push_back(std::move(line.text));
  return lines;
}

ConfigurationParser::ConfigurationParser(RunSettings& settings,
                                         std::vector<ConfigurationRemark>* remarks)
    : settings_(settings), remarks_(remarks) {
  settings_.databaseName = "ALLFILES.DAT";
  settings_.outputFiles.clear();
  settings_.outputFileLines.clear();
}

void ConfigurationParser::feed(std::string_view bytes) {
  if (done()) return;
  lines_.feed(bytes, complete_);
  apply(complete_);
  complete_.clear();
}

ConfigurationStatus ConfigurationParser::finish() {
  if (!done()) {
    lines_.finish(complete_);
    apply(complete_);
    complete_.clear();
  }
  if (status_ != ConfigurationStatus::kAccepted) return status_;
  if (settings_.outputFiles.empty()) {
    lineNumber_ = 0;
    remark(ConfigurationFault::kNoAcceptedOutfile, "");
    return ConfigurationStatus::kNoOutputFile;
  }
  return ConfigurationStatus::kAccepted;
}

void ConfigurationParser::remark(ConfigurationFault fault, std::string text) {
  if (remarks_ != nullptr) {
    remarks_->push_back(ConfigurationRemark{lineNumber_, fault, std::move(text)});
  }
}

void ConfigurationParser::apply(const std::vector<ConfigurationLineCutter::Line>& lines) {
  RunSettings& settings = settings_;
  for (const ConfigurationLineCutter::Line& line : lines) {
    if (status_ != ConfigurationStatus::kAccepted) return;
    ++lineNumber_;
    std::string text = DriveMap::upperCase(line.text);
    // A setting of more than a megabyte is no setting a sysop wrote: what it
    // would mean cannot be told, so it is refused rather than cut short.
    // Other lines are ignored, however long.
    if (line.cut) {
      if (std::any_of(std::begin(kKeys), std::end(kKeys),
                      [&text](std::string_view key) { return startsWith(text, key); })) {
        remark(ConfigurationFault::kLineTooLong, "");
        status_ = ConfigurationStatus::kLineTooLong;
      }
      continue;
    }
    if (startsWith(text, kGroupKey) && text.size() > kGroupKey.size()) {
      settings.databaseName =
          std::string(trimBlanks(std::string_view(text).substr(kGroupKey.size()))) + ".DAT";
    }
    if (startsWith(text, kPasswordKey) &&
        text.find("YES", kPasswordKey.size()) != std::string::npos) {
      settings.includePasswordFiles = true;
    }
    if (startsWith(text, kOfflineKey) &&
        text.find("YES", kOfflineKey.size()) != std::string::npos) {
      settings.includeOfflineFiles = true;
    }
    if (startsWith(text, kOutfileKey)) {
      if (settings.outputFiles.size() >= kMaxOutputFiles) {
        remark(ConfigurationFault::kEleventhOutfile, "");
        continue;
      }
      // The tests below see only the value.
      text = std::string(trimLeadingBlanks(std::string_view(text).substr(kOutfileKey.size())));
      if (text.find(":\\") == 1) {
        settings.outputFiles.emplace_back(trimBlanks(text));
        settings.outputFileLines.push_back(lineNumber_);
      } else {
        remark(ConfigurationFault::kOutfileWithoutDrive,
               std::string(trimBlanks(std::string_view(line.text).substr(kOutfileKey.size()))));
      }
    }
    if (startsWith(text, kExcludeKey) && text.size() > kExcludeKey.size()) {
      ExcludeListResult excluded =
          parseExcludeList(std::string_view(text).substr(kExcludeKey.size()));
      if (excluded.status != ExcludeListStatus::kValid) {
        remark(ConfigurationFault::kInvalidExcludeList, excluded.badItem);
        status_ = ConfigurationStatus::kInvalidExcludeList;
        return;
      }
      settings.excludedAreas = std::move(excluded.map);
    }
    if (startsWith(text, kByAreaKey) && text.find("TRUE", kByAreaKey.size()) != std::string::npos) {
      settings.byArea = true;
    }
    if (startsWith(text, kFormatKey) &&
        text.find("SINGLE", kFormatKey.size()) != std::string::npos) {
      settings.singleColumn = true;
    }
  }
}

ConfigurationStatus parseConfiguration(std::string_view bytes, RunSettings& settings,
                                       std::vector<ConfigurationRemark>* remarks) {
  ConfigurationParser parser(settings, remarks);
  parser.feed(bytes);
  return parser.finish();
}

void locateConfiguration(Run& run, std::string_view commandLine) {
  const std::string name = configurationName(commandLine);
  run.diagnosis.begin(RunStep::kConfigurationName, name);
  if (isRefusedConfigurationName(name)) {
    run.console.clearScreen();
    run.console.moveTo(10, 10);
    run.console.print(name + " - not a valid configuration file.");
    EndRun(run, kExitFailed);
  }
  // A name with its own directory is taken as named, of any length; only a
  // bare name is looked for in the current directory and along PATH.
  std::string& configPath = run.settings.configPath;
  run.diagnosis.begin(RunStep::kFindingConfiguration, name);
  configPath = hasDirectoryPart(name) ? namedPath(run, name) : searchedPath(run, name);
  run.diagnosis.begin(RunStep::kFindingConfiguration, configPath);
  if (run.files.CountMatchingFiles(configPath) == 0) {
    failWith(run, configPath + std::string(kNotFound));
  }
}

void readConfiguration(Run& run) {
  run.diagnosis.begin(RunStep::kReadingConfiguration, run.settings.configPath);
  // Read in chunks and taken line by line: the file's size does not set the
  // memory the run takes.
  TextFileReader file(run.drives, run.settings.configPath);
  std::vector<ConfigurationRemark> remarks;
  ConfigurationParser parser(run.settings, &remarks);
  while (!parser.done()) {
    const std::string_view bytes = file.next();
    if (bytes.empty()) break;
    parser.feed(bytes);
  }
  if (parser.finish() != ConfigurationStatus::kAccepted) {
    run.diagnosis.configuration = std::move(remarks);
    ConfigurationHandler(run);
  }
  // Lines set aside in a file that is otherwise fine are worth a note.
  for (ConfigurationRemark& remark : remarks) {
    RunNote note;
    note.kind = NoteKind::kOutfileSetAside;
    note.remark = std::move(remark);
    run.diagnosis.notes.push_back(std::move(note));
  }
}

}  // namespace talvoren

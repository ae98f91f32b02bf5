#include "control/configuration.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include "platform/dos_names.h"
#include "platform/drives.h"
#include "services/diagnostics.h"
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
  run.files.currentDirectory(drive, directory);
  endOnECode(run);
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
    run.files.currentDirectory(drive, none);
    endOnECode(run);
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

bool isLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool isWordCharacter(char c) { return isLetter(c) || isDigit(c) || c == '_'; }
// Blanks and tabs, for telling what a line looks like (never its meaning).
bool isSpace(char c) { return c == ' ' || c == '\t'; }

// Letters changed, left out, added or two neighbours swapped, to turn `a`
// into `b`.
std::size_t slipDistance(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1, 0));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

// Characters a DOS name cannot hold.
bool isForbiddenInDosName(char c) {
  return static_cast<unsigned char>(c) < 32 ||
         std::string_view("\"*+,:;<=>?[]|").find(c) != std::string_view::npos;
}

// The remarks that say a line sets nothing; they go when it does set
// something after all.
bool saysSetsNothing(ConfigurationFault fault) {
  return fault == ConfigurationFault::kUnknownKey || fault == ConfigurationFault::kKeyOutOfPlace ||
         fault == ConfigurationFault::kFlagWordMissing ||
         fault == ConfigurationFault::kOutfileWithoutDrive;
}

}  // namespace

std::string nearestKey(std::string_view word) {
  if (word.empty() || word.size() > 32) return "";
  std::string_view best;
  std::size_t bestDistance = 0;
  for (std::string_view key : kKeys) {
    const std::string_view name = key.substr(0, key.size() - 1);
    const std::size_t distance = slipDistance(word, name);
    // One slip in a short key, two in a longer one; never most of the word.
    const std::size_t allowed = name.size() <= 5 ? 1 : 2;
    if (distance == 0 || distance > allowed || distance * 2 > word.size()) continue;
    if (best.empty() || distance < bestDistance) {
      best = key;
      bestDistance = distance;
    }
  }
  return std::string(best);
}

DosNameCheck checkDosName(std::string_view name) {
  DosNameCheck check;
  if (name.size() < 3) return check;
  // Judged as DOS reads it: trailing dots and blanks of each part dropped.
  const std::string read = dos::withoutTrailingDotsAndBlanks(name);
  std::string shortForm(read.substr(0, 3));
  std::string_view rest = std::string_view(read).substr(3);
  bool first = true;
  while (true) {
    const std::size_t end = rest.find_first_of("\\/");
    const std::string_view component = rest.substr(0, end);
    if (!first) shortForm += '\\';
    first = false;
    if (component == "." || component == ".." || component.empty()) {
      shortForm += component;
    } else {
      const std::size_t dot = component.find('.');
      const std::string_view base = component.substr(0, dot);
      const std::string_view extension =
          dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1);
      const std::string shown = escapedText(component);
      if (extension.find('.') != std::string_view::npos) {
        check.reason = shown + " has more than one dot";
      } else if (std::any_of(component.begin(), component.end(), isForbiddenInDosName)) {
        check.reason = shown + " holds a character that DOS does not allow in a name";
      } else if (base.empty()) {
        check.reason = shown + " has no name before its dot";
      }
      if (!check.reason.empty()) {
        check.shortForm.clear();
        return check;
      }
      shortForm += base.substr(0, 8);
      if (dot != std::string_view::npos) {
        shortForm += '.';
        shortForm += extension.substr(0, 3);
      }
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (shortForm != name) check.shortForm = std::move(shortForm);
  return check;
}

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
      // What stands before byte 26 on its line is the text's last line, as
      // in a file that simply ends without a line end.
      ended_ = true;
      finish(complete);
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

ConfigurationParser::ConfigurationParser(RunSettings& settings,
                                         std::vector<ConfigurationRemark>* remarks,
                                         std::vector<SettingLine>* settingLines)
    : settings_(settings), remarks_(remarks), settingLines_(settingLines) {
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

void ConfigurationParser::remark(ConfigurationFault fault, std::string text, std::string hint) {
  if (remarks_ == nullptr) return;
  ConfigurationRemark remark{lineNumber_, fault, std::move(text), "", std::move(hint), ""};
  if (lineNumber_ > 0 && written_ != nullptr) remark.written = *written_;
  remarks_->push_back(std::move(remark));
}

void ConfigurationParser::noteLookAlike(const std::string& upper) {
  std::size_t at = 0;
  while (at < upper.size() && isSpace(upper[at])) ++at;
  const std::size_t leading = at;
  if (at >= upper.size() || !isLetter(upper[at])) return;  // a remark, a blank line
  const std::size_t wordStart = at;
  while (at < upper.size() && isWordCharacter(upper[at])) ++at;
  const std::string word = upper.substr(wordStart, at - wordStart);
  const std::size_t wordEnd = at;
  while (at < upper.size() && isSpace(upper[at])) ++at;
  if (at >= upper.size() || upper[at] != '=') return;
  const bool blankBeforeEquals = at > wordEnd;

  const std::string key = word + "=";
  if (std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys)) {
    const char* where = leading > 0 && blankBeforeEquals ? "both"
                        : leading > 0                    ? "column"
                                                         : "equals";
    remark(ConfigurationFault::kKeyOutOfPlace, key, where);
    return;
  }
  remark(ConfigurationFault::kUnknownKey, word, nearestKey(word));
}

void ConfigurationParser::apply(const std::vector<ConfigurationLineCutter::Line>& lines) {
  RunSettings& settings = settings_;
  for (const ConfigurationLineCutter::Line& line : lines) {
    if (status_ != ConfigurationStatus::kAccepted) return;
    ++lineNumber_;
    written_ = &line.text;
    const std::string upper = DriveMap::upperCase(line.text);
    std::string text = upper;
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
    const std::size_t remarksBefore = remarks_ != nullptr ? remarks_->size() : 0;
    // A line that sets something, or decides the outcome, is no line that
    // sets nothing.
    auto dropSetsNothing = [this, remarksBefore] {
      if (remarks_ == nullptr) return;
      remarks_->erase(
          std::remove_if(remarks_->begin() + static_cast<std::ptrdiff_t>(remarksBefore),
                         remarks_->end(),
                         [](const ConfigurationRemark& r) { return saysSetsNothing(r.fault); }),
          remarks_->end());
    };
    std::string_view setKey;
    // A flag's line without its word: noted, unless the line sets something
    // else after all.
    auto flag = [&](std::string_view key, std::string_view word, bool& value) {
      if (!startsWith(text, key)) return;
      if (text.find(word, key.size()) != std::string::npos) {
        value = true;
        setKey = key;
      } else if (startsWith(upper, key)) {
        remark(ConfigurationFault::kFlagWordMissing, std::string(key), std::string(word));
      }
    };

    if (startsWith(text, kGroupKey) && text.size() > kGroupKey.size()) {
      settings.databaseName =
          std::string(trimBlanks(std::string_view(text).substr(kGroupKey.size()))) + ".DAT";
      setKey = kGroupKey;
    }
    flag(kPasswordKey, "YES", settings.includePasswordFiles);
    flag(kOfflineKey, "YES", settings.includeOfflineFiles);
    if (startsWith(text, kOutfileKey)) {
      if (settings.outputFiles.size() >= kMaxOutputFiles) {
        remark(ConfigurationFault::kEleventhOutfile, "");
        continue;
      }
      // The tests below see only the value.
      text = std::string(trimLeadingBlanks(std::string_view(text).substr(kOutfileKey.size())));
      if (text.find(":\\") == 1) {
        std::string spec(trimBlanks(text));
        const std::string name = spec.substr(0, spec.find(' '));
        DosNameCheck dos = checkDosName(name);
        if (!dos.shortForm.empty() || !dos.reason.empty()) {
          remark(ConfigurationFault::kOutfileNotDosName, name, std::move(dos.shortForm));
          if (remarks_ != nullptr) remarks_->back().reason = std::move(dos.reason);
        }
        settings.outputFiles.push_back(std::move(spec));
        settings.outputFileLines.push_back(lineNumber_);
        setKey = kOutfileKey;
      } else {
        remark(ConfigurationFault::kOutfileWithoutDrive,
               std::string(trimBlanks(std::string_view(line.text).substr(kOutfileKey.size()))));
      }
    }
    if (startsWith(text, kExcludeKey) && text.size() > kExcludeKey.size()) {
      ExcludeListResult excluded =
          parseExcludeList(std::string_view(text).substr(kExcludeKey.size()));
      if (excluded.status != ExcludeListStatus::kValid) {
        dropSetsNothing();
        remark(ConfigurationFault::kInvalidExcludeList, excluded.badItem);
        status_ = ConfigurationStatus::kInvalidExcludeList;
        return;
      }
      settings.excludedAreas = std::move(excluded.map);
      setKey = kExcludeKey;
    }
    flag(kByAreaKey, "TRUE", settings.byArea);
    flag(kFormatKey, "SINGLE", settings.singleColumn);

    if (!setKey.empty()) {
      if (settingLines_ != nullptr) {
        settingLines_->push_back(SettingLine{lineNumber_, std::string(setKey), line.text});
      }
      dropSetsNothing();
      continue;
    }
    if (remarks_ == nullptr) continue;
    if (remarks_->size() > remarksBefore) {
      // One note to a line.
      remarks_->resize(remarksBefore + 1);
      continue;
    }
    const bool beginsWithKey =
        std::any_of(std::begin(kKeys), std::end(kKeys),
                    [&upper](std::string_view key) { return startsWith(upper, key); });
    if (!beginsWithKey) noteLookAlike(upper);
  }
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

void readConfiguration(Run& run, std::vector<SettingLine>* settingLines) {
  run.diagnosis.begin(RunStep::kReadingConfiguration, run.settings.configPath);
  // Read in chunks and taken line by line: the file's size does not set the
  // memory the run takes.
  TextFileReader file(run.drives, run.settings.configPath);
  std::vector<ConfigurationRemark> remarks;
  ConfigurationParser parser(run.settings, &remarks, settingLines);
  while (!parser.done()) {
    const std::string_view bytes = file.next();
    if (bytes.empty()) break;
    parser.feed(bytes);
  }
  const bool accepted = parser.finish() == ConfigurationStatus::kAccepted;
  // Lines set aside are worth a note, after a failed run too; when the file
  // is refused, those that explain why are part of the failure instead.
  std::vector<ConfigurationRemark> failure;
  for (ConfigurationRemark& remark : remarks) {
    if (!accepted && !isLineNote(remark.fault)) {
      failure.push_back(std::move(remark));
      continue;
    }
    RunNote note;
    note.kind = NoteKind::kConfigurationLine;
    note.remark = std::move(remark);
    run.diagnosis.notes.push_back(std::move(note));
  }
  if (!accepted) {
    run.diagnosis.configuration = std::move(failure);
    ConfigurationHandler(run);
  }
}

}  // namespace talvoren

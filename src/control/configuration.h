// The command line and the configuration file, into RunSettings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/run.h"

namespace talvoren {

// A line that set something, for a report of where each setting comes from.
struct SettingLine {
  int line = 0;
  std::string key;      // such as "OUTFILE="
  std::string written;  // the line as written
};

// Chooses, checks and locates the configuration file: settings.configPath,
// or the run ends.
void locateConfiguration(Run& run, std::string_view commandLine);
// Reads settings.configPath into the other settings, or the run ends with the
// bad-format error. A RunError is left to the configuration trap. The lines
// that set nothing but look as if they should become notes of the run;
// `settingLines`, when given, receives the lines that set something.
void readConfiguration(Run& run, std::vector<SettingLine>* settingLines = nullptr);

// The pure steps behind the two above.

// The configuration file's name: "TALVOREN.CFG", or what follows "/CFG=" on
// the command line (blanks at both ends removed, upper case a to z).
std::string configurationName(std::string_view commandLine);

// A name whose extension marks a program or data file (".EXE", ".DAT", ...);
// names with fewer than three characters after their first full stop are
// never refused. A name with a directory part is judged by its last
// component, so that a dotted directory cannot hide the file's own extension.
bool isRefusedConfigurationName(std::string_view name);

// The name carries a directory: a backslash, a slash, or a drive letter and
// colon at its start. Such a name is used as named, never searched for.
bool hasDirectoryPart(std::string_view name);

// The full DOS name (drive letter, ":\", the components joined by single
// backslashes, "." and ".." resolved) of `name` seen from `currentDirectory`
// (without drive and leading backslash) on drive `currentDrive` (1 = A:).
// Another drive than the current one is seen from its root.
std::string fullDosName(std::string_view name, int currentDrive, std::string_view currentDirectory);

// The number at the start of `text`: an optional sign, digits, an optional
// fraction and an optional exponent after "E" or "D", read as far as it
// goes; 0 when the text does not begin with one; rounded to the nearest whole
// number, halves to the even one. nullopt when the rounded value lies outside
// the signed 32-bit range.
std::optional<std::int32_t> readLeadingNumber(std::string_view text);

enum class ExcludeListStatus {
  kValid,
  kInvalid,   // an item outside 0..32760, a range downwards, a "-" at an end
  kOverflow,  // a number outside the signed 32-bit range
};

struct ExcludeListResult {
  ExcludeListStatus status = ExcludeListStatus::kValid;
  ExcludedAreaMap map;  // 4096 bytes when valid
  std::string badItem;  // the item that made the list fail, blanks removed
};

// An EXCLUDE= value: area numbers and low-high ranges separated by commas,
// blanks anywhere.
ExcludeListResult parseExcludeList(std::string_view list);

// The lines of a configuration text as its bytes come in: CR LF, LF or CR
// ends a line, a last line without an end counts, and byte 26 ends the
// text (what stands before it on its line being the last line). A line keeps at most kMaxLineBytes;
// what follows is passed over and marks the line as cut.
class ConfigurationLineCutter {
 public:
  static constexpr std::size_t kMaxLineBytes = 1024 * 1024;
  struct Line {
    std::string text;
    bool cut = false;
  };
  // Appends the lines that `bytes` completes to `complete`.
  void feed(std::string_view bytes, std::vector<Line>& complete);
  // The last line, when it has no end.
  void finish(std::vector<Line>& complete);
  // Byte 26 has been met: later bytes are not part of the text.
  bool ended() const { return ended_; }

 private:
  Line line_;
  bool open_ = false;                 // a line has begun and not yet ended
  bool afterCarriageReturn_ = false;  // a line feed now belongs to that line end
  bool ended_ = false;
};

// The key nearest to a word that is no key, when one is close enough to be
// a slip of the keyboard (a letter wrong, left out, added, or two letters
// swapped; two such slips in a longer key); empty otherwise.
std::string nearestKey(std::string_view word);

// Why DOS would not find a listing named `name` (a drive letter, ":\\"
// and a path) as written. Empty `shortForm` and `reason` when DOS takes it
// as it stands; `shortForm` set when DOS would shorten a component longer
// than 8.3; `reason` set when DOS cannot reach the name at all.
struct DosNameCheck {
  std::string shortForm;
  std::string reason;
};
DosNameCheck checkDosName(std::string_view name);

enum class ConfigurationStatus {
  kAccepted,
  kNoOutputFile,        // no OUTFILE= value was accepted
  kInvalidExcludeList,  // an EXCLUDE= list failed, numbers out of range included
  kLineTooLong,         // a line beginning with a key is longer than kMaxLineBytes
};

// Applies a configuration file's bytes to `settings` line by line as they
// come (every field but configPath), holding no more than one line. Flags
// are only ever set. `remarks`, when given, receives the lines set aside and
// the reason a refused file is refused, by line number.
class ConfigurationParser {
 public:
  // `settingLines`, when given, receives each line that set something.
  explicit ConfigurationParser(RunSettings& settings,
                               std::vector<ConfigurationRemark>* remarks = nullptr,
                               std::vector<SettingLine>* settingLines = nullptr);
  void feed(std::string_view bytes);
  // Nothing further can change the outcome: the text has ended or failed.
  bool done() const { return lines_.ended() || status_ != ConfigurationStatus::kAccepted; }
  ConfigurationStatus finish();

 private:
  void apply(const std::vector<ConfigurationLineCutter::Line>& lines);
  void remark(ConfigurationFault fault, std::string text, std::string hint = "");
  // The notes for a line that set nothing but looks as if it should.
  // `upper` is the line in upper case.
  void noteLookAlike(const std::string& upper);

  RunSettings& settings_;
  std::vector<ConfigurationRemark>* remarks_;
  std::vector<SettingLine>* settingLines_;
  const std::string* written_ = nullptr;  // the line in work, as written
  int lineNumber_ = 0;
  ConfigurationLineCutter lines_;
  ConfigurationStatus status_ = ConfigurationStatus::kAccepted;
  std::vector<ConfigurationLineCutter::Line> complete_;
};

}  // namespace talvoren

// mksample DESCRIPTION OUTDIR DBDIR
//
// Turns the readable description of a BBS (sample/sample-bbs.txt) into the
// BBS's own files in OUTDIR: MAKEWILD.DAT (its file database directory is
// DBDIR, written as given, such as C:\WILDCAT\), ALLFILES.DAT and
// FILEAREA.DAT.
//
// The description has one item per line, fields separated by "|", blanks
// around the fields ignored; blank lines and lines starting with "#" are
// remarks:
//
//   bbs         | NAME                       the BBS name (up to 30 characters)
//   version     | TEXT                       the Wildcat! version text (up to 5)
//   areas       | N                          the highest file area number
//   conferences | N                          the highest conference number
//   area        | N | NAME                   an area's name (may be empty)
//   file        | AREA | NAME | SIZE | YYYY-MM-DD | DOWNLOADS | FLAGS | DESCRIPTION
//
// Sizes and counts may carry thousands commas (1,877). FLAGS are the words
// free, password and offline, or "-" for none. A version text that starts
// with 4 gives the 4.x layout of MAKEWILD.DAT; one holding "3." the 3.x one.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bbs_writer/database_writer.h"
#include "bbs_writer/filearea_writer.h"
#include "bbs_writer/makewild_writer.h"

namespace {

namespace writer = talvoren::bbs_writer;

// The password that a file flagged "password" is given.
constexpr const char* kPassword = "SECRET";
// Record length of the database written; the reader takes it from the header.
constexpr std::uint16_t kRecordLength = 192;
// Record length of FILEAREA.DAT; the reader derives it from the file size.
constexpr std::size_t kAreaRecordLength = 128;

constexpr std::size_t kMaxBbsName = 30;
constexpr std::size_t kMaxVersion = 5;
constexpr std::size_t kMaxFileName = 12;
constexpr std::size_t kMaxDescription = 75;
constexpr std::size_t kMaxAreaName = 30;
constexpr std::size_t kMaxDbPath = 65;

// A bad line of the description: its number and what is wrong with it.
struct LineError : std::runtime_error {
  LineError(int line, const std::string& what)
      : std::runtime_error("line " + std::to_string(line) + ": " + what) {}
};

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// Splits at "|" into at most `limit` fields; the last field keeps any
// further "|" as text (a description may hold one).
std::vector<std::string> splitFields(std::string_view line, std::size_t limit) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (fields.size() + 1 < limit) {
    const auto bar = line.find('|', start);
    if (bar == std::string_view::npos) break;
    fields.push_back(trim(line.substr(start, bar - start)));
    start = bar + 1;
  }
  fields.push_back(trim(line.substr(start)));
  return fields;
}

// A whole number of digits, with commas only between groups of three
// (1,877 or 1877, not 18,77), within 0..maximum.
std::int64_t readNumber(int line, const std::string& text, std::int64_t maximum, const char* what) {
  const std::string bad = std::string(what) + " is not a number of 0 to " +
                          std::to_string(maximum) + ": \"" + text + "\"";
  if (text.empty()) throw LineError(line, bad);
  std::int64_t value = 0;
  std::size_t digitsInGroup = 0;
  bool grouped = false;
  for (char c : text) {
    if (c == ',') {
      if (digitsInGroup == 0 || (grouped && digitsInGroup != 3) ||
          (!grouped && digitsInGroup > 3)) {
        throw LineError(line, bad);
      }
      grouped = true;
      digitsInGroup = 0;
      continue;
    }
    if (c < '0' || c > '9') throw LineError(line, bad);
    value = value * 10 + (c - '0');
    ++digitsInGroup;
    if (value > maximum) throw LineError(line, bad);
  }
  if (grouped && digitsInGroup != 3) throw LineError(line, bad);
  return value;
}

// Days from 1 January 1970 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const int shiftedMonth = month > 2 ? month - 3 : month + 9;
  const std::int64_t dayOfYear = (153 * shiftedMonth + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// YYYY-MM-DD as the database's day number: days after 1 January 1900. The
// reader counts a 29 February in 1900, so only dates from 1 March 1900 on
// come out as written; 65534 (5 June 2079) is the last day it shows.
std::uint16_t readDayNumber(int line, const std::string& text) {
  const std::string bad = "date is not YYYY-MM-DD from 1900-03-01 to 2079-06-05: \"" + text + "\"";
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') throw LineError(line, bad);
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') throw LineError(line, bad);
  }
  const int year = std::stoi(text.substr(0, 4));
  const int month = std::stoi(text.substr(5, 2));
  const int day = std::stoi(text.substr(8, 2));
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) throw LineError(line, bad);
  const int monthDays = kMonthDays[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
  if (day < 1 || day > monthDays) throw LineError(line, bad);
  const std::int64_t dayNumber = daysFromCivil(year, month, day) - daysFromCivil(1900, 1, 1);
  if (dayNumber < 59 || dayNumber > 65534) throw LineError(line, bad);
  return static_cast<std::uint16_t>(dayNumber);
}

// The flag words: free, password, offline, or "-" alone.
void readFlags(int line, const std::string& text, writer::DatabaseRecord& record) {
  record.flags = 0;
  if (text == "-") return;
  std::istringstream words(text);
  std::string word;
  bool any = false;
  while (words >> word) {
    any = true;
    if (word == "free") {
      record.flags |= writer::kFreeFlag;
    } else if (word == "offline") {
      record.flags |= writer::kOfflineFlag;
    } else if (word == "password") {
      record.password = kPassword;
    } else {
      throw LineError(line, "unknown flag \"" + word + "\" (free, password, offline or -)");
    }
  }
  if (!any) throw LineError(line, "no flags (free, password, offline, or - for none)");
}

void requireLength(int line, const std::string& text, std::size_t maximum, const char* what) {
  if (text.size() > maximum) {
    throw LineError(line, std::string(what) + " longer than " + std::to_string(maximum) +
                              " characters: \"" + text + "\"");
  }
}

struct Description {
  std::optional<std::string> bbsName;
  std::optional<std::string> version;
  std::optional<int> areas;
  int areasLine = 0;
  std::optional<int> conferences;
  std::map<int, std::string> areaNames;
  std::map<int, int> areaLines;  // where each area was named
  std::vector<writer::DatabaseRecord> files;
  std::vector<int> fileLines;  // where each file was described
};

int layoutOf(const std::string& version) {
  if (!version.empty() && version[0] == '4') return 4;
  if (version.find("3.") != std::string::npos) return 3;
  return 0;
}

void setOnce(int line, std::optional<std::string>& field, const std::string& value,
             const char* key) {
  if (field) throw LineError(line, std::string("a second \"") + key + "\" line");
  field = value;
}

Description readDescription(std::istream& in) {
  Description d;
  std::string raw;
  int line = 0;
  while (std::getline(in, raw)) {
    ++line;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const std::string text = trim(raw);
    if (text.empty() || text[0] == '#') continue;
    const auto bar = text.find('|');
    if (bar == std::string::npos) {
      throw LineError(line, "no \"|\" after the key: \"" + text + "\"");
    }
    const std::string key = trim(std::string_view(text).substr(0, bar));
    if (key == "bbs" || key == "version" || key == "areas" || key == "conferences") {
      const auto fields = splitFields(text, 2);
      const std::string& value = fields[1];
      if (key == "bbs") {
        requireLength(line, value, kMaxBbsName, "BBS name");
        setOnce(line, d.bbsName, value, "bbs");
      } else if (key == "version") {
        requireLength(line, value, kMaxVersion, "version text");
        if (layoutOf(value) == 0) {
          throw LineError(line, "version \"" + value + "\" is neither 4.x nor 3.x");
        }
        setOnce(line, d.version, value, "version");
      } else {
        auto& field = key == "areas" ? d.areas : d.conferences;
        if (field) throw LineError(line, "a second \"" + key + "\" line");
        field = static_cast<int>(readNumber(line, value, 65535, key.c_str()));
        if (*field < 1) throw LineError(line, key + " must be at least 1");
        if (key == "areas") d.areasLine = line;
      }
    } else if (key == "area") {
      const auto fields = splitFields(text, 3);
      if (fields.size() != 3) throw LineError(line, "an area needs: area | number | name");
      const int area = static_cast<int>(readNumber(line, fields[1], 65535, "area number"));
      if (area < 1) throw LineError(line, "area numbers start at 1");
      requireLength(line, fields[2], kMaxAreaName, "area name");
      if (d.areaNames.count(area)) {
        throw LineError(line, "area " + std::to_string(area) + " is named twice");
      }
      d.areaNames[area] = fields[2];
      d.areaLines[area] = line;
    } else if (key == "file") {
      const auto fields = splitFields(text, 8);
      if (fields.size() != 8) {
        throw LineError(line,
                        "a file needs: file | area | name | size | date | downloads | flags | "
                        "description");
      }
      writer::DatabaseRecord record;
      record.area = static_cast<std::uint16_t>(readNumber(line, fields[1], 65535, "area"));
      if (record.area < 1) throw LineError(line, "area numbers start at 1");
      if (fields[2].empty()) throw LineError(line, "the file has no name");
      requireLength(line, fields[2], kMaxFileName, "file name");
      record.name = fields[2];
      record.size = static_cast<std::int32_t>(readNumber(line, fields[3], 2147483647, "size"));
      record.dayNumber = readDayNumber(line, fields[4]);
      record.downloads =
          static_cast<std::uint16_t>(readNumber(line, fields[5], 65535, "downloads"));
      readFlags(line, fields[6], record);
      requireLength(line, fields[7], kMaxDescription, "description");
      record.description = fields[7];
      d.files.push_back(record);
      d.fileLines.push_back(line);
    } else {
      throw LineError(
          line, "unknown key \"" + key + "\" (bbs, version, areas, conferences, area or file)");
    }
  }
  if (in.bad()) throw std::runtime_error("cannot read the description");
  return d;
}

// The checks that need the whole description.
void checkDescription(const Description& d) {
  for (const char* missing : {"bbs", "version", "areas", "conferences"}) {
    const std::string key = missing;
    const bool present = key == "bbs"       ? d.bbsName.has_value()
                         : key == "version" ? d.version.has_value()
                         : key == "areas"   ? d.areas.has_value()
                                            : d.conferences.has_value();
    if (!present) throw std::runtime_error("the description has no \"" + key + "\" line");
  }
  const int limit = layoutOf(*d.version) == 4 ? 32760 : 1000;
  if (*d.areas > limit || *d.conferences > limit) {
    throw LineError(d.areasLine, "areas and conferences must be 1 to " + std::to_string(limit) +
                                     " for version " + *d.version);
  }
  for (const auto& [area, line] : d.areaLines) {
    if (area > *d.areas) {
      throw LineError(
          line, "area " + std::to_string(area) + " is above areas " + std::to_string(*d.areas));
    }
  }
  for (std::size_t i = 0; i < d.files.size(); ++i) {
    if (d.files[i].area > *d.areas) {
      throw LineError(d.fileLines[i], "area " + std::to_string(d.files[i].area) +
                                          " is above areas " + std::to_string(*d.areas));
    }
  }
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: mksample DESCRIPTION OUTDIR DBDIR\n"
                 "  writes OUTDIR/MAKEWILD.DAT (file database directory DBDIR, such as\n"
                 "  C:\\WILDCAT\\), OUTDIR/ALLFILES.DAT and OUTDIR/FILEAREA.DAT\n";
    return 2;
  }
  const std::string descriptionPath = argv[1];
  const std::string outDir = argv[2];
  const std::string dbDir = argv[3];
  try {
    std::ifstream in(descriptionPath);
    if (!in) throw std::runtime_error("cannot open " + descriptionPath);
    Description d = readDescription(in);
    checkDescription(d);
    if (dbDir.size() > kMaxDbPath) {
      throw std::runtime_error("DBDIR is longer than 65 characters: " + dbDir);
    }

    writer::MakewildFile makewild;
    makewild.layout = layoutOf(*d.version);
    makewild.versionText = *d.version;
    makewild.bbsName = *d.bbsName;
    makewild.fileDbPath = dbDir;
    makewild.maxFileAreas = static_cast<std::uint16_t>(*d.areas);
    makewild.maxConferences = static_cast<std::uint16_t>(*d.conferences);

    writer::DatabaseFile database;
    database.recordLength = kRecordLength;
    database.records = d.files;

    writer::FileAreaFile areas;
    areas.recordLength = kAreaRecordLength;
    areas.areaCount = static_cast<std::size_t>(*d.areas);
    for (const auto& [area, name] : d.areaNames) {
      if (!name.empty()) areas.names[area] = name;
    }

    writeFile(outDir + "/MAKEWILD.DAT", writer::makewildBytes(makewild));
    writeFile(outDir + "/ALLFILES.DAT", writer::databaseBytes(database));
    writeFile(outDir + "/FILEAREA.DAT", writer::fileAreaBytes(areas));
    std::cout << "mksample: " << d.files.size() << " files in " << *d.areas << " areas of \""
              << *d.bbsName << "\" written to " << outDir << "\n";
  } catch (const std::exception& error) {
    std::cerr << "mksample: " << descriptionPath << ": " << error.what() << "\n";
    return 1;
  }
  return 0;
}

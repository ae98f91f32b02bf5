// MAKEWILD.DAT found and read into the run; its two layouts are written out
// in wildcat/layouts.h.

#include "wildcat/makewild.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "platform/dos_names.h"
#include "platform/drives.h"
#include "services/reports.h"
#include "wildcat/layouts.h"

namespace talvoren {
namespace {

constexpr const char* kFileName = "MAKEWILD.DAT";

using layout::makewild::kBbsNameMax;
using layout::makewild::kFileDbPathMax;
using layout::makewild::kLayout3;
using layout::makewild::kLayout4;
using layout::makewild::kVersion;
using layout::makewild::kVersionMax;
using layout::makewild::Offsets;

// The comparison is made in int, so 32761 to 65535 become 0 instead of turning negative. With
// layout 3's limit, 1000 stays and 1001 gives 0, which decodeMakewild reports as a missing
// maximum.
int limited(std::uint16_t value, int limit) { return value > limit ? 0 : value; }

// A text a file service wrote into a blank-filled text: up to its NUL, and
// without trailing blanks.
std::string serviceText(std::string text) {
  // The cut at the NUL comes first, so that blanks standing before it become trailing ones and are
  // trimmed too.
  if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The home directory from the directory text where the file was found: upper
// case, with the current drive in front when it has no "X:\", and ending in
// exactly one backslash.
std::string homePathOf(const std::string& directory, int currentDrive) {
  std::string text = DriveMap::upperCase(serviceText(directory));
  if (!(text.size() >= 3 && text[1] == ':' && text[2] == '\\')) {
    // Drives count from 1 here: 3 gives "C:", so "WILDCAT" becomes "C:\WILDCAT" and an empty text
    // becomes "C:\".
    std::string drive{static_cast<char>('A' + currentDrive - 1), ':'};
    // "\WILDCAT" already brings the backslash after the colon.
    if (text.empty() || text.front() != '\\') drive += '\\';
    text = drive + text;
  }
  while (text.size() > 3 && text.back() == '\\') text.pop_back();
  // The loop stops at three characters, so a root such as "C:\" still has its backslash and gets
  // no second one.
  if (text.back() != '\\') text += '\\';
  return text;
}

}  // namespace

MakewildValues decodeMakewild(Bytes fileStart) {
  std::array<std::uint8_t, kMakewildReadLength> buffer;
  // Blanks rather than zeros matter for short input: with no bytes at all the version length reads
  // as 32, above its maximum of 5, so the version is empty and unsupported.
  buffer.fill(' ');
  std::copy_n(fileStart.begin(), std::min(fileStart.size(), buffer.size()), buffer.begin());
  const Bytes bytes(buffer);

  MakewildValues values;
  values.versionText = readPascalString(bytes, kVersion, kVersionMax);
  const std::string& version = values.versionText;
  // The emptiness test must precede front(). The leading "4" is tried first, so a text like
  // "4.3.1" is layout 4 although it contains "3.".
  if (!version.empty() && version.front() == '4') {
    values.layoutVersion = 4;
  } else if (version.find("3.") != std::string::npos) {
    values.layoutVersion = 3;
  } else {
    values.problem = MakewildProblem::kUnsupportedVersion;
    // Without a layout there are no offsets to read by, so the other fields keep their defaults.
    return values;
  }

  const Offsets& at = values.layoutVersion == 4 ? kLayout4 : kLayout3;
  values.bbsName = readPascalString(bytes, at.bbsName, kBbsNameMax);
  // The name stands in the box of every listing.
  blankControlBytes(values.bbsName);
  values.fileDbPath = readPascalString(bytes, at.fileDbPath, kFileDbPathMax);
  values.maxFileAreas = limited(readU16(bytes, at.maxFileAreas), at.limit);
  values.maxConferences = limited(readU16(bytes, at.maxConferences), at.limit);
  // When both maxima are 0, the conference number is the one reported.
  if (values.maxConferences == 0) {
    values.problem = MakewildProblem::kNoMaxConferences;
  } else if (values.maxFileAreas == 0) {
    values.problem = MakewildProblem::kNoMaxFileAreas;
  }
  return values;
}

std::string makewildProblemText(const MakewildValues& values) {
  switch (values.problem) {
    case MakewildProblem::kNone:
      return "";
    case MakewildProblem::kUnsupportedVersion:
      return "Unsupported MAKEWILD version: " + values.versionText;
    case MakewildProblem::kNoMaxConferences:
      return "Unable to determine maximum conference number.";
    case MakewildProblem::kNoMaxFileAreas:
      return "Unable to determine maximum file areas number.";
  }
  return "";
}

void loadBbsConfig(Run& run) {
  FileServices& files = run.files;
  run.state.errorContext = std::string("Unable to locate ") + kFileName + " in the DOS path.";

  // homePathOf needs this drive, counted from 1, when the directory text names none.
  int drive = 0;
  std::string currentDirectory(dos::kDirectoryTextLength, ' ');
  files.currentDirectory(drive, currentDirectory);

  std::string directory;
  if (files.CountMatchingFiles(kFileName) > 0) {
    directory = currentDirectory;
  } else {
    directory.assign(dos::kDirectoryTextLength, ' ');
    files.FindOnPath(kFileName, 0, directory);
    if (run.ecode != 0) ErrorTraceback(run, 0);
  }

  const std::string homePath = homePathOf(directory, drive);
  const std::string fullName = homePath + kFileName;
  // A directory text left blank would turn into the current drive's root, so the full name is
  // checked before it is opened.
  if (files.CountMatchingFiles(fullName) == 0) ErrorTraceback(run, 0);
  // The text about the DOS path fits the search alone; later failures must not carry it.
  run.state.errorContext.clear();
  run.diagnosis.begin(RunStep::kReadingMakewild, fullName);

  files.openForReading(fullName, run.state.shareMode, run.databaseHandle);
  // Checked after each file service, so that a failed open, read or close is not followed by the
  // next step.
  endOnECode(run);
  std::array<std::uint8_t, kMakewildReadLength> buffer;
  // A file shorter than 1280 bytes leaves blanks behind its end, which decodeMakewild expects.
  buffer.fill(' ');
  std::int16_t count = static_cast<std::int16_t>(buffer.size());
  files.readBlock(run.databaseHandle, 0, buffer, count);
  endOnECode(run);
  files.closeHandle(run.databaseHandle);
  endOnECode(run);
  // The handle belongs to the run, so the number of the closed file must not stay in it.
  run.databaseHandle = 0;

  MakewildValues values = decodeMakewild(buffer);
  // Checked before anything is stored, so run.bbs receives values from a usable configuration
  // only.
  if (values.problem != MakewildProblem::kNone) failWith(run, makewildProblemText(values));

  run.bbs.homePath = homePath;
  run.bbs.bbsName = std::move(values.bbsName);
  run.bbs.fileDbPath = std::move(values.fileDbPath);
  run.bbs.maxFileAreas = values.maxFileAreas;
  run.bbs.maxConferences = values.maxConferences;
  run.bbs.layoutVersion = values.layoutVersion;
}

}  // namespace talvoren

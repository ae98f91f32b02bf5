#include "services/diagnostics.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/drives.h"
#include "platform/host_errors.h"
#include "platform/host_files.h"
#include "services/errors.h"
#include "services/run.h"

namespace talvoren {
namespace {

constexpr std::string_view kPrefix = "talvoren: ";
constexpr int kStoreFull = 10;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::string stepText(RunStep step) {
  switch (step) {
    case RunStep::kNone:
      return "starting up";
    case RunStep::kConfigurationName:
      return "choosing the configuration file";
    case RunStep::kFindingConfiguration:
      return "looking for the configuration file";
    case RunStep::kReadingConfiguration:
      return "reading the configuration file";
    case RunStep::kFindingMakewild:
      return "looking for";
    case RunStep::kReadingMakewild:
      return "reading";
    case RunStep::kReadingDatabase:
      return "reading the file database";
    case RunStep::kReadingAreaNames:
      return "reading the area names";
    case RunStep::kReadingRipTemplate:
      return "reading the RIP template";
    case RunStep::kWritingListing:
      return "writing the listing";
    case RunStep::kPlacingListing:
      return "putting in place the listing";
  }
  return "working";
}

std::string operationText(FileOperation operation) {
  switch (operation) {
    case FileOperation::kNone:
      return "using";
    case FileOperation::kOpening:
      return "opening";
    case FileOperation::kReading:
      return "reading";
    case FileOperation::kClosing:
      return "closing";
    case FileOperation::kSizing:
      return "finding the size of";
    case FileOperation::kFinding:
      return "looking for";
    case FileOperation::kSearching:
      return "looking along PATH for";
  }
  return "using";
}

// The DOS error behind an ECode, in words.
std::string ecodeText(int ecode) {
  switch (ecode) {
    case kStoreFull:
      return "the entry store is full";
    case 258:
      return "file not found";
    case 259:
      return "path not found (a directory on the way is missing)";
    case 260:
      return "too many open files";
    case 261:
      return "access denied";
    case 262:
      return "invalid handle";
    case 286:
      return "read fault";
    default:
      return "ECode " + std::to_string(ecode);
  }
}

// A run error that no host error explains, in words.
std::string runErrorText(int number) {
  switch (number) {
    case kIllegalFunctionCall:
      return "run error 5, illegal function call";
    case kOverflow:
      return "run error 6, overflow: a record length over 32767";
    case kOutOfMemory:
      return "run error 7, out of memory";
    case kSubscriptOutOfRange:
      return "run error 9, subscript out of range: a record shorter than its fields, or a RIP "
             "template of more than 100 lines";
    case kFileNotFound:
      return "run error 53, file not found";
    case kDeviceIoError:
      return "run error 57, device I/O error";
    case kDiskFull:
      return "run error 61, disk full";
    case kBadFileName:
      return "run error 64, bad file name";
    case kTooManyFiles:
      return "run error 67, too many files";
    case kDeviceUnavailable:
      return "run error 68, the drive is not mapped (no TALVOREN_DRIVE_ variable for it)";
    case kPermissionDenied:
      return "run error 70, permission denied";
    case kPathFileAccessError:
      return "run error 75, path/file access error";
    case kPathNotFound:
      return "run error 76, path not found";
    default:
      return "run error " + std::to_string(number);
  }
}

bool isNotFound(int hostError) { return hostError == ENOENT || hostError == ENOTDIR; }

// The host's reason for a name that was not found. The drive map calls a
// missing directory on the way "not a directory", as DOS's "path not found";
// the host's words for it are those of a missing file, and the directory
// that is missing is named.
std::string notFoundText(const DriveMap& drives, const std::string& dosName, int hostError) {
  const std::string path = hostPathOf(drives, dosName);
  std::size_t slash = path.find('/', 1);
  while (slash != std::string::npos) {
    hostfs::FileInfo info;
    const std::string head = path.substr(0, slash);
    if (hostfs::statPath(head, info) != 0) {
      return hostErrorText(ENOENT) + ": there is no directory " + head;
    }
    if (info.kind != hostfs::Kind::kDirectory) return hostErrorText(ENOTDIR) + ": " + head;
    slash = path.find('/', slash + 1);
  }
  return hostErrorText(hostError);
}

// The host's words for errno, for the file of that name.
std::string reasonText(const DriveMap& drives, const std::string& dosName, int hostError) {
  if (isNotFound(hostError) && !dosName.empty()) return notFoundText(drives, dosName, hostError);
  return hostErrorText(hostError);
}

// " C:\NAME (/host/NAME)", or " C:\NAME" when it lies on no mapped drive.
std::string named(const DriveMap& drives, const std::string& dosName, std::string hostPath) {
  if (dosName.empty()) return "";
  if (hostPath.empty()) hostPath = hostPathOf(drives, dosName);
  std::string text = " " + dosName;
  if (!hostPath.empty()) text += " (" + hostPath + ")";
  return text;
}

// The current directory as DOS and the host name it.
std::string currentDirectoryText(const DriveMap& drives) {
  std::string dos(1, static_cast<char>('A' + drives.currentDrive() - 1));
  dos += ":\\" + drives.currentDirectory();
  return dos + " (" + drives.workingDirectory() + ")";
}

std::string remarkText(const ConfigurationRemark& remark) {
  switch (remark.fault) {
    case ConfigurationFault::kOutfileWithoutDrive:
      return "the OUTFILE= value \"" + remark.text +
             "\" does not begin with a drive letter and :\\ (such as C:\\LISTINGS\\FREE.TXT); "
             "the line is ignored";
    case ConfigurationFault::kEleventhOutfile:
      return "more than ten OUTFILE= lines; this one is ignored";
    case ConfigurationFault::kInvalidExcludeList:
      return "the EXCLUDE= list is invalid at \"" + remark.text +
             "\" (areas 0 to 32760, ranges written low-high, separated by commas)";
    case ConfigurationFault::kNoAcceptedOutfile:
      return "no OUTFILE= line was accepted; at least one such as OUTFILE=C:\\LISTINGS\\FREE.TXT "
             "is needed";
    case ConfigurationFault::kLineTooLong:
      return "the setting is longer than a megabyte; a setting that long cannot be meant";
    case ConfigurationFault::kUnknownKey:
      if (!remark.hint.empty()) {
        return remark.text +
               "= is no key of the configuration, so the line sets nothing; did "
               "you mean " +
               remark.hint + "?";
      }
      return remark.text +
             "= is no key of the configuration (the keys are GROUP= PASSWORD= OFFLINE= OUTFILE= "
             "EXCLUDE= BYAREA= FORMAT=), so the line sets nothing";
    case ConfigurationFault::kKeyOutOfPlace: {
      std::string where = "at column 1";
      if (remark.hint == "equals") where = "without a blank before its =";
      if (remark.hint == "both") where = "at column 1 and without a blank before its =";
      return "the line is ignored: " + remark.text + " counts only " + where;
    }
    case ConfigurationFault::kFlagWordMissing:
      return "the line sets nothing: only a value that holds " + remark.hint + " sets " +
             remark.text + ", and no line can clear a flag once it is set";
    case ConfigurationFault::kOutfileNotDosName:
      if (!remark.hint.empty()) {
        return "a DOS BBS cannot open " + remark.text + " as written: DOS shortens it to " +
               remark.hint +
               " (at most 8 characters, a dot and 3), so the BBS will not find "
               "this listing; name it so in the OUTFILE= line";
      }
      return "a DOS BBS cannot reach " + remark.text + ": " + remark.reason +
             "; the listing is written, but the BBS will not find it";
  }
  return "";
}

// " line N \"as written\"" for a remark on one line.
std::string lineText(const ConfigurationRemark& remark) {
  if (remark.line <= 0) return "";
  std::string text = " line " + std::to_string(remark.line);
  if (isLineNote(remark.fault) || !remark.written.empty()) {
    text += " \"" + escapedText(remark.written) + "\"";
  }
  return text;
}

std::string remarkLine(const std::string& file, const ConfigurationRemark& remark) {
  std::string where = file;
  if (remark.line > 0) where += " line " + std::to_string(remark.line);
  return std::string(kPrefix) + where + ": " + remarkText(remark) + "\n";
}

}  // namespace

std::string noteText(const Run& run, const RunNote& note) {
  switch (note.kind) {
    case NoteKind::kRipWithoutTemplate:
      return "note: " + note.dosName + " was written without a RIP template: " + note.text +
             " is not in the current directory " + currentDirectoryText(run.drives) + "\n";
    case NoteKind::kFilesLeftOut:
      return "note: " + std::to_string(note.count) + " free file" + (note.count == 1 ? "" : "s") +
             " past the capacity of " + std::to_string(run.state.capacity) +
             " files were not listed\n";
    case NoteKind::kConfigurationLine:
      // The file by its DOS name and host path, the line by number and as
      // written.
      return "note:" + named(run.drives, run.settings.configPath, "") + lineText(note.remark) +
             ": " + remarkText(note.remark) + "\n";
  }
  return "";
}

namespace {

// The file service's failure, when it is what ended the run.
const FileFacts* serviceFailure(const Run& run) {
  const FileFacts& facts = run.files.lastFailure();
  if (facts.operation == FileOperation::kNone || facts.dosName.empty()) return nullptr;
  return &facts;
}

}  // namespace

std::string failureText(const Run& run) {
  const Diagnosis& d = run.diagnosis;
  const DriveMap& drives = run.drives;
  std::string text;
  bool notFound = false;

  if (d.step == RunStep::kConfigurationName) {
    return std::string(kPrefix) + "the configuration file name " + d.dosName +
           " is refused: its extension marks a program or data file (.EXE .COM .OVR .OBJ .OVL "
           ".BAT .SYS .DAT); name the configuration file with /CFG=\n";
  }

  const bool searched =
      (d.step == RunStep::kFindingConfiguration || d.step == RunStep::kFindingMakewild) &&
      d.dosName.find_first_of("\\/:") == std::string::npos;
  if (searched) {
    text = std::string(kPrefix) + stepText(d.step) + " " + d.dosName +
           ": it is neither in the current directory " + currentDirectoryText(drives) +
           " nor in a directory on PATH\n";
    notFound = true;
  } else if (!d.configuration.empty() && d.step == RunStep::kReadingConfiguration) {
    text = std::string(kPrefix) + stepText(d.step) + named(drives, d.dosName, d.hostPath) +
           ": the file cannot be used\n";
    for (const ConfigurationRemark& remark : d.configuration) text += remarkLine(d.dosName, remark);
  } else {
    std::string subject = stepText(d.step) + named(drives, d.dosName, d.hostPath);
    std::string reason;
    const FileFacts* service = run.ecode != 0 || d.hostError == 0 ? serviceFailure(run) : nullptr;
    const bool finding =
        d.step == RunStep::kFindingConfiguration || d.step == RunStep::kFindingMakewild;
    if (!d.refusal.empty()) {
      reason = d.refusal;
    } else if (d.hostError != 0) {
      reason = reasonText(drives, d.dosName, d.hostError);
      notFound = isNotFound(d.hostError);
    } else if (finding && run.ecode == 0) {
      reason = reasonText(drives, d.dosName, ENOENT);
      notFound = true;
    } else if (service != nullptr && (run.ecode != 0 || run.errorNumber == 0)) {
      // The service's own file, and the step it served when that is another.
      std::string serviceSubject =
          operationText(service->operation) + named(drives, service->dosName, service->hostPath);
      if (!d.dosName.empty() && !DriveMap::sameName(service->dosName, d.dosName)) {
        serviceSubject += " while " + subject;
      }
      subject = std::move(serviceSubject);
      if (service->hostError != 0) {
        reason = reasonText(drives, service->dosName, service->hostError);
        notFound = isNotFound(service->hostError);
      } else if (run.ecode != 0) {
        reason = ecodeText(run.ecode);
        notFound = run.ecode == 258 || run.ecode == 259;
      } else {
        // The service looked and did not find it (FILEAREA.DAT's search).
        reason = reasonText(drives, service->dosName, ENOENT);
        notFound = true;
      }
    } else if (run.ecode != 0) {
      reason = ecodeText(run.ecode);
    } else if (run.errorNumber != 0) {
      reason = runErrorText(run.errorNumber);
      notFound = run.errorNumber == kFileNotFound || run.errorNumber == kPathNotFound;
    } else if (!run.state.errorContext.empty()) {
      reason = run.state.errorContext;
    } else {
      reason = "the run did not complete";
    }
    text = std::string(kPrefix) + subject + ": " + reason + "\n";
  }

  if (notFound && noDriveVariables(run.host.environment)) {
    const std::optional<std::string> root = drives.root('C');
    text += std::string(kPrefix) + "no TALVOREN_DRIVE_ variable is set, so C:\\ is the host's " +
            "root directory " + root.value_or("/") +
            " (C:\\WILDCAT is /WILDCAT); set TALVOREN_DRIVE_C to the directory that is the "
            "BBS's drive C:\n";
  }
  return text;
}

std::string runErrorReason(const DriveMap& drives, const std::string& dosName, int runError,
                           int hostError, const std::string& refusal) {
  if (!refusal.empty()) return refusal;
  if (hostError != 0) return reasonText(drives, dosName, hostError);
  return runErrorText(runError);
}

bool isLineNote(ConfigurationFault fault) {
  switch (fault) {
    case ConfigurationFault::kUnknownKey:
    case ConfigurationFault::kKeyOutOfPlace:
    case ConfigurationFault::kFlagWordMissing:
    case ConfigurationFault::kOutfileNotDosName:
      return true;
    default:
      return false;
  }
}

std::string escapedText(std::string_view text, std::size_t limit) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  const std::size_t shown = std::min(text.size(), limit);
  escaped.reserve(shown);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 32 || byte == 127) {
      escaped += "\\x";
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 15];
    } else {
      escaped += static_cast<char>(byte);
    }
  }
  if (shown < text.size()) escaped += "...";
  return escaped;
}

void Diagnosis::begin(RunStep newStep, std::string name) {
  step = newStep;
  dosName = std::move(name);
  hostPath.clear();
}

std::string hostPathOf(const DriveMap& drives, const std::string& dosName) {
  const DriveMap::Resolution whole = drives.resolve(dosName);
  if (whole.ok()) return whole.hostPath;
  if (whole.dosError == kDosInvalidDrive) return "";
  // The longest leading part that resolves, then the rest as written.
  std::size_t cut = dosName.size();
  while (cut > 0) {
    --cut;
    while (cut > 0 && !isSeparator(dosName[cut])) --cut;
    if (cut == 0) break;
    const std::string head = dosName.substr(0, cut + 1);
    const DriveMap::Resolution part = drives.resolve(head);
    if (!part.ok()) continue;
    std::string path = part.hostPath;
    std::string rest = dosName.substr(cut + 1);
    for (char& c : rest) {
      if (c == '\\') c = '/';
    }
    if (path.empty() || path.back() != '/') path += '/';
    return path + rest;
  }
  // Nothing of it resolves: from the drive's root, or from the working
  // directory for a name relative to the current drive.
  const char current = static_cast<char>('A' + drives.currentDrive() - 1);
  const bool hasDrive = dosName.size() >= 2 && dosName[1] == ':';
  const char letter = hasDrive ? DriveMap::upperCase(dosName.substr(0, 1))[0] : current;
  std::string rest = hasDrive ? dosName.substr(2) : dosName;
  const bool fromRoot = !rest.empty() && isSeparator(rest.front());
  std::string base =
      !fromRoot && letter == current ? drives.workingDirectory() : drives.root(letter).value_or("");
  while (!rest.empty() && isSeparator(rest.front())) rest.erase(0, 1);
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  if (base.empty() || base.back() != '/') base += '/';
  return base + rest;
}

bool noDriveVariables(const Environment& environment) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (environment.get(std::string("TALVOREN_DRIVE_") + letter)) return false;
  }
  return true;
}

std::string diagnosticText(const Run& run, int exitStatus) {
  if (exitStatus == kExitCompleted) {
    std::string text;
    for (const RunNote& note : run.diagnosis.notes)
      text += std::string(kPrefix) + noteText(run, note);
    return text;
  }
  if (exitStatus == kExitInterrupted) return "";
  // The lines the configuration set aside still say why a listing is
  // missing or a setting did not take; the other notes speak of listings
  // that a failed run did not write.
  std::string text = failureText(run);
  for (const RunNote& note : run.diagnosis.notes) {
    if (note.kind == NoteKind::kConfigurationLine)
      text += std::string(kPrefix) + noteText(run, note);
  }
  return text;
}

}  // namespace talvoren

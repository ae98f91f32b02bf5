#include "services/diagnostics.h"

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
  // A search for files passes by a FIFO, a device or a directory of the name.
  hostfs::FileInfo info;
  if (hostError == ENOENT && !path.empty() && hostfs::statPath(path, info) == 0) {
    if (info.kind == hostfs::Kind::kDirectory) return hostErrorText(kHostDirectoryNotFile);
    if (info.kind == hostfs::Kind::kOther) return hostErrorText(kHostNotRegularFile);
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
  }
  return "";
}

std::string remarkLine(const std::string& file, const ConfigurationRemark& remark) {
  std::string where = file;
  if (remark.line > 0) where += " line " + std::to_string(remark.line);
  return std::string(kPrefix) + where + ": " + remarkText(remark) + "\n";
}

std::string filesText(long count) {
  return std::to_string(count) + " free file" + (count == 1 ? "" : "s");
}

std::string noteText(const Run& run, const RunNote& note) {
  switch (note.kind) {
    case NoteKind::kRipWithoutTemplate:
      return "note: " + note.dosName + " was written without a RIP template: " + note.text +
             " is not in the current directory " + currentDirectoryText(run.drives) + "\n";
    case NoteKind::kFilesLeftOut:
      return "note: " + std::to_string(note.count) + " free file" + (note.count == 1 ? "" : "s") +
             " past the capacity of " + std::to_string(run.state.capacity) +
             " files were not listed\n";
    case NoteKind::kOutfileSetAside:
      return "note: " + remarkLine(run.settings.configPath, note.remark).substr(kPrefix.size());
    case NoteKind::kDatabaseChanged:
      return "note: the file database" + named(run.drives, note.dosName, "") +
             " changed size while it was read (from " + std::to_string(note.count) + " to " +
             note.text +
             " bytes): the BBS was writing it, so the listings may miss or hold files; "
             "run talvoren again\n";
    case NoteKind::kBadNewDays: {
      std::string where = run.settings.configPath;
      if (note.remark.line > 0) where += " line " + std::to_string(note.remark.line);
      return "note: " + where + ": " + note.text +
             " is not a number of days from 0 to 3650 (such as /NEW=7); " + note.dosName +
             " is written as a full listing\n";
    }
    case NoteKind::kNewFilesPastCapacity:
      return "note: " + std::to_string(note.count) + " new free file" +
             (note.count == 1 ? " lies" : "s lie") + " past the capacity and " +
             (note.count == 1 ? "is" : "are") + " not in " + note.dosName + "\n";
    case NoteKind::kTotalsPastCapacity:
      return "note: the totals of " + note.dosName + " leave out the " + filesText(note.count) +
             " past the capacity\n";
  }
  return "";
}

// The file service's failure, when it is what ended the run.
const FileFacts* serviceFailure(const Run& run) {
  const FileFacts& facts = run.files.lastFailure();
  if (facts.operation == FileOperation::kNone || facts.dosName.empty()) return nullptr;
  return &facts;
}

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

}  // namespace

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

std::string escapedControlBytes(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 && c != '\n') || byte == 127) {
      escaped += "\\x";
      escaped += kDigits[byte >> 4];
      escaped += kDigits[byte & 15];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string diagnosticText(const Run& run, int exitStatus) {
  if (exitStatus == kExitCompleted) {
    std::string text;
    for (const RunNote& note : run.diagnosis.notes)
      text += std::string(kPrefix) + noteText(run, note);
    return escapedControlBytes(text);
  }
  if (exitStatus == kExitInterrupted) return "";
  return escapedControlBytes(failureText(run));
}

}  // namespace talvoren

/*
 * Turns the record of a run into the lines the user reads. While the run goes on, Diagnosis::begin
 * notes the step and the file it works on. At the end diagnosticText picks by exit status: notes
 * and drive faults after a completed run, or failureText and the notes on configuration lines
 * after a failed one. failureText takes the first reason that applies, names the file by its DOS
 * name and host path, and adds hints about drive variables. Several texts look at the host's
 * directories while they are built, so they describe the disk as it is then.
 */
#include "services/diagnostics.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos_names.h"
#include "platform/drives.h"
#include "platform/host_errors.h"
#include "platform/host_files.h"
#include "services/ecodes.h"
#include "services/errors.h"
#include "services/run.h"

namespace talvoren {
namespace {

// A string_view does not join to a std::string with +, so each use wraps it in std::string first.
constexpr std::string_view kPrefix = "talvoren: ";

using dos::isSeparator;

// Gives the first half of a sentence; named() adds the file with its own leading blank, as in
// "reading the configuration file C:\A.CFG". The return after the switch serves a value outside
// the enumeration.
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

// A verb for the file service's own file, used in place of stepText when the service's failure is
// what gets reported.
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
    case kECodeStoreNoRoom:
      return "the entry store is full";
    case kECodeFileNotFound:
      return "file not found";
    case kECodePathNotFound:
      return "path not found (a directory on the way is missing)";
    case kECodeTooManyOpenFiles:
      return "too many open files";
    case kECodeAccessDenied:
      return "access denied";
    case kECodeInvalidHandle:
      return "invalid handle";
    case kECodeReadFault:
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

// ENOTDIR counts too, because a missing directory on the way is reported as that. The answer
// decides whether the drive hints are worth giving.
bool isNotFound(int hostError) { return hostError == ENOENT || hostError == ENOTDIR; }

// Looks at the second character alone, so "1:X" passes; driveLetterOf then sorts out a drive that
// is no letter.
bool hasDrive(const std::string& dosName) { return dosName.size() >= 2 && dosName[1] == ':'; }

// The letter of the drive a DOS name lies on: its own, or the current one;
// 0 for a drive that is no letter.
char driveLetterOf(const DriveMap& drives, const std::string& dosName) {
  // Drives count from 1 for A, so a current drive of 3 gives 'A' + 3 - 1 = 'C'.
  if (!hasDrive(dosName)) return static_cast<char>('A' + drives.currentDrive() - 1);
  const char letter = DriveMap::upperCase(dosName.substr(0, 1))[0];
  return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

// What the words about a drive are made of: the drive map, the variables
// that make it, and the faults found in them at the start.
struct DriveFacts {
  // These are references, so the run and its diagnosis must outlive this struct. failureText
  // builds one on its stack for the calls it makes.
  const DriveMap& drives;
  const Environment& environment;
  const std::vector<DriveVariableFault>& faults;
};

// The pointer leads into the given vector and holds as long as that vector is unchanged; null
// means the drive has no fault.
const DriveVariableFault* driveFaultOf(const std::vector<DriveVariableFault>& faults, char letter) {
  for (const DriveVariableFault& fault : faults) {
    if (fault.letter == letter) return &fault;
  }
  return nullptr;
}

// The first directory on the way to `path` that does not exist.
std::string firstMissing(const std::string& path) {
  // Starts at index 1 to pass over the root's own slash. For /srv/bbs/WC it tries /srv, then
  // /srv/bbs, then the whole path, and returns the first that statPath refuses. If none is
  // refused, the whole path comes back.
  std::size_t slash = path.find('/', 1);
  while (true) {
    const std::string head = slash == std::string::npos ? path : path.substr(0, slash);
    hostfs::FileInfo info;
    if (hostfs::statPath(head, info) != 0 || slash == std::string::npos) return head;
    slash = path.find('/', slash + 1);
  }
}

std::string driveText(char letter) { return std::string(1, letter) + ":"; }

std::string unmappedDriveText(char letter) {
  return "drive " + driveText(letter) + " is not mapped: set " + driveVariableName(letter) +
         " to the directory that is the BBS's drive " + driveText(letter);
}

// Why a drive variable names no directory, and what to write instead.
std::string driveFaultText(const Environment& environment, const DriveVariableFault& fault) {
  const std::string name = driveVariableName(fault.letter);
  // Handled before the others because there is no value to quote in the sentence they share.
  if (fault.kind == DriveVariableFault::Kind::kEmpty) {
    return name + " is set but empty, so there is no drive " + driveText(fault.letter) +
           "; set it to the directory that is the BBS's drive " + driveText(fault.letter);
  }
  std::string text = name + "=" + fault.value + " names no directory: ";
  switch (fault.kind) {
    case DriveVariableFault::Kind::kTilde: {
      text +=
          "the ~ was not expanded (a shell expands it only at the start of a word outside "
          "quotes, a service file never); write the whole path";
      const std::optional<std::string> home = environment.get("HOME");
      // Just "~" and "~/..." stand for the user's own home; "~other/x" means someone else's, so
      // HOME would give a wrong example. With HOME=/home/u, the value "~/bbs" becomes /home/u +
      // "/bbs".
      const bool ownHome = fault.value == "~" || fault.value.rfind("~/", 0) == 0;
      if (home && !home->empty() && ownHome) text += ", such as " + *home + fault.value.substr(1);
      return text;
    }
    case DriveVariableFault::Kind::kRelative:
      return text + "it is a relative path, taken from the working directory as " + fault.hostPath +
             ", which does not exist; write the whole path from /";
    case DriveVariableFault::Kind::kNotDirectory:
      return text + fault.hostPath + " is a file";
    default:
      return text + "there is no directory " + firstMissing(fault.hostPath);
  }
}

// A drive variable set one directory too deep: the DOS name repeats the
// last directory of the drive's root (C:\WILDCAT with C: at /srv/bbs/WILDCAT),
// and that repeat does not exist.
std::string doubledDirectoryHint(const DriveMap& drives, const Environment& environment,
                                 const std::string& dosName) {
  // With C: at /srv/bbs/WILDCAT and the name C:\WILDCAT\X.DAT, first and last are both WILDCAT. If
  // /srv/bbs/WILDCAT/WILDCAT does not exist, the hint is to set the variable to /srv/bbs. An empty
  // result means the name gives no sign of this mistake.
  const char letter = driveLetterOf(drives, dosName);
  if (letter == 0) return "";
  const std::optional<std::string> value = environment.get(driveVariableName(letter));
  const std::optional<std::string> root = drives.root(letter);
  // Without a variable there is nothing to correct, and a root of "/" has no last directory that
  // could be repeated.
  if (!value || !root || *root == "/") return "";
  // The name's first directory below the drive's root.
  std::string rest = hasDrive(dosName) ? dosName.substr(2) : dosName;
  const bool fromRoot = !rest.empty() && isSeparator(rest.front());
  // A relative name on the current drive starts in the current directory, so that goes in front to
  // find the first directory below the root. On another drive the name is taken from the root as
  // it stands.
  if (!fromRoot && letter == driveLetterOf(drives, "") && !drives.currentDirectory().empty()) {
    rest = drives.currentDirectory() + "\\" + rest;
  }
  while (!rest.empty() && isSeparator(rest.front())) rest.erase(0, 1);
  std::size_t end = 0;
  while (end < rest.size() && !isSeparator(rest[end])) ++end;
  const std::string first = rest.substr(0, end);
  const std::size_t cut = root->find_last_of('/');
  const std::string last = root->substr(cut + 1);
  // When end reaches the end of rest, the first part is the file itself and not a directory on the
  // way, so it cannot be the repeat.
  if (first.empty() || end == rest.size() || !DriveMap::sameName(first, last)) return "";
  hostfs::FileInfo info;
  // The directory does exist below the root, so the variable is not set too deep and the file is
  // missing for another reason.
  if (hostfs::statPath(*root + "/" + first, info) == 0) return "";
  // A root such as /WILDCAT has its only slash at 0; cutting there would leave an empty parent
  // instead of "/".
  const std::string parent = cut == 0 ? "/" : root->substr(0, cut);
  const std::string name = driveVariableName(letter);
  return std::string(kPrefix) + name + "=" + *value + " already ends in " + last + ", which " +
         driveText(letter) + "\\" + DriveMap::upperCase(first) + " names once more; if " + parent +
         " is the BBS's drive " + driveText(letter) + ", set " + name + "=" + parent + "\n";
}

// The host's reason for a name that was not found. The drive map calls a
// missing directory on the way "not a directory", as DOS's "path not found";
// the host's words for it are those of a missing file, and the directory
// that is missing is named.
std::string notFoundText(const DriveMap& drives, const std::string& dosName, int hostError) {
  // Walks the directories before the last name and stops at the first one that is missing or is no
  // directory. For /srv/bbs/A/F.TXT it checks /srv, /srv/bbs and /srv/bbs/A. An empty path, from a
  // drive that is not mapped, skips the walk and ends with the plain host words.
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
  // The directories on the way are all there, so the host's own words are enough.
  return hostErrorText(hostError);
}

// The host's words for errno, for the file of that name; a name on a drive
// that no variable maps, or maps to no directory, says which variable to set.
std::string reasonText(const DriveFacts& facts, const std::string& dosName, int hostError) {
  // An empty name lies on no drive, so the letter is 0 and the answers about drives are passed
  // over.
  const char letter = dosName.empty() ? 0 : driveLetterOf(facts.drives, dosName);
  const DriveVariableFault* fault = letter != 0 ? driveFaultOf(facts.faults, letter) : nullptr;
  // ENODEV speaks of the drive map only when the drive has no root; on a mapped drive it keeps the
  // host's words.
  if (hostError == ENODEV && letter != 0 && !facts.drives.root(letter)) {
    return fault != nullptr ? driveFaultText(facts.environment, *fault) : unmappedDriveText(letter);
  }
  // Comes before the search for a missing directory: a variable that names no directory already
  // explains a miss on its drive, and it is what the user has to change.
  if (isNotFound(hostError) && fault != nullptr) {
    return driveFaultText(facts.environment, *fault);
  }
  if (isNotFound(hostError) && !dosName.empty()) {
    return notFoundText(facts.drives, dosName, hostError);
  }
  return hostErrorText(hostError);
}

// " C:\NAME (/host/NAME)", or " C:\NAME" when it lies on no mapped drive.
std::string named(const DriveMap& drives, const std::string& dosName, std::string hostPath) {
  // The text brings its own leading blank, so a caller can join it to a verb and an empty name
  // leaves no gap.
  if (dosName.empty()) return "";
  // A host path already known is kept; otherwise it is worked out from the DOS name, and stays
  // empty for a drive that is not mapped.
  if (hostPath.empty()) hostPath = hostPathOf(drives, dosName);
  std::string text = " " + dosName;
  if (!hostPath.empty()) text += " (" + hostPath + ")";
  return text;
}

// The current directory as DOS and the host name it.
std::string currentDirectoryText(const DriveMap& drives) {
  // The current directory comes without a leading backslash, so ":\" is put in front: drive 3 and
  // WILDCAT give C:\WILDCAT, with the host's directory after it.
  std::string dos(1, static_cast<char>('A' + drives.currentDrive() - 1));
  dos += ":\\" + drives.currentDirectory();
  return dos + " (" + drives.workingDirectory() + ")";
}

// Gives the sentence without prefix or line end, which the callers add. What the remark's fields
// hold depends on the fault: text can be a value, a key or a file name, and hint can be a
// suggested key, a word that is needed or a shortened name. A fault added to the enumeration needs
// its own case, or the remark comes out empty.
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
      // The hint is a key close to the one written; without one, the whole list of keys is given
      // instead.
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
      // The hint is a code word here, not text for the user. "equals" and "both" change the
      // wording, and another value leaves the rule about column 1.
      std::string where = "at column 1";
      if (remark.hint == "equals") where = "without a blank before its =";
      if (remark.hint == "both") where = "at column 1 and without a blank before its =";
      return "the line is ignored: " + remark.text + " counts only " + where;
    }
    case ConfigurationFault::kFlagWordMissing:
      return "the line sets nothing: only a value that holds " + remark.hint + " sets " +
             remark.text + ", and no line can clear a flag once it is set";
    case ConfigurationFault::kOutfileNotDosName:
      // Two different troubles share this fault: with a hint DOS can shorten the name to it,
      // without one the reason says why the name cannot be reached.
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
  // A line of 0 or less means that the remark belongs to no single line, so neither number nor
  // quote is given.
  if (remark.line <= 0) return "";
  std::string text = " line " + std::to_string(remark.line);
  if (isLineNote(remark.fault) || !remark.written.empty()) {
    // The quote is escaped here with its line ends, because the last pass in diagnosticText lets
    // line ends through. That pass finds no control bytes left in it and does not escape it twice.
    text += " \"" + escapedText(remark.written) + "\"";
  }
  return text;
}

std::string remarkLine(const std::string& file, const ConfigurationRemark& remark) {
  // Used for the list below a failed reading of the configuration. Unlike noteText, the result
  // already carries the prefix, and it gives the line's number without quoting the line.
  std::string where = file;
  if (remark.line > 0) where += " line " + std::to_string(remark.line);
  return std::string(kPrefix) + where + ": " + remarkText(remark) + "\n";
}

std::string filesText(long count) {
  // Just a count of 1 takes the singular: "1 free file", but "0 free files".
  return std::to_string(count) + " free file" + (count == 1 ? "" : "s");
}

}  // namespace

std::string noteText(const RunNote& note, const DriveMap& drives, const std::string& configPath,
                     int capacity) {
  // Gives one line that starts with "note:" and ends with a line end; diagnosticText puts the
  // prefix in front. The same fields serve different kinds, so whoever records a note has to fill
  // them as its case reads them.
  switch (note.kind) {
    case NoteKind::kRipWithoutTemplate:
      return "note: " + note.dosName + " was written without a RIP template: " + note.text +
             " is not in the current directory " + currentDirectoryText(drives) + "\n";
    case NoteKind::kFilesLeftOut:
      return "note: " + std::to_string(note.count) + " free file" + (note.count == 1 ? "" : "s") +
             " past the capacity of " + std::to_string(capacity) + " files were not listed\n";
    case NoteKind::kConfigurationLine:
      // The file by its DOS name and host path, the line by number and as
      // written.
      return "note:" + named(drives, configPath, "") + lineText(note.remark) + ": " +
             remarkText(note.remark) + "\n";
    // Here count holds the size in bytes at the start and text the size found later, already in
    // digits.
    case NoteKind::kDatabaseChanged:
      return "note: the file database" + named(drives, note.dosName, "") +
             " changed size while it was read (from " + std::to_string(note.count) + " to " +
             note.text +
             " bytes): the BBS was writing it, so the listings may miss or hold files; "
             "run talvoren again\n";
    // In this kind text is the value that was refused and dosName the listing it was meant for;
    // the line number is left out when it is not known.
    case NoteKind::kBadNewDays: {
      std::string where = configPath;
      if (note.remark.line > 0) where += " line " + std::to_string(note.remark.line);
      return "note: " + where + ": " + note.text +
             " is not a number of days from 0 to 3650 (such as /NEW=7); " + note.dosName +
             " is written as a full listing\n";
    }
    // The noun's ending and the verb change together: "1 new free file lies ... is", but "3 new
    // free files lie ... are".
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

namespace {

// The file service's failure, when it is what ended the run.
const FileFacts* serviceFailure(const FileServices& files) {
  // Null when no operation or no file name was recorded, so failureText can go on to the next
  // source of a reason.
  const FileFacts& facts = files.lastFailure();
  if (facts.operation == FileOperation::kNone || facts.dosName.empty()) return nullptr;
  return &facts;
}

// A listing refused for want of permission in its directory: each listing
// is made beside the old one and renamed over it, so the directory is named.
std::string listingDirectoryText(const Diagnosis& d, const DriveMap& drives) {
  // Returns an addition that starts with ": " and goes straight after the host's reason, or
  // nothing. It speaks only of the two listing steps, of EACCES or EPERM, and of a failure without
  // a refusal text.
  const bool listing = d.step == RunStep::kWritingListing || d.step == RunStep::kPlacingListing;
  if (!listing || (d.hostError != EACCES && d.hostError != EPERM) || !d.refusal.empty()) return "";
  const std::string path = d.hostPath.empty() ? hostPathOf(drives, d.dosName) : d.hostPath;
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
  // A result of 0 means that files can be made there, so the directory is not what stood in the
  // way and naming it would mislead.
  if (hostfs::canCreateIn(directory) == 0) return "";
  std::string text = ": talvoren may not make files in the directory";
  const std::size_t cut = d.dosName.find_last_of("\\/");
  // For C:\FREE.TXT the last separator is at 2 and would leave just "C:", so only the host
  // directory is named. For C:\LISTINGS\FREE.TXT it is at 11 and gives C:\LISTINGS.
  if (cut != std::string::npos && cut > 2) text += " " + d.dosName.substr(0, cut);
  return text + " (" + directory +
         "), where each new listing is written before it replaces the old one";
}
}  // namespace

// Builds the main line first, then the hints. There are four shapes: a refused configuration name,
// a name searched along PATH, a configuration with remarks, and the rest, where a chain of
// conditions finds the reason. The refused name returns at once, without hints or notes on drives;
// the other three set notFound and failedName as far as they apply.
std::string failureText(const Run& run) {
  const Diagnosis& d = run.diagnosis;
  const DriveMap& drives = run.drives;
  const DriveFacts facts{drives, run.host.environment, d.driveFaults};
  std::string text;
  bool notFound = false;
  // The file whose name was not found, for the hint of a drive set too deep.
  std::string failedName;

  if (d.step == RunStep::kConfigurationName) {
    return std::string(kPrefix) + "the configuration file name " + d.dosName +
           " is refused: its extension marks a program or data file (.EXE .COM .OVR .OBJ .OVL "
           ".BAT .SYS .DAT); name the configuration file with /CFG=\n";
  }

  // A name without drive or separator is looked for in the current directory and along PATH, so no
  // single host path can be shown for it. One that has either goes through the chain further down.
  const bool searched =
      (d.step == RunStep::kFindingConfiguration || d.step == RunStep::kFindingMakewild) &&
      d.dosName.find_first_of("\\/:") == std::string::npos;
  if (searched) {
    text = std::string(kPrefix) + stepText(d.step) + " " + d.dosName +
           ": it is neither in the current directory " + currentDirectoryText(drives) +
           " nor in a directory on PATH\n";
    // failedName stays empty here, so the hint about a drive set too deep is passed over while the
    // one about missing variables can still follow.
    notFound = true;
  } else if (!d.configuration.empty() && d.step == RunStep::kReadingConfiguration) {
    text = std::string(kPrefix) + stepText(d.step) + named(drives, d.dosName, d.hostPath) +
           ": the file cannot be used\n";
    // The first line says that the file cannot be used; each remark then gets a line of its own
    // under the same DOS name.
    for (const ConfigurationRemark& remark : d.configuration) text += remarkLine(d.dosName, remark);
  } else {
    std::string subject = stepText(d.step) + named(drives, d.dosName, d.hostPath);
    std::string reason;
    const FileFacts* service =
        run.ecode != 0 || d.hostError == 0 ? serviceFailure(run.files) : nullptr;
    const bool finding =
        d.step == RunStep::kFindingConfiguration || d.step == RunStep::kFindingMakewild;
    // The order matters, as several sources can be filled at once. A refusal text comes first,
    // then the host's error for the step's own file, a file that was looked for, the file service,
    // the ECode, the run error number and the context text. The first that applies is the one
    // told.
    if (!d.refusal.empty()) {
      reason = d.refusal;
    } else if (d.hostError != 0) {
      reason = reasonText(facts, d.dosName, d.hostError) + listingDirectoryText(d, drives);
      notFound = isNotFound(d.hostError);
      failedName = d.dosName;
    } else if (finding && run.ecode == 0) {
      // A search that ended without a host error or an ECode did not find the file, so it is told
      // as ENOENT.
      reason = reasonText(facts, d.dosName, ENOENT);
      notFound = true;
      failedName = d.dosName;
    } else if (service != nullptr && (run.ecode != 0 || run.errorNumber == 0)) {
      // The service's own file, and the step it served when that is another.
      std::string serviceSubject =
          operationText(service->operation) + named(drives, service->dosName, service->hostPath);
      // When the service failed on another file than the step's, both are named: "opening C:\B.DAT
      // while reading the file database C:\A.DAT". For the same file the step is left out.
      if (!d.dosName.empty() && !DriveMap::sameName(service->dosName, d.dosName)) {
        serviceSubject += " while " + subject;
      }
      subject = std::move(serviceSubject);
      if (service->hostError != 0) {
        reason = reasonText(facts, service->dosName, service->hostError);
        notFound = isNotFound(service->hostError);
        failedName = service->dosName;
      } else if (run.ecode != 0) {
        // Only the ECode is known here, so failedName is not set and the hint about a drive set
        // too deep does not follow.
        reason = ecodeText(run.ecode);
        notFound = run.ecode == kECodeFileNotFound || run.ecode == kECodePathNotFound;
      } else {
        // The service looked and did not find it (FILEAREA.DAT's search).
        reason = reasonText(facts, service->dosName, ENOENT);
        notFound = true;
        failedName = service->dosName;
      }
    } else if (run.ecode != 0) {
      reason = ecodeText(run.ecode);
    } else if (run.errorNumber != 0) {
      reason = runErrorText(run.errorNumber);
      // Run errors 53 and 76 are the two that mean a missing file or path, so just these open the
      // way for the drive hints.
      notFound = run.errorNumber == kFileNotFound || run.errorNumber == kPathNotFound;
      failedName = d.dosName;
    } else if (!run.state.errorContext.empty()) {
      reason = run.state.errorContext;
    } else {
      reason = "the run did not complete";
    }
    text = std::string(kPrefix) + subject + ": " + reason + "\n";
  }

  // Without a variable, C: stands for the host's root, a likely cause of a miss, so the mapping in
  // use is spelled out.
  if (notFound && noDriveVariables(run.host.environment)) {
    const std::optional<std::string> root = drives.root('C');
    text += std::string(kPrefix) + "no TALVOREN_DRIVE_ variable is set, so C:\\ is the host's " +
            "root directory " + root.value_or("/") +
            " (C:\\WILDCAT is /WILDCAT); set TALVOREN_DRIVE_C to the directory that is the "
            "BBS's drive C:\n";
  }
  if (notFound && !failedName.empty())
    text += doubledDirectoryHint(drives, run.host.environment, failedName);
  // A drive variable that names no directory and was not the reason.
  for (const DriveVariableFault& fault : d.driveFaults) {
    // A fault that was the reason already has its variable's name in the text, so it is not told a
    // second time as a note.
    if (text.find(driveVariableName(fault.letter)) != std::string::npos) continue;
    text += std::string(kPrefix) + "note: " + driveFaultText(run.host.environment, fault) + "\n";
  }
  return text;
}

std::string runErrorReason(const DriveMap& drives, const std::string& dosName, int runError,
                           int hostError, const std::string& refusal) {
  // Takes the most exact source first, as failureText does: the refusal, then the host's error,
  // then the run error number. Faults of drive variables are not looked at here, and without a DOS
  // name the host's words stand alone.
  if (!refusal.empty()) return refusal;
  if (hostError != 0) {
    return isNotFound(hostError) && !dosName.empty() ? notFoundText(drives, dosName, hostError)
                                                     : hostErrorText(hostError);
  }
  return runErrorText(runError);
}

bool isLineNote(ConfigurationFault fault) {
  // For these faults lineText quotes the line even when it is empty; for others it does so only
  // when there is text to quote.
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

namespace {

// Each control byte (below 32, and 127) as \xHH; line ends kept or not.
std::string escaped(std::string_view text, bool keepLineEnds) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    // A plain char may be signed; then the bytes of a UTF-8 letter would be negative, fall below
    // 32 and be escaped. As unsigned they pass through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 && !(keepLineEnds && c == '\n')) || byte == 127) {
      result += "\\x";
      // The high half of the byte comes first, then the low half: 0x1B gives 1 and 11, written as
      // \x1B.
      result += kHex[byte >> 4];
      result += kHex[byte & 15];
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace

std::string escapedText(std::string_view text, std::size_t limit) {
  // The limit counts bytes before escaping, and each control byte grows to four characters, so the
  // result can be longer than the limit. With a limit of 2, an ESC followed by "[2J" gives \x1B[
  // and then the three dots.
  std::string result = escaped(text.substr(0, std::min(text.size(), limit)), false);
  if (limit < text.size()) result += "...";
  return result;
}

void Diagnosis::begin(RunStep newStep, std::string name) {
  // The old host path must go, or named() would show it beside the new DOS name; left empty, it is
  // worked out again from that name. Errors and notes recorded so far are not touched.
  step = newStep;
  dosName = std::move(name);
  hostPath.clear();
}

std::string hostPathOf(const DriveMap& drives, const std::string& dosName) {
  // A name that resolves whole needs no more work. Otherwise the path is pieced together so that a
  // message can show where the file would lie. The result is empty only for an invalid drive.
  const DriveMap::Resolution whole = drives.resolve(dosName);
  if (whole.ok()) return whole.hostPath;
  if (whole.dosError == kDosInvalidDrive) return "";
  // The longest leading part that resolves, then the rest as written.
  std::size_t cut = dosName.size();
  while (cut > 0) {
    --cut;
    while (cut > 0 && !isSeparator(dosName[cut])) --cut;
    // A separator at index 0 is not tried as a head of its own; such a name is built from the
    // drive's root below.
    if (cut == 0) break;
    const std::string head = dosName.substr(0, cut + 1);
    const DriveMap::Resolution part = drives.resolve(head);
    if (!part.ok()) continue;
    std::string path = part.hostPath;
    std::string rest = dosName.substr(cut + 1);
    for (char& c : rest) {
      if (c == '\\') c = '/';
    }
    // A drive at "/" already ends in a slash, and a second one would give //NODIR.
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
  // A name without a leading separator on the current drive starts in the working directory; the
  // others start at their drive's root. A drive without a root leaves the base empty, which the
  // slash added below turns into "/".
  std::string base =
      !fromRoot && letter == current ? drives.workingDirectory() : drives.root(letter).value_or("");
  while (!rest.empty() && isSeparator(rest.front())) rest.erase(0, 1);
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  if (base.empty() || base.back() != '/') base += '/';
  return base + rest;
}

std::string workingDirectoryText(const Environment& environment, const std::string& directory) {
  std::string text =
      std::string(kPrefix) + "the working directory " + directory + " is on no mapped drive.\n";
  // There is no run to take the faults from here, so the variables are checked again from the
  // environment alone.
  for (const DriveVariableFault& fault : checkDriveVariables(environment)) {
    text += std::string(kPrefix) + driveFaultText(environment, fault) + "\n";
  }
  return text +
         "Set TALVOREN_DRIVE_C (or TALVOREN_DRIVE_A .. TALVOREN_DRIVE_Z) to a directory that "
         "contains it.\n";
}

bool noDriveVariables(const Environment& environment) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    // One variable is enough, even if it names no directory: the advice for a host without any
    // would then be wrong.
    if (environment.get(std::string("TALVOREN_DRIVE_") + letter)) return false;
  }
  return true;
}

// Line ends stay because the text is already made of whole lines; a tab is escaped and becomes
// \x09.
std::string escapedControlBytes(std::string_view text) { return escaped(text, true); }

std::string diagnosticText(const Run& run, int exitStatus) {
  if (exitStatus == kExitCompleted) {
    // After a completed run the text may be empty, which means that there is nothing to tell.
    std::string text;
    for (const RunNote& note : run.diagnosis.notes)
      text += std::string(kPrefix) +
              noteText(note, run.drives, run.settings.configPath, run.state.capacity);
    for (const DriveVariableFault& fault : run.diagnosis.driveFaults) {
      // The run completed, so the fault did no harm this time, and the added words say so.
      text += std::string(kPrefix) + "note: " + driveFaultText(run.host.environment, fault) +
              "; no file of this run is on that drive\n";
    }
    // Names and values from the configuration and the environment are part of the text, so the
    // whole is escaped last, after the lines are joined.
    return escapedControlBytes(text);
  }
  // Ctrl-C ends the run at once, with nothing to say, except while a report
  // counts down: then the report's reason is said as after a key.
  if (exitStatus == kExitInterrupted && !run.diagnosis.interruptedInReport) return "";
  // The lines the configuration set aside still say why a listing is
  // missing or a setting did not take; the other notes speak of listings
  // that a failed run did not write.
  std::string text = failureText(run);
  for (const RunNote& note : run.diagnosis.notes) {
    // These notes follow the failure's own lines, in the order in which they were recorded.
    if (note.kind == NoteKind::kConfigurationLine)
      text += std::string(kPrefix) +
              noteText(note, run.drives, run.settings.configPath, run.state.capacity);
  }
  return escapedControlBytes(text);
}

}  // namespace talvoren

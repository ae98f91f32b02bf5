// The lines on standard error that say, in a sysop's words, why a run ended
// as it did: what was being done, the DOS name, the host path it maps to and
// the host's reason. The reports and the services only hand over facts; the
// words are made here, once the run is over.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drive_variables.h"

namespace talvoren {

struct Run;
class DriveMap;
class Environment;

// What the run was doing with which file; set as the run goes.
enum class RunStep {
  kNone,
  kConfigurationName,  // the /CFG= name was judged
  kFindingConfiguration,
  kReadingConfiguration,
  kFindingMakewild,
  kReadingMakewild,
  kReadingDatabase,
  kReadingAreaNames,
  kReadingRipTemplate,
  kWritingListing,
  kPlacingListing,
};

// What a file service was doing when it failed.
enum class FileOperation { kNone, kOpening, kReading, kClosing, kSizing, kFinding, kSearching };

// A file service call that failed on a file, as the host saw it.
struct FileFacts {
  FileOperation operation = FileOperation::kNone;
  std::string dosName;
  std::string hostPath;  // empty when the name did not resolve
  int hostError = 0;     // errno; 0 when the refusal was the service's own
};

// A configuration line that was set aside or made the file unusable.
enum class ConfigurationFault {
  kOutfileWithoutDrive,  // an OUTFILE= value that does not begin with X:\ .
  kEleventhOutfile,      // an OUTFILE= line after ten accepted ones
  kInvalidExcludeList,
  kNoAcceptedOutfile,
  kLineTooLong,  // a setting longer than a configuration line may be
  // Lines that set nothing but look as if they should; worth a note only.
  kUnknownKey,         // text: the word before "="; hint: the nearest key, or empty
  kKeyOutOfPlace,      // text: the key; hint: "column", "equals" or "both"
  kFlagWordMissing,    // text: the key; hint: the word that sets it
  kOutfileNotDosName,  // text: the listing's name; hint: the short form DOS
                       // would open, or empty when DOS cannot reach it at all
                       // (then `reason` says why)
};

struct ConfigurationRemark {
  int line = 0;  // 1 for the first line; 0 for the file as a whole
  ConfigurationFault fault = ConfigurationFault::kNoAcceptedOutfile;
  std::string text;     // the value concerned (the bad EXCLUDE= item)
  std::string written;  // the line as written
  std::string hint;
  std::string reason;
};

// Whether a remark only notes a line (the run goes on as without it), as
// against one that makes the file unusable or explains why it is.
bool isLineNote(ConfigurationFault fault);

// The text with each control byte (below 32, and 127) written as \xHH, and
// cut after `limit` bytes with "..." so that a huge line stays readable.
std::string escapedText(std::string_view text, std::size_t limit = 200);

// What a completed run tells the sysop beside the screen.
enum class NoteKind {
  kRipWithoutTemplate,  // dosName: the listing; text: the template's name
  kFilesLeftOut,        // count: files past the capacity, not listed
  kConfigurationLine,   // a configuration remark that did not stop the run
  kDatabaseChanged,     // dosName: the database; count: its size at first, text: at the end
  // dosName: the listing; text: its /NEW option as written; remark.line: its
  // configuration line.
  kBadNewDays,
  kNewFilesPastCapacity,  // dosName: the listing; count: its new files past the capacity
  kTotalsPastCapacity,    // dosName: the listing; count: its files past the capacity
};

struct RunNote {
  NoteKind kind = NoteKind::kRipWithoutTemplate;
  std::string dosName;
  std::string text;
  long count = 0;
  ConfigurationRemark remark;
};

// The facts of one run, kept in the run.
struct Diagnosis {
  RunStep step = RunStep::kNone;
  std::string dosName;   // the file of the step
  std::string hostPath;  // where the step knows it (a listing's target)
  int hostError = 0;     // errno behind the run error that ended the run
  std::string refusal;   // why talvoren itself refused a listing's target
  std::vector<ConfigurationRemark> configuration;
  std::vector<RunNote> notes;
  // The drive variables that name no directory, as the run found them at its
  // start.
  std::vector<DriveVariableFault> driveFaults;
  // Ctrl-C (or SIGTERM, SIGHUP) ended a report's countdown: the report's
  // reason is still said.
  bool interruptedInReport = false;

  void begin(RunStep newStep, std::string name);
};

// The lines for standard error after a run that ended with `exitStatus`:
// notes after the completion message, the failure and its hint after every
// other ending, followed by the notes on configuration lines. Empty when
// there is nothing to say.
std::string diagnosticText(const Run& run, int exitStatus);
// The failure alone, each line beginning with "talvoren: ".
std::string failureText(const Run& run);
// Why run error `runError` ended the run on the file `dosName`, in the words
// of the lines above: talvoren's own refusal, the host's reason for
// `hostError`, or the run error in words.
std::string runErrorReason(const DriveMap& drives, const std::string& dosName, int runError,
                           int hostError, const std::string& refusal);
// One note, without the "talvoren: " in front: names on `drives`, the
// configuration file `configPath`, the store's `capacity`.
std::string noteText(const RunNote& note, const DriveMap& drives, const std::string& configPath,
                     int capacity);

// The host path a DOS name stands for: where it resolves, else the part that
// resolves followed by the rest as written. Empty on an unmapped drive.
std::string hostPathOf(const DriveMap& drives, const std::string& dosName);

// The text with every byte below 32 or 127 but the line end written as
// "\x1B", so that no name or line from a file can drive the sysop's terminal.
std::string escapedControlBytes(std::string_view text);

// The lines for a working directory that lies on no mapped drive.
std::string workingDirectoryText(const Environment& environment, const std::string& directory);

// True when no TALVOREN_DRIVE_ variable is set (C: is then the host's root).
bool noDriveVariables(const Environment& environment);

}  // namespace talvoren

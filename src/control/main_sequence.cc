#include "control/main_sequence.h"

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "control/capacity.h"
#include "control/configuration.h"
#include "listing/entry_store.h"
#include "listing/free_file_entry.h"
#include "listing/line_buffer.h"
#include "listing/output_files.h"
#include "services/diagnostics.h"
#include "services/errors.h"
#include "services/reports.h"
#include "services/run.h"
#include "wildcat/area_names.h"
#include "wildcat/file_database.h"
#include "wildcat/known_area_names.h"
#include "wildcat/makewild.h"
#include "wildcat/selection.h"

namespace talvoren {
namespace {

constexpr const char* kTitleLine = " TALVOREN version " TALVOREN_VERSION " for Wildcat! 4.x ";
constexpr const char* kCreditLine1 = "Free-file listings for the sysop's callers";
constexpr const char* kCreditLine2 = "Made from the BBS's own file database, unattended";

// Colour f on 0, then MessageLine centred on `row`.
void showCentred(Console& console, int row, std::string text, int foreground) {
  console.SetTextColour(foreground, 0);
  console.moveTo(row, 1);
  console.MessageLine = std::move(text);
  console.ShowCentred();
}

// Closes a BBS file still open at the end of the run.
void closeBbsFile(Run& run, std::int16_t& handle) {
  // Handle 0 counts as not open, so a second call after a close does nothing.
  if (handle == 0) return;
  run.files.closeHandle(handle);
  endOnECode(run);
  handle = 0;
}

// The exit status of a run that completes; every other end is EndRun's.
int mainSequence(Run& run, EntryStore& store, LineBuffer& lines, const std::string& commandLine) {
  RunState& state = run.state;
  Console& console = run.console;

  state.ripTemplateName = "TALVOREN.RIP";
  capacityCheck(run, store);

  state.entryIndex = 1;
  console.DetectVideo();
  console.titleLines[0] = kTitleLine;
  console.titleLines[1] = kCreditLine1;
  console.titleLines[2] = kCreditLine2;
  console.DrawTitleScreen();
  console.SetTextColour(7, 0);
  showCentred(console, 22,
              "System memory allows processing up to" + formatNumber(state.capacity) + " files.",
              7);
  showCentred(console, 23, "Remove memory resident software if more files are needed.", 7);

  locateConfiguration(run, commandLine);

  run.trap = TrapState::kConfiguration;
  showCentred(console, 7, "Reading Configuration File", 15);
  readConfiguration(run);
  state.keepEntryFacts = listingsNeedEntryFacts(run.settings);
  if (run.files.DosVersion() >= FileServices::kSharingFromDosVersion) {
    state.shareMode = FileServices::kDenyNoneSharing;
  }

  run.trap = TrapState::kData;
  run.diagnosis.begin(RunStep::kFindingMakewild, "MAKEWILD.DAT");
  loadBbsConfig(run);
  const std::string areaFileName = run.bbs.homePath + "FILEAREA.DAT";
  std::optional<AreaNameFile> areaNames;
  if (run.settings.byArea) {
    run.diagnosis.begin(RunStep::kReadingAreaNames, areaFileName);
    areaNames = openAreaNames(run);
  }
  run.diagnosis.begin(RunStep::kReadingDatabase, run.bbs.fileDbPath + run.settings.databaseName);
  FileDatabase database = openFileDatabase(run);

  showCentred(console, 7, "Reading Configuration File", 11);
  const std::string readingLine = "Reading File Data from " + run.settings.databaseName;
  showCentred(console, 8, readingLine, 15);

  state.recordNumber = 0;
  state.entryIndex = 1;
  state.errorContext = "ERROR -- first pass: " + run.settings.databaseName;
  // The listings' order: its keys are read as the entries go into the store.
  const FreeFileEntry::SortKey key = FreeFileEntry::sortKey(run.settings.byArea);
  store.gatherKeys(key.start, key.length);
  selectFreeFiles(run, database, store);
  if (scanStoppedAtCapacity(state)) countNotListed(run, database);
  // The BBS may be writing its database meanwhile: a scan of a file that
  // changed size may have missed files, and the sysop hears of it.
  const std::int64_t sizeNow = run.files.currentSize(run.databaseHandle);
  if (database.sizeAtOpen >= 0 && sizeNow >= 0 && sizeNow != database.sizeAtOpen) {
    run.diagnosis.notes.push_back(RunNote{NoteKind::kDatabaseChanged,
                                          run.bbs.fileDbPath + run.settings.databaseName,
                                          std::to_string(sizeNow),
                                          static_cast<long>(database.sizeAtOpen),
                                          {}});
  }

  showCentred(console, 8, readingLine, 11);
  console.DrawSeparator(10);
  state.errorContext = "Error writing output file - check TALVOREN.CFG";

  KnownAreaNames knownAreaNames;
  AreaNameLookup areaName = [&run, &areaNames, &areaFileName, &knownAreaNames](int area) {
    if (!areaNames) return std::string();
    // A failure here is FILEAREA.DAT's, not the listing's.
    Diagnosis& diagnosis = run.diagnosis;
    const RunStep step = diagnosis.step;
    std::string listing = std::move(diagnosis.dosName);
    diagnosis.begin(RunStep::kReadingAreaNames, areaFileName);
    std::string name = knownAreaNames.nameOf(run, *areaNames, area);
    diagnosis.begin(step, std::move(listing));
    return name;
  };
  writeOutputFiles(run, store, lines, areaName);

  console.ClearRows(22, 24);
  const bool several = run.settings.outputFiles.size() > 1;
  showCentred(console, 23, std::string("Output file") + (several ? "s are" : " is") + " complete.",
              15);
  showNotListed(console, run.state);
  if (run.state.notListedCount > 0) {
    run.diagnosis.notes.push_back(
        RunNote{NoteKind::kFilesLeftOut, "", "", run.state.notListedCount, {}});
    noteListingsPastCapacity(run);
  }

  closeBbsFile(run, run.databaseHandle);
  closeBbsFile(run, run.areaHandle);
  finishRun(run);
  return kExitCompleted;
}

}  // namespace

int runTalvoren(Host& host, const std::string& commandLine) {
  std::string messages;
  return runTalvoren(host, commandLine, messages);
}

int runTalvoren(Host& host, const std::string& commandLine, std::string& messages) {
  messages.clear();
  DriveMap drives = DriveMap::fromEnvironment(host.environment);
  const std::string cwd = host.environment.workingDirectory();
  if (!drives.setWorkingDirectory(cwd)) {
    messages = workingDirectoryText(host.environment, cwd);
    return kExitFailed;
  }

  Run run(host, std::move(drives));
  run.diagnosis.driveFaults = checkDriveVariables(host.environment);
  EntryStore store;
  LineBuffer lines;
  int status = kExitFailed;
  try {
    underTheTraps(run, [&] { status = mainSequence(run, store, lines, commandLine); });
  } catch (const RunEnded& ended) {
    status = ended.exitStatus;
  } catch (const RunError&) {
    // A failure inside a report that the report could not take: the report
    // has already said what it could.
  } catch (const std::exception&) {
    // Memory running out inside a report: the screen as it stands.
  }
  run.console.writeFinalScreen();
  try {
    messages = diagnosticText(run, status);
  } catch (const std::exception&) {
    // Words that cannot be made leave the screen to speak alone.
  }
  return status;
}

}  // namespace talvoren

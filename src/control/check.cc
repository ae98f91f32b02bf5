/*
 * Rehearses a listing run up to its first write and builds a text report of what it found.
 * runCheck sets up a Run whose terminal, keyboard and tone do nothing, then hands it with the
 * entry store to checkSequence. The stages there go through Check::step, which turns an ending of
 * the run into a fault in the report and lets the caller decide whether to go on. Everything is
 * appended to one string that Check holds by reference, so faults stand between the other lines in
 * the order they came up. The number of faults alone decides the result line and the exit status.
 */
#include "control/check.h"

#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "control/capacity.h"
#include "control/configuration.h"
#include "listing/entry_store.h"
#include "listing/free_file_entry.h"
#include "listing/line_buffer.h"
#include "listing/output_files.h"
#include "listing/rip_template.h"
#include "platform/host_files.h"
#include "services/diagnostics.h"
#include "services/errors.h"
#include "services/reports.h"
#include "services/run.h"
#include "wildcat/area_names.h"
#include "wildcat/file_database.h"
#include "wildcat/makewild.h"
#include "wildcat/selection.h"

namespace talvoren {
namespace {

// Taken off the front of the failure lines in reportEnding, since there they stand indented below
// their fault.
constexpr std::string_view kPrefix = "talvoren: ";

// The console of a check: nothing reaches standard output, no tone sounds,
// and no countdown waits for a key that nobody is there to strike. The
// reports still draw into the screen model, where the check reads them.
class SilentTerminal final : public Terminal {
 public:
  bool isTty() const override { return false; }
  int height() const override { return 0; }
  int width() const override { return 0; }
  bool colourWanted() const override { return false; }
  void write(std::string_view) override {}
  void flush() override {}
};

class NoKeyboard final : public Keyboard {
 public:
  std::optional<int> takeKey() override { return std::nullopt; }
  bool ended() const override { return true; }
};

class SilentTone final : public Tone {
 public:
  void sound(int, int) override {}
};

// "C:\NAME (/host/NAME)", or the DOS name alone when it maps to no host path.
std::string named(const DriveMap& drives, const std::string& dosName) {
  const std::string host = hostPathOf(drives, dosName);
  return host.empty() ? dosName : dosName + " (" + host + ")";
}

// Only a count of exactly 1 takes the singular, so 0 gives "0 records".
std::string plural(long count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Strips the space character only. A row of nothing but blanks becomes empty, which reportEnding
// uses to pass over unused screen rows.
std::string trimmed(std::string text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The areas of an EXCLUDE= map as a sysop writes them: 1, 5-7, 30.
std::string areaList(const ExcludedAreaMap& map) {
  std::string text;
  int area = 0;
  // The map of 4096 bytes has bits for areas 0 to 32767. The counter is an int so that it can step
  // to 32768 and end the loop; a 16-bit one would overflow.
  while (area <= 32767) {
    if (!isAreaExcluded(map, area)) {
      ++area;
      continue;
    }
    // Stretches the range as far as the bits are set without a gap. With 5, 6 and 7 excluded, area
    // is 5 and last reaches 7, the text gains "5-7", and the scan goes on at 8. A lone area leaves
    // last equal to area and is written without a dash.
    int last = area;
    while (last + 1 <= 32767 && isAreaExcluded(map, last + 1)) ++last;
    if (!text.empty()) text += ", ";
    text += std::to_string(area);
    if (last > area) text += "-" + std::to_string(last);
    area = last + 1;
  }
  // An EXCLUDE= line with only commas is valid and gives a map with no bit set, so the text can be
  // empty here even though a map exists.
  return text.empty() ? "none" : text;
}

// Runs single stages of the check and keeps the count of faults. It refers to the caller's Run and
// report string, so both must outlive it.
class Check {
 public:
  Check(Run& run, std::string& out) : run_(run), out_(out) {}

  int faults() const { return faults_; }

  // One step of the run under the trap in force, as the main sequence takes
  // it; false when the run would end in it, which is then reported.
  template <typename Step>
  bool step(Step&& action) {
    try {
      // The action must do its own reporting to the output before it fails: what it has appended
      // by then stays, and the fault follows it.
      underTheTraps(run_, action);
    } catch (const RunEnded&) {
      reportEnding();
      return false;
    } catch (const RunError& error) {
      // A failure inside the report itself.
      fault("run error " + std::to_string(error.number));
      return false;
    }
    return true;
  }

  // A thing that would end a real run, with its lines below it.
  void fault(const std::string& what, const std::vector<std::string>& details = {}) {
    // Callers may use this directly for a refusal that was handed back as a value, without
    // anything being thrown. An empty `what` leaves out the colon as well.
    ++faults_;
    out_ += "  FAULT: a run would end here" + (what.empty() ? "" : ": " + what) + "\n";
    for (const std::string& line : details) out_ += "    " + line + "\n";
  }

 private:
  // What the report of the run showed, and the lines a run would leave on
  // standard error; then the ground is cleared for the next step.
  void reportEnding() {
    // Both numbers are named when both are set: run error 5 with ECode 7 gives "run error 5, ECode
    // 7". With neither set the text stays empty and the screen lines must tell the reason.
    std::string what;
    if (run_.errorNumber != 0) what = "run error " + std::to_string(run_.errorNumber);
    if (run_.ecode != 0) {
      what += (what.empty() ? "" : ", ") + std::string("ECode ") + std::to_string(run_.ecode);
    }
    std::vector<std::string> details;
    Console& console = run_.console;
    // Screen rows count from 1. They have to be read before clearScreen below, as the report drawn
    // by the ended run exists only in the screen model.
    for (int row = 1; row <= console.rowCount(); ++row) {
      const std::string text = trimmed(console.rowText(row));
      if (!text.empty()) details.push_back("the screen: " + text);
    }
    // Built from the run's error fields and diagnosis, so it too must come before these are reset.
    std::istringstream lines(failureText(run_));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(kPrefix, 0) == 0) line.erase(0, kPrefix.size());
      details.push_back(line);
    }
    fault(what, details);

    // Without this reset the next fault would show the old screen rows again and name an error
    // number or ECode that belongs to this one. The notes in the diagnosis are left alone, because
    // runCheck prints them at the end.
    console.clearScreen();
    run_.ecode = 0;
    run_.errorNumber = 0;
    run_.state.errorContext.clear();
    run_.diagnosis.hostError = 0;
    run_.diagnosis.refusal.clear();
    run_.diagnosis.configuration.clear();
    // The stage that failed may have set another trap, such as the one for the configuration;
    // later stages start from the data trap.
    run_.trap = TrapState::kData;
  }

  Run& run_;
  std::string& out_;
  int faults_ = 0;
};

// `lines` holds only the lines that set something, in file order, as the configuration parser
// recorded them.
void reportSettings(const RunSettings& settings, const std::vector<SettingLine>& lines,
                    std::string& out) {
  for (const SettingLine& line : lines) {
    out += "  line " + std::to_string(line.line) + ": " + escapedText(line.written) + "\n";
  }
  // Finds the line responsible for a setting, or 0 when there is none; real line numbers start at
  // 1. GROUP= and EXCLUDE= replace the earlier value each time, so their last line counts. The
  // flags can only be switched on, so the first line that did it counts and later ones change
  // nothing.
  auto lineOf = [&lines](std::string_view key, bool last) {
    int found = 0;
    for (const SettingLine& line : lines) {
      if (line.key != key) continue;
      found = line.line;
      if (!last) break;
    }
    return found;
  };
  auto from = [&lineOf](std::string_view key, bool last) {
    const int line = lineOf(key, last);
    return line == 0 ? std::string(" (no ") + std::string(key) + " line sets it)"
                     : " (line " + std::to_string(line) + ")";
  };
  out += "settings:\n";
  out += "  file database: " + settings.databaseName + from("GROUP=", true) + "\n";
  out += std::string("  files with a download password: ") +
         (settings.includePasswordFiles ? "listed" : "left out") + from("PASSWORD=", false) + "\n";
  out += std::string("  files off line: ") +
         (settings.includeOfflineFiles ? "listed" : "left out") + from("OFFLINE=", false) + "\n";
  out += std::string("  grouped by file area: ") + (settings.byArea ? "yes" : "no") +
         from("BYAREA=", false) + "\n";
  out += std::string("  form: ") + (settings.singleColumn ? "one line" : "two lines") +
         " per file" + from("FORMAT=", false) + "\n";
  out += "  excluded areas: " +
         (settings.excludedAreas.empty() ? std::string("none") : areaList(settings.excludedAreas)) +
         from("EXCLUDE=", true) + "\n";
}

// The records of a file from its size; -1 when its size cannot be had.
std::int64_t fileSize(const DriveMap& drives, const std::string& dosName) {
  // The result is in bytes. recordsText makes the record count from it and takes -1 to mean that
  // the count is not known.
  const DriveMap::Resolution found = drives.resolve(dosName);
  if (!found.ok()) return -1;
  hostfs::FileInfo info;
  if (hostfs::statPath(found.hostPath, info) != 0) return -1;
  return info.size;
}

// "N records of L bytes" from the file's size, its records starting at
// `first`; a partial last record, which the readers pass by, is named.
std::string recordsText(std::int64_t size, std::int64_t first, std::int64_t length) {
  // The length is a divisor below, so zero must be turned away here.
  if (size < 0 || length <= 0) return "records not known";
  if (size <= first) return "no records";
  // With 1050 bytes, records from byte 100 and a length of 300, 950 / 300 gives 3 records and a
  // rest of 50 bytes, which is named as cut short. A file of 150 bytes gives "0 records" and the
  // same rest.
  const std::int64_t records = (size - first) / length;
  std::string text = plural(static_cast<long>(records), "record", "records") + " of " +
                     std::to_string(length) + " bytes";
  if (const std::int64_t rest = (size - first) % length; rest != 0) {
    text += " and " + std::to_string(rest) + " bytes of a record cut short, which is not read";
  }
  return text;
}

// Examines each output file by itself, so a refused one does not hide the next. The template text
// is worked out at the first RIP listing and reused for the others, so a bad template counts as
// one fault however many listings want it.
void checkListings(Run& run, Check& check, std::string& out) {
  bool templateChecked = false;
  std::string templateText;
  const RunSettings& settings = run.settings;
  for (std::size_t index = 0; index < settings.outputFiles.size(); ++index) {
    const ListingPlan plan = examineOutputFile(run, settings.outputFiles[index]);
    out += "listing " + std::to_string(index + 1) + ": " + plan.name;
    // The plan may come back without a host path; the drive map is then asked, and if it has none
    // either, the DOS name stands alone.
    if (!plan.hostPath.empty()) {
      out += " (" + plan.hostPath + ")";
    } else if (const std::string host = hostPathOf(run.drives, plan.name); !host.empty()) {
      out += " (" + host + ")";
    }
    out += "\n";

    std::string kind = plan.displayCodes ? "display file with @ codes" : "text";
    if (plan.rip) {
      if (!templateChecked) {
        templateChecked = true;
        const std::string& name = run.state.ripTemplateName;
        if (run.files.CountMatchingFiles(name) != 1) {
          // A missing template does not end a run. An ECode left by the search is cleared, or a
          // later step could take it for a failure of its own.
          run.ecode = 0;
          templateText = "without a template: " + name +
                         " is not in the current directory, so the listing goes without one";
        } else {
          LineBuffer scratch;
          const std::string where = named(run.drives, name);
          run.trap = TrapState::kData;
          // Names the listing as the work in hand, so that a template failure is reported against
          // the listing that needed it.
          run.diagnosis.begin(RunStep::kWritingListing, plan.name);
          if (check.step([&] { readRipTemplate(run, scratch); })) {
            templateText = "with the template " + where + ", " +
                           plural(scratch.nextSlot() - 1, "line", "lines");
          } else {
            // The step has already appended its fault, and the line with this text is appended
            // after it, hence "above".
            templateText = "with the template " + where + ", which a run cannot use (above)";
          }
        }
      }
      kind = "RIP file " + templateText;
    }
    out += "  " + kind + "; options: " + (plan.options.empty() ? "none" : plan.options) + "\n";
    if (plan.runError == 0) {
      out += std::string("  would ") +
             (plan.replacing ? "replace the existing file" : "be created") + "\n";
      continue;
    }
    const std::string reason =
        runErrorReason(run.drives, plan.name, plan.runError, plan.hostError, plan.refusal);
    // The examination hands a refusal back as a value and does not end the run, so the fault is
    // entered directly. The details imitate the screen message and the failure line of a real run.
    check.fault("run error " + std::to_string(plan.runError),
                {"the screen: ERROR preparing: " + plan.name,
                 "writing the listing " + named(run.drives, plan.name) + ": " + reason});
  }
}

// Follows the order of a real run, since each stage needs what the one before left: the store,
// then the configuration path, then the settings. The first three stages return on failure. The
// data stage does not, because the listings depend only on the settings.
void checkSequence(Run& run, Check& check, EntryStore& store, const std::string& commandLine,
                   std::string& out) {
  RunState& state = run.state;
  state.ripTemplateName = "TALVOREN.RIP";
  run.console.DetectVideo();
  // Sets the capacity and creates the store that the scan fills later. When it succeeds it also
  // leaves run.releaseStore set, which runCheck calls at the end.
  if (!check.step([&] { capacityCheck(run, store); })) return;
  state.entryIndex = 1;

  // The configuration, found and read as a run finds and reads it.
  if (!check.step([&] { locateConfiguration(run, commandLine); })) return;
  out += "configuration file: " + named(run.drives, run.settings.configPath) + "\n";
  std::vector<SettingLine> settingLines;
  // Applies to the reading of the file only; finding it above still runs under the trap the run
  // began with.
  run.trap = TrapState::kConfiguration;
  const bool configured = check.step([&] {
    readConfiguration(run, &settingLines);
    if (run.files.DosVersion() >= FileServices::kSharingFromDosVersion) {
      state.shareMode = FileServices::kDenyNoneSharing;
    }
  });
  // A refused file can leave the settings half filled, so neither they nor the listings would be
  // worth reporting.
  if (!configured) return;
  reportSettings(run.settings, settingLines, out);

  // The BBS's files and the scan, under the data trap.
  run.trap = TrapState::kData;
  // Filled only when the listings are grouped by area; the test before the probe read further down
  // relies on that.
  std::optional<AreaNameFile> areaNames;
  const bool read = check.step([&] {
    // The diagnosis is told the step and file before each piece of work, so that a failure report
    // names the right one. Keep these calls ahead of the work they describe.
    run.diagnosis.begin(RunStep::kFindingMakewild, "MAKEWILD.DAT");
    // Fills run.bbs, whose paths are used to build the names of the files opened below.
    loadBbsConfig(run);
    const BbsConfig& bbs = run.bbs;
    out += "MAKEWILD.DAT: " + named(run.drives, bbs.homePath + "MAKEWILD.DAT") + ": Wildcat! " +
           std::to_string(bbs.layoutVersion) + " layout, 1 record, BBS \"" +
           escapedText(bbs.bbsName) + "\", " + plural(bbs.maxFileAreas, "file area", "file areas") +
           ", " + plural(bbs.maxConferences, "conference", "conferences") + "\n";
    const std::string areaFileName = bbs.homePath + "FILEAREA.DAT";
    if (run.settings.byArea) {
      run.diagnosis.begin(RunStep::kReadingAreaNames, areaFileName);
      areaNames = openAreaNames(run);
      out += "FILEAREA.DAT: " + named(run.drives, areaFileName) + ": " +
             recordsText(fileSize(run.drives, areaFileName), 0, areaNames->recordLength) + "\n";
    } else {
      out += "FILEAREA.DAT: not read, since the listings are not grouped by file area\n";
    }
    const std::string databaseName = bbs.fileDbPath + run.settings.databaseName;
    run.diagnosis.begin(RunStep::kReadingDatabase, databaseName);
    FileDatabase database = openFileDatabase(run);
    // The header takes the place of record 0.
    out += "file database: " + named(run.drives, databaseName) + ": " +
           (database.noRecords ? std::string("no records (shorter than its header)")
                               : recordsText(fileSize(run.drives, databaseName),
                                             database.recordLength, database.recordLength)) +
           "\n";
    // The scan's starting position and the message that a failure in it would show; they must be
    // set before selectFreeFiles.
    state.recordNumber = 0;
    state.entryIndex = 1;
    state.errorContext = "ERROR -- first pass: " + run.settings.databaseName;
    selectFreeFiles(run, database, store);
    // The rest of the database is counted only when the scan stopped because the store was full.
    // Otherwise notListedCount adds nothing to the line.
    if (scanStoppedAtCapacity(state)) countNotListed(run, database);
    out += "free files: " + std::to_string(state.entryCount) + " would be listed";
    if (state.notListedCount > 0) {
      out += "; " + std::to_string(state.notListedCount) + " more past the capacity of " +
             std::to_string(state.capacity) + " files would not be";
    }
    out += "\n";
    // Everything a run does before its first listing: the order, and the
    // area names that a grouped listing reads.
    state.errorContext = "Error writing output file - check TALVOREN.CFG";
    const FreeFileEntry::SortKey key = FreeFileEntry::sortKey(run.settings.byArea);
    // Sorts just the entries stored by the scan, on the key that fits the grouping. A code other
    // than 0 ends the step as it would end a run.
    endOnECode(run, store.sortByKey(state.entryCount, key.start, key.length));
    // Reads one area name as a trial and drops it; only a failure to read matters. With no
    // entries, or without grouping, the trial is left out.
    if (areaNames && state.entryCount > 0) {
      run.diagnosis.begin(RunStep::kReadingAreaNames, areaFileName);
      (void)readAreaName(run, *areaNames, 1);
    }
  });
  (void)read;

  // The listings, each on its own: every one that a run would refuse is
  // named, not only the first.
  checkListings(run, check, out);
}

}  // namespace

int runCheck(Host& host, const std::string& commandLine, std::string& report) {
  report.clear();
  DriveMap drives = DriveMap::fromEnvironment(host.environment);
  const std::string cwd = host.environment.workingDirectory();
  // Checked before a Run exists, so this refusal writes its own complete report and returns
  // without going through Check.
  if (!drives.setWorkingDirectory(cwd)) {
    report = "talvoren --check: the working directory " + cwd +
             " is on no mapped drive.\n"
             "Set TALVOREN_DRIVE_C (or TALVOREN_DRIVE_A .. TALVOREN_DRIVE_Z) to a directory that "
             "contains it.\n"
             "result: a run would fail; exit status 1\n";
    return kExitFailed;
  }

  SilentTerminal terminal;
  NoKeyboard keyboard;
  SilentTone tone;
  // The clock and environment are the real ones, so files are found as in a real run. The silent
  // devices are declared before the Run so that they are destroyed after it.
  Host quiet{terminal, keyboard, host.clock, tone, host.environment};
  // The drive map is moved into the run; from here on use run.drives.
  Run run(quiet, std::move(drives));
  EntryStore store;
  std::string out = "talvoren --check: what a run would read and write; nothing is written\n";
  Check check(run, out);
  try {
    checkSequence(run, check, store, commandLine, out);
  } catch (const std::exception&) {
    // What the report has gathered so far is kept, and the clean-up below still takes place.
    check.fault("the check itself could not go on (out of memory)");
  }
  run.files.closeAll();
  if (run.releaseStore) {
    // The function is taken out of the run before it is called, so the run no longer holds a
    // release for a store that is gone. It is empty when the capacity check failed before the
    // store was made.
    std::function<void()> release = std::move(run.releaseStore);
    run.releaseStore = nullptr;
    release();
  }

  std::string notes;
  for (const RunNote& note : run.diagnosis.notes) {
    // Notes of other kinds are left out; those kept are the remarks on configuration lines.
    if (note.kind != NoteKind::kConfigurationLine) continue;
    std::string text = noteText(note, run.drives, run.settings.configPath, run.state.capacity);
    // Drops the six characters of "note: ", as the heading already says so. No line end is added,
    // so the text has to bring its own.
    if (text.rfind("note: ", 0) == 0) text.erase(0, 6);
    notes += "  " + text;
  }
  out += notes.empty() ? "notes: none\n" : "notes:\n" + notes;
  if (check.faults() == 0) {
    out += "result: a run would complete; exit status 0\n";
  } else {
    out += "result: a run would fail (" + plural(check.faults(), "fault", "faults") +
           " above); exit status 1\n";
  }
  // The last use of the string: Check still refers to it, so no fault may be entered after this
  // move. Reading the count remains fine.
  report = std::move(out);
  return check.faults() == 0 ? kExitCompleted : kExitFailed;
}

}  // namespace talvoren

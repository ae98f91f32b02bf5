#include "listing/output_files.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "listing/display_codes.h"
#include "listing/free_file_entry.h"
#include "listing/listing_writer.h"
#include "listing/rip_template.h"
#include "platform/dos_names.h"
#include "platform/drives.h"
#include "platform/host.h"
#include "platform/interrupt.h"
#include "services/errors.h"
#include "services/listing_file.h"
#include "services/reports.h"

namespace talvoren {
namespace {

constexpr int kProgressRow = 10;

// Why a listing is refused, for the lines on standard error.
constexpr const char* kProgramNameRefused =
    "a listing is never named like a program, a batch file or a data file"
    " (.EXE .COM .OVR .OBJ .OVL .BAT .SYS .DAT)";
constexpr const char* kBbsFileRefused =
    "the listing would replace one of the BBS's own files or the configuration file";
constexpr const char* kDeviceNameRefused =
    "under DOS the name is a device (NUL, CON, PRN, AUX, CLOCK$, COM1-COM9, LPT1-LPT9), whatever "
    "its extension, so the BBS could never send it";
constexpr const char* kControlByteRefused = "the name holds a control byte, which DOS never takes";
constexpr int kProgressColumn = 24;

// How long a run waits for another one that writes into a listing directory
// of this run, unless TALVOREN_LOCK_WAIT gives other seconds.
constexpr int kLockWaitSeconds = 60;
constexpr int kLockWaitLongest = 24 * 60 * 60;

int lockWaitMilliseconds(const Environment& environment) {
  const std::optional<std::string> value = environment.get("TALVOREN_LOCK_WAIT");
  if (!value || value->empty() || value->size() > 5) return kLockWaitSeconds * 1000;
  int seconds = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return kLockWaitSeconds * 1000;
    seconds = seconds * 10 + (c - '0');
  }
  return std::min(seconds, kLockWaitLongest) * 1000;
}

// The name of a listing as DOS reads it, or the run error for one that DOS
// cannot have: a device, or a control byte.
std::string listingFileName(std::string_view written) {
  std::string name = dos::withoutTrailingDotsAndBlanks(written);
  if (dos::hasControlByte(name)) throw RunError{kBadFileName, 0, kControlByteRefused};
  if (dos::namesDevice(name)) throw RunError{kBadFileName, 0, kDeviceNameRefused};
  return name;
}

// The DOS name of each listing of the run.
std::vector<std::string> listingNames(const RunSettings& settings) {
  std::vector<std::string> names;
  for (const std::string& spec : settings.outputFiles) {
    names.push_back(dos::withoutTrailingDotsAndBlanks(spec.substr(0, spec.find(' '))));
  }
  return names;
}

// Waits while another run writes into a directory of this run's listings;
// one that stays held ends the run.
void lockListingDirectories(Run& run, ListingLocks& locks) {
  const int wait = lockWaitMilliseconds(run.host.environment);
  const int row = kProgressRow + 1;
  bool waited = false;
  const std::vector<std::string> names = listingNames(run.settings);
  const std::string held = locks.lock(run.drives, names, wait, [&run, &waited](const std::string&) {
    waited = true;
    run.console.moveTo(row, kProgressColumn);
    run.console.SetTextColour(15, 0);
    run.console.printLine("Waiting for another run to finish");
  });
  if (waited) {
    run.console.SetTextColour(7, 0);
    run.console.ClearRows(row, row);
  }
  if (held.empty()) return;
  run.state.errorContext = "ERROR preparing: " + names.front();
  run.diagnosis.begin(RunStep::kWritingListing, names.front());
  run.diagnosis.hostPath = held;
  run.diagnosis.refusal = "another talvoren run has been writing listings in the directory " +
                          held + " for " + std::to_string(wait / 1000) +
                          " seconds; this run waited for it and gave up";
  throw RunError{kPermissionDenied};
}

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Keeps run.openListing pointing at the listing being written, so that a
// report closing the text files abandons it, and clears it on every way out
// of the scope, before the listing itself goes.
class OpenListing {
 public:
  OpenListing(Run& run, ListingFile& file) : run_(run) { run_.openListing = &file; }
  ~OpenListing() { run_.openListing = nullptr; }
  OpenListing(const OpenListing&) = delete;
  OpenListing& operator=(const OpenListing&) = delete;

 private:
  Run& run_;
};

// The host paths of the files in use by the run that exist: an OUTFILE=
// slip must not cost the BBS its file database or talvoren its
// configuration or RIP template. (Every other database, being a .DAT file, is
// kept by its name.)
std::vector<std::string> filesInUse(const Run& run) {
  const std::string names[] = {
      run.bbs.homePath + "MAKEWILD.DAT", run.bbs.fileDbPath + run.settings.databaseName,
      run.bbs.homePath + "FILEAREA.DAT", run.settings.configPath, run.state.ripTemplateName};
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    DriveMap::Resolution found = run.drives.resolve(name);
    if (found.ok()) paths.push_back(std::move(found.hostPath));
  }
  return paths;
}

bool replacesAny(const ListingFile& file, const std::vector<std::string>& hostPaths) {
  for (const std::string& path : hostPaths) {
    if (file.replaces(path)) return true;
  }
  return false;
}

// A listing written and waiting for the set to be complete.
struct FinishedListing {
  std::string name;
  std::unique_ptr<ListingFile> file;
  int row = 0;                // its progress line
  std::size_t notesKept = 0;  // the run's notes when it was written
};

// The lines a listing shows while it is being written.
void showWriting(Console& console, int row, const std::string& name) {
  console.moveTo(row, kProgressColumn);
  console.SetTextColour(15, 0);
  console.printLine("Writing: " + name);
}

// Syncs the finished listings in their order. The disk has been writing
// each since it was finished; a listing that cannot be made durable fails
// as it would have at its finish: its report, its progress line, and the
// lines of the later listings as they were before them.
void makeDurableInOrder(Run& run, std::vector<FinishedListing>& finished, int lastRow) {
  for (FinishedListing& listing : finished) {
    try {
      listing.file->makeDurable();
    } catch (const RunError&) {
      Diagnosis& diagnosis = run.diagnosis;
      run.state.errorContext = "ERROR preparing: " + listing.name;
      diagnosis.begin(RunStep::kWritingListing, listing.name);
      diagnosis.hostPath = listing.file->targetPath();
      diagnosis.notes.resize(listing.notesKept);
      if (lastRow > listing.row) {
        run.console.SetTextColour(7, 0);
        run.console.ClearRows(listing.row + 1, lastRow);
      }
      showWriting(run.console, listing.row, listing.name);
      throw;
    }
  }
}

// Puts every finished listing in place, or, when one cannot be, every one
// back as it was before the run; Ctrl-C waits until either stands, and then,
// in the report of a failure, ends the run at once. After success it waits
// to the end: the run is complete. Each directory is synced once, after its
// listings are in place.
void installTogether(Run& run, std::vector<FinishedListing>& finished) {
  InterruptsHeld held;
  std::size_t installed = 0;
  try {
    for (; installed < finished.size(); ++installed) {
      const FinishedListing& listing = finished[installed];
      run.state.errorContext = "ERROR preparing: " + listing.name;
      run.diagnosis.begin(RunStep::kPlacingListing, listing.name);
      run.diagnosis.hostPath = listing.file->targetPath();
      listing.file->install();
    }
  } catch (const RunError&) {
    while (installed-- > 0) finished[installed].file->putBack();
    throw;
  }
  // Where old listings wait aside under names of their own, a mark in their
  // directory first says the whole set stands: a run killed while they go
  // leaves the new set, not a mix of old and new.
  std::vector<ListingFile*> marked;
  std::set<std::string> markedDirectories;
  for (FinishedListing& listing : finished) {
    const std::string& path = listing.file->targetPath();
    if (listing.file->keepsOldAside() &&
        markedDirectories.insert(path.substr(0, path.rfind('/') + 1)).second) {
      listing.file->markSetInPlace();
      marked.push_back(listing.file.get());
    }
  }
  std::set<std::string> synced;
  for (FinishedListing& listing : finished) listing.file->release(false);
  for (ListingFile* file : marked) file->clearSetMark();
  for (auto listing = finished.rbegin(); listing != finished.rend(); ++listing) {
    const std::string& path = listing->file->targetPath();
    if (synced.insert(path.substr(0, path.rfind('/') + 1)).second) listing->file->syncDirectory();
  }
  held.keepToTheEnd();
}

}  // namespace

void writeOutputFiles(Run& run, EntryStore& store, LineBuffer& lines,
                      const AreaNameLookup& areaName) {
  RunState& state = run.state;
  const RunSettings& settings = run.settings;
  Console& console = run.console;

  const FreeFileEntry::SortKey key = FreeFileEntry::sortKey(settings.byArea);
  run.ecode = static_cast<std::int16_t>(store.sortByKey(state.entryCount, key.start, key.length));
  if (run.ecode > 0) ECodeReport(run);

  // Finished listings wait here until every one is complete; then they
  // replace the old ones together, so that a run that fails or is
  // interrupted leaves every listing as it was before the run.
  std::vector<FinishedListing> finished;
  const std::vector<std::string> inUse = filesInUse(run);
  const int lastRow = kProgressRow + static_cast<int>(settings.outputFiles.size());
  // The listing proper is the same for every display and RIP file, and the
  // same for every text file: it is made for the first of each kind and
  // copied from that file for the others.
  struct Body {
    const ListingFile* file = nullptr;
    std::int64_t start = 0;
    std::int64_t length = 0;
  };
  Body bodies[2];
  // One run at a time writes into a listing directory, so that no set is
  // made of two runs' listings.
  ListingLocks locks;
  lockListingDirectories(run, locks);
  try {
    for (std::size_t index = 0; index < settings.outputFiles.size(); ++index) {
      const std::string& spec = settings.outputFiles[index];
      const int row = kProgressRow + static_cast<int>(index) + 1;
      const std::size_t blank = spec.find(' ');
      const std::string name = spec.substr(0, blank);
      // Every rule below looks at the name as DOS reads it.
      std::string fileName;
      const std::string options =
          blank == std::string::npos ? std::string() : DriveMap::upperCase(spec.substr(blank));
      const bool clearScreen = options.find("/CLS") != std::string::npos;
      const bool pause = options.find("/PAUSE") != std::string::npos;
      const bool enter = options.find("/ENTER") != std::string::npos;

      showWriting(console, row, name);
      state.errorContext = "ERROR preparing: " + name;
      run.diagnosis.begin(RunStep::kWritingListing, name);

      fileName = listingFileName(name);
      // A program, a batch file or a data file is never a listing.
      if (isProgramOrDataName(fileName)) {
        throw RunError{kPermissionDenied, 0, kProgramNameRefused};
      }
      // The listing goes to a new file beside the old one; on any failure the
      // new file goes and the previous listing stays as it was.
      std::unique_ptr<ListingFile> file = ListingFile::create(run.drives, fileName);
      run.diagnosis.hostPath = file->targetPath();
      if (replacesAny(*file, inUse)) throw RunError{kPermissionDenied, 0, kBbsFileRefused};
      {
        OpenListing open(run, *file);
        if (endsWith(fileName, ".RIP")) copyRipTemplate(run, lines, *file);
        if (clearScreen) file->writeLine(kClearScreenCode);
        Body& body = bodies[ListingColours::setFor(spec) ? 1 : 0];
        if (body.file != nullptr) {
          file->copyFrom(*body.file, body.start, body.length);
        } else {
          const std::int64_t start = file->position();
          writeListing(run, store, lines, *file, areaName, spec);
          body = Body{file.get(), start, file->position() - start};
        }
        if (pause) file->writeLine(kPauseCode);
        if (enter) file->writeLine(kEnterCode);
        file->complete();
      }
      finished.push_back(FinishedListing{name, std::move(file), row, run.diagnosis.notes.size()});

      console.moveTo(row, kProgressColumn);
      console.SetTextColour(11, 0);
      console.printLine(std::string(9, ' ') + name);
    }
  } catch (const RunError&) {
    // A listing finished before this one that cannot be made durable
    // failed first.
    makeDurableInOrder(run, finished, lastRow);
    throw;
  }

  makeDurableInOrder(run, finished, lastRow);
  installTogether(run, finished);
}

}  // namespace talvoren

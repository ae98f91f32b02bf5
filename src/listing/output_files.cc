#include "listing/output_files.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "listing/display_codes.h"
#include "listing/free_file_entry.h"
#include "listing/listing_writer.h"
#include "listing/rip_template.h"
#include "platform/drives.h"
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
constexpr int kProgressColumn = 24;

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

template <typename Target>
bool replacesAny(const Target& file, const std::vector<std::string>& hostPaths) {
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
  std::set<std::string> synced;
  for (FinishedListing& listing : finished) listing.file->release(false);
  for (auto listing = finished.rbegin(); listing != finished.rend(); ++listing) {
    const std::string& path = listing->file->targetPath();
    if (synced.insert(path.substr(0, path.rfind('/') + 1)).second) listing->file->syncDirectory();
  }
  held.keepToTheEnd();
}

}  // namespace

ListingPlan examineOutputFile(const Run& run, const std::string& spec) {
  ListingPlan plan;
  const std::size_t blank = spec.find(' ');
  plan.name = spec.substr(0, blank);
  if (blank != std::string::npos) {
    const std::size_t first = spec.find_first_not_of(' ', blank);
    if (first != std::string::npos) plan.options = spec.substr(first);
  }
  plan.displayCodes = ListingColours::setFor(spec);
  plan.rip = endsWith(plan.name, ".RIP");
  try {
    // The refusals of writeOutputFiles, in its order.
    if (isProgramOrDataName(plan.name)) throw RunError{kPermissionDenied, 0, kProgramNameRefused};
    const ListingFile::Target target = ListingFile::examine(run.drives, plan.name);
    plan.hostPath = target.hostPath;
    plan.replacing = target.replacing;
    if (replacesAny(target, filesInUse(run))) {
      throw RunError{kPermissionDenied, 0, kBbsFileRefused};
    }
  } catch (const RunError& error) {
    plan.runError = error.number;
    plan.hostError = error.hostError;
    if (error.refusal != nullptr) plan.refusal = error.refusal;
  }
  return plan;
}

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
  try {
    for (std::size_t index = 0; index < settings.outputFiles.size(); ++index) {
      const std::string& spec = settings.outputFiles[index];
      const int row = kProgressRow + static_cast<int>(index) + 1;
      const std::size_t blank = spec.find(' ');
      const std::string name = spec.substr(0, blank);
      const std::string options =
          blank == std::string::npos ? std::string() : DriveMap::upperCase(spec.substr(blank));
      const bool clearScreen = options.find("/CLS") != std::string::npos;
      const bool pause = options.find("/PAUSE") != std::string::npos;
      const bool enter = options.find("/ENTER") != std::string::npos;

      showWriting(console, row, name);
      state.errorContext = "ERROR preparing: " + name;
      run.diagnosis.begin(RunStep::kWritingListing, name);

      // A program, a batch file or a data file is never a listing.
      if (isProgramOrDataName(name)) throw RunError{kPermissionDenied, 0, kProgramNameRefused};
      // The listing goes to a new file beside the old one; on any failure the
      // new file goes and the previous listing stays as it was.
      std::unique_ptr<ListingFile> file = ListingFile::create(run.drives, name);
      run.diagnosis.hostPath = file->targetPath();
      if (replacesAny(*file, inUse)) throw RunError{kPermissionDenied, 0, kBbsFileRefused};
      {
        OpenListing open(run, *file);
        if (endsWith(name, ".RIP")) copyRipTemplate(run, lines, *file);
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

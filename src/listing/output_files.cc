#include "listing/output_files.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "listing/display_codes.h"
#include "listing/free_file_entry.h"
#include "listing/listing_writer.h"
#include "listing/rip_template.h"
#include "platform/calendar.h"
#include "platform/dos_names.h"
#include "platform/drives.h"
#include "platform/helper_threads.h"
#include "platform/host.h"
#include "platform/host_files.h"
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

constexpr std::string_view kNewOption = "/NEW";
constexpr std::string_view kSourceDateEpoch = "SOURCE_DATE_EPOCH";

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

// The files in use by the run that exist, as the host finds them: an OUTFILE=
// slip must not cost the BBS its file database or talvoren its
// configuration or RIP template. (Every other database, being a .DAT file, is
// kept by its name.)
std::vector<hostfs::FileInfo> filesInUse(const Run& run) {
  const std::string names[] = {
      run.bbs.homePath + "MAKEWILD.DAT", run.bbs.fileDbPath + run.settings.databaseName,
      run.bbs.homePath + "FILEAREA.DAT", run.settings.configPath, run.state.ripTemplateName};
  std::vector<hostfs::FileInfo> files;
  for (const std::string& name : names) {
    const DriveMap::Resolution found = run.drives.resolve(name);
    hostfs::FileInfo file;
    if (found.ok() && hostfs::statPath(found.hostPath, file) == 0) files.push_back(file);
  }
  return files;
}

template <typename Target>
bool replacesAny(const Target& file, const std::vector<hostfs::FileInfo>& inUse) {
  for (const hostfs::FileInfo& other : inUse) {
    if (file.replaces(other)) return true;
  }
  return false;
}

// A long listing proper is copied into a further listing of its kind, with
// its last lines and its completion, on a thread that does nothing else,
// while the run goes on to the next listing; a shorter one is copied at
// once. The run's thread reads `error` once the thread is joined, and only
// then abandons or reports anything of either file.
struct CopyAside {
  HelperThread thread;
  int error = 0;
  ~CopyAside() {
    if (thread.joinable()) thread.join();
  }
};

// A listing written and waiting for the set to be complete.
struct FinishedListing {
  std::string name;
  std::unique_ptr<ListingFile> file;
  int row = 0;                      // its progress line
  std::size_t notesKept = 0;        // the run's notes when it was written
  std::unique_ptr<CopyAside> copy;  // while its bytes are still being copied
};

// Waits for every copy still going, before any listing of the run is synced,
// abandoned or reported; also on the way out of a failed run.
void joinCopies(std::vector<FinishedListing>& finished) noexcept {
  for (FinishedListing& listing : finished) {
    if (listing.copy && listing.copy->thread.joinable()) listing.copy->thread.join();
  }
}

class CopiesJoined {
 public:
  explicit CopiesJoined(std::vector<FinishedListing>& finished) : finished_(finished) {}
  ~CopiesJoined() { joinCopies(finished_); }
  CopiesJoined(const CopiesJoined&) = delete;
  CopiesJoined& operator=(const CopiesJoined&) = delete;

 private:
  std::vector<FinishedListing>& finished_;
};

// Starts copying `length` bytes of `source` from `start` into `file`, then
// its last lines, and completing it; false when no thread could be started.
bool startCopyAside(FinishedListing& listing, const ListingFile& source, std::int64_t start,
                    std::int64_t length, std::vector<std::string_view> lines) {
  auto copy = std::make_unique<CopyAside>();
  ListingFile* file = listing.file.get();
  int* error = &copy->error;
  {
    // The thread starts holding the ending signals: they are the run's
    // thread's to take.
    InterruptsHeld held;
    try {
      copy->thread = HelperThread([file, &source, start, length, lines = std::move(lines), error] {
        *error = file->copyAndComplete(source, start, length, lines);
        passOnEndingSignals();
      });
    } catch (const std::system_error&) {
      return false;
    }
  }
  listing.copy = std::move(copy);
  return true;
}

// A later listing whose body is of a kind that no listing before it has,
// but of the scope of a body being written: it is created before that body
// and written beside it on a thread of its own, from the same outline, so
// that the disk takes both at once. At its own turn the run waits for it,
// and a failure of its writing is reported there, as if it had been written
// then.
struct WrittenBeside {
  std::size_t index = 0;  // its output entry
  std::unique_ptr<ListingFile> file;
  bool started = false;    // on its thread; else it is written at its turn
  std::int64_t start = 0;  // its body
  std::int64_t length = 0;
  std::exception_ptr failure;
  HelperThread thread;  // declared last: joined before the rest goes
};

// What a listing's body is made of: the same kind is the same bytes.
struct BodyKind {
  bool codes = false;
  std::optional<int> newDays;
  bool totals = false;
  bool operator==(const BodyKind&) const = default;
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
  joinCopies(finished);
  for (FinishedListing& listing : finished) {
    try {
      // A copy made side by side fails as it would have where it was made.
      if (listing.copy) {
        const int error = listing.copy->error;
        listing.copy.reset();
        if (error != 0) listing.file->failWith(error);
      }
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

// Removes the old listings kept aside, the long ones side by side, each on
// a thread of its own: the file system takes a while to give back their
// pages and blocks. The threads start holding the ending signals, as the
// caller holds them.
void releaseSideBySide(std::vector<FinishedListing>& finished) noexcept {
  std::vector<HelperThread> threads;
  for (FinishedListing& listing : finished) {
    ListingFile* file = listing.file.get();
    if (file->releasedLength() >= ListingFile::kLongListingBytes) {
      try {
        threads.emplace_back([file] {
          file->release(false);
          passOnEndingSignals();
        });
        continue;
      } catch (const std::system_error&) {
        // No thread to spare: it goes here.
      }
    }
    file->release(false);
  }
  // Nothing is handed to a kept thread after the removals, and nothing is
  // synced beside: the other threads end while they go.
  retireKeptThreads();
  ListingFile::endSyncThread();
  for (HelperThread& thread : threads) thread.join();
}

// The first listing's file and the files the run reads, found on a thread
// beside while the run's thread puts the entries in order: the same file,
// or the same failure at its turn, as that turn would make. The ending
// signals wait meanwhile, so that a named temporary made there is
// registered for removal before Ctrl-C can remove the run's temporaries.
class FirstListingBeside {
 public:
  FirstListingBeside(const Run& run, ListingLocks& locks) {
    const std::vector<std::string>& specs = run.settings.outputFiles;
    if (specs.empty()) return;
    const std::string fileName = listingFileName(specs.front().substr(0, specs.front().find(' ')));
    // A name its turn refuses is left to its turn.
    if (isProgramOrDataName(fileName)) return;
    held_.emplace();
    try {
      thread_ = HelperThread([this, &run, &locks, fileName] {
        try {
          inUse_ = filesInUse(run);
          file_ = ListingFile::create(run.drives, fileName, &locks);
        } catch (...) {
          failure_ = std::current_exception();
        }
        passOnEndingSignals();
      });
      made_ = true;
    } catch (const std::system_error&) {
      held_.reset();  // no thread to spare: all is done at its turn
    }
  }
  FirstListingBeside(const FirstListingBeside&) = delete;
  FirstListingBeside& operator=(const FirstListingBeside&) = delete;

  // The files the run reads; once the thread is done, the ending signals
  // take their effect again.
  std::vector<hostfs::FileInfo> inUse(const Run& run) {
    if (!made_) return filesInUse(run);
    // Made while the entries were sorted: at most a moment away, and watched for.
    thread_.joinSoon();
    held_.reset();
    return inUse_ ? std::move(*inUse_) : filesInUse(run);
  }
  // The first listing's file, or its failure raised; nullptr when it was
  // not made here.
  std::unique_ptr<ListingFile> take() {
    if (!made_) return nullptr;
    made_ = false;
    if (failure_ != nullptr) std::rethrow_exception(std::exchange(failure_, nullptr));
    return std::move(file_);
  }

 private:
  std::optional<InterruptsHeld> held_;
  bool made_ = false;
  std::optional<std::vector<hostfs::FileInfo>> inUse_;  // once found
  std::unique_ptr<ListingFile> file_;
  std::exception_ptr failure_;
  HelperThread thread_;  // joined before the rest goes
};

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
  auto directoryOf = [](const ListingFile& file) {
    const std::string& path = file.targetPath();
    return path.substr(0, path.rfind('/') + 1);
  };
  std::vector<ListingFile*> marked;
  std::set<std::string> markedDirectories;
  for (FinishedListing& listing : finished) {
    if (listing.file->keepsOldAside() &&
        markedDirectories.insert(directoryOf(*listing.file)).second) {
      listing.file->markSetInPlace();
      marked.push_back(listing.file.get());
    }
  }
  std::set<std::string> synced;
  releaseSideBySide(finished);
  for (ListingFile* file : marked) file->clearSetMark();
  for (auto listing = finished.rbegin(); listing != finished.rend(); ++listing) {
    if (synced.insert(directoryOf(*listing->file)).second) listing->file->syncDirectory();
  }
  held.keepToTheEnd();
}

// The number of days of a /NEW= value: digits only, 0 to kMostNewDays.
std::optional<int> newDaysOf(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  int value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > kMostNewDays) return std::nullopt;
  }
  return value;
}

// The configuration line of output file `index`; 0 when not known.
int lineOf(const RunSettings& settings, std::size_t index) {
  return index < settings.outputFileLines.size() ? settings.outputFileLines[index] : 0;
}

// The options of spec text `spec`, its name split off.
ListingOptions optionsOf(const std::string& spec) {
  const std::size_t blank = spec.find(' ');
  return listingOptions(blank == std::string::npos ? std::string()
                                                   : DriveMap::upperCase(spec.substr(blank)));
}

// Today as the day number of the file database: the date of
// SOURCE_DATE_EPOCH when it is set, else the host's.
std::int64_t todayOf(const Environment& environment, Clock& clock) {
  const std::optional<std::string> epoch = environment.get(kSourceDateEpoch);
  return bbsDayNumber(today(epoch, clock.localDate()));
}

// The facts of the entries in store order, after the sort: each text stays
// where it was put, so its place tells which entry it is.
class FactsInStoreOrder {
 public:
  // Before the sort.
  FactsInStoreOrder(const EntryStore& store, const RunState& state) {
    if (!state.keepEntryFacts) return;
    places_.reserve(state.entryFacts.size());
    for (int i = 1; i <= state.entryCount; ++i) places_.push_back({store.placeOf(i), i});
    std::sort(places_.begin(), places_.end());
  }

  // After the sort; nullptr when the scan kept no facts.
  const std::vector<EntryFacts>* ordered(const EntryStore& store, const RunState& state) {
    if (!state.keepEntryFacts || state.entryFacts.size() < places_.size()) return nullptr;
    ordered_.reserve(places_.size());
    for (int position = 1; position <= state.entryCount; ++position) {
      const auto found = std::lower_bound(places_.begin(), places_.end(),
                                          std::pair<std::size_t, int>{store.placeOf(position), 0});
      if (found == places_.end()) return nullptr;
      ordered_.push_back(state.entryFacts[static_cast<std::size_t>(found->second - 1)]);
    }
    return &ordered_;
  }

 private:
  std::vector<std::pair<std::size_t, int>> places_;
  std::vector<EntryFacts> ordered_;
};

// What a listing of these options holds: every entry and no totals
// without the facts of the entries.
ListingScope scopeOf(const ListingOptions& options, const RunState& state,
                     const std::vector<EntryFacts>* facts) {
  ListingScope scope;
  if (facts == nullptr) return scope;
  scope.newDays = options.newDays;
  scope.totals = options.totals;
  scope.today = state.today;
  scope.facts = facts;
  return scope;
}

// The lines after a listing's body, as its options ask.
std::vector<std::string_view> linesAfterBody(const ListingOptions& options) {
  std::vector<std::string_view> lines;
  if (options.pause) lines.push_back(kPauseCode);
  if (options.enter) lines.push_back(kEnterCode);
  return lines;
}

BodyKind kindOf(const std::string& spec, const ListingScope& scope) {
  return BodyKind{ListingColours::setFor(spec), scope.newDays, scope.totals};
}

// Creates the listings after `index` that can be written beside its body:
// the first of a kind, of its scope, and long enough to be worth a thread;
// one whose name a rule of its turn refuses, a RIP file (its template comes
// first) or one that cannot be created now is left to its turn, which finds
// the same.
void createBeside(Run& run, std::size_t index, const std::vector<ListingScope>& scopes,
                  ListingLocks& locks, const std::vector<hostfs::FileInfo>& inUse,
                  std::vector<std::unique_ptr<WrittenBeside>>& beside) {
  const RunState& state = run.state;
  const std::vector<std::string>& specs = run.settings.outputFiles;
  if (static_cast<std::int64_t>(state.entryCount) * state.maxEntryLength <
      ListingFile::kLongListingBytes) {
    return;
  }
  const BodyKind kind = kindOf(specs[index], scopes[index]);
  for (std::size_t later = index + 1; later < specs.size(); ++later) {
    const BodyKind laterKind = kindOf(specs[later], scopes[later]);
    if (laterKind.newDays != kind.newDays || laterKind.totals != kind.totals) continue;
    bool first = true;
    for (std::size_t before = 0; before < later && first; ++before) {
      first = kindOf(specs[before], scopes[before]) != laterKind;
    }
    if (!first) continue;
    if (std::any_of(beside.begin(), beside.end(),
                    [later](const auto& written) { return written->index == later; })) {
      continue;
    }
    try {
      const std::string fileName = listingFileName(specs[later].substr(0, specs[later].find(' ')));
      if (isProgramOrDataName(fileName) || endsWith(fileName, ".RIP")) continue;
      auto written = std::make_unique<WrittenBeside>();
      written->index = later;
      written->file = ListingFile::create(run.drives, fileName, &locks);
      if (replacesAny(*written->file, inUse)) continue;
      beside.push_back(std::move(written));
    } catch (const RunError&) {
      // Met again at its turn.
    }
  }
}

// Starts writing each listing created beside, on a thread of its own; one
// that no thread takes is written at its turn.
void startBeside(const Run& run, const EntryStore& store, const std::vector<ListingScope>& scopes,
                 const ListingOutlines& outlines,
                 std::vector<std::unique_ptr<WrittenBeside>>& beside) {
  for (const std::unique_ptr<WrittenBeside>& written : beside) {
    if (written->started) continue;
    const std::string& spec = run.settings.outputFiles[written->index];
    BodyBeside body(run, store, spec, scopes[written->index], outlines);
    if (!body) continue;
    const ListingOptions options = optionsOf(spec);
    // The thread starts holding the ending signals: they are the run's
    // thread's to take.
    InterruptsHeld held;
    WrittenBeside* to = written.get();
    try {
      written->thread = HelperThread([to, body = std::move(body), options] {
        try {
          ListingFile& file = *to->file;
          if (options.clearScreen) file.writeLine(kClearScreenCode);
          to->start = file.position();
          body.write(file);
          to->length = file.position() - to->start;
          for (const std::string_view line : linesAfterBody(options)) file.writeLine(line);
          file.complete();
        } catch (...) {
          to->failure = std::current_exception();
        }
        passOnEndingSignals();
      });
      written->started = true;
    } catch (const std::system_error&) {
      // No thread to spare: written at its turn.
    }
  }
}

}  // namespace

ListingOptions listingOptions(std::string_view optionText) {
  ListingOptions options;
  options.clearScreen = optionText.find("/CLS") != std::string_view::npos;
  options.pause = optionText.find("/PAUSE") != std::string_view::npos;
  options.enter = optionText.find("/ENTER") != std::string_view::npos;
  options.totals = optionText.find("/TOTALS") != std::string_view::npos;
  // /NEW followed by "=" and its days, up to the next blank or option; a
  // longer word (/NEWS) is another option, and like any unknown one ignored.
  for (std::size_t at = optionText.find(kNewOption); at != std::string_view::npos;
       at = optionText.find(kNewOption, at + 1)) {
    const std::size_t after = at + kNewOption.size();
    const bool alone =
        after == optionText.size() || optionText[after] == ' ' || optionText[after] == '/';
    if (!alone && optionText[after] != '=') continue;
    const std::size_t end = alone ? after : optionText.find_first_of(" /", after + 1);
    const std::string_view written =
        optionText.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    options.newDays = alone ? std::nullopt : newDaysOf(written.substr(kNewOption.size() + 1));
    if (!options.newDays) options.badNewDays = std::string(written);
    break;
  }
  return options;
}

bool listingsNeedEntryFacts(const RunSettings& settings) {
  for (const std::string& spec : settings.outputFiles) {
    const ListingOptions options = optionsOf(spec);
    if (options.newDays || options.totals) return true;
  }
  return false;
}

void noteListingsPastCapacity(Run& run) {
  const RunState& state = run.state;
  if (state.notListedCount <= 0) return;
  for (const std::string& spec : run.settings.outputFiles) {
    const ListingOptions options = optionsOf(spec);
    const std::string name = spec.substr(0, spec.find(' '));
    long missed = state.notListedCount;
    if (options.newDays) {
      missed = static_cast<long>(std::count_if(
          state.notListedDays.begin(), state.notListedDays.end(),
          [&](std::uint16_t day) { return isNewFile(day, *options.newDays, state.today); }));
      if (missed > 0) {
        run.diagnosis.notes.push_back(
            RunNote{NoteKind::kNewFilesPastCapacity, name, "", missed, {}});
      }
    }
    if (options.totals && missed > 0) {
      run.diagnosis.notes.push_back(RunNote{NoteKind::kTotalsPastCapacity, name, "", missed, {}});
    }
  }
}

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
    const std::string fileName = listingFileName(plan.name);
    if (isProgramOrDataName(fileName)) throw RunError{kPermissionDenied, 0, kProgramNameRefused};
    const ListingFile::Target target = ListingFile::examine(run.drives, fileName);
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
  FactsInStoreOrder factsInOrder(store, state);

  // Finished listings wait here until every one is complete; then they
  // replace the old ones together, so that a run that fails or is
  // interrupted leaves every listing as it was before the run.
  std::vector<FinishedListing> finished;
  const CopiesJoined copiesJoined(finished);
  const int lastRow = kProgressRow + static_cast<int>(settings.outputFiles.size());
  // The listing proper is the same for every display and RIP file, and the
  // same for every text file: it is made for the first of each kind and
  // copied from that file for the others.
  // A listing of new files or with totals is made once for each of its kind
  // too.
  struct Body {
    BodyKind kind;
    const ListingFile* file = nullptr;
    std::int64_t start = 0;
    std::int64_t length = 0;
  };
  std::vector<Body> bodies;
  ListingOutlines outlines;
  // One run at a time writes into a listing directory, so that no set is
  // made of two runs' listings.
  ListingLocks locks;
  lockListingDirectories(run, locks);
  FirstListingBeside firstBeside(run, locks);
  endOnECode(run, store.sortByKey(state.entryCount, key.start, key.length));
  const std::vector<EntryFacts>* facts = factsInOrder.ordered(store, state);
  if (facts != nullptr) state.today = todayOf(run.host.environment, run.host.clock);
  const std::vector<hostfs::FileInfo> inUse = firstBeside.inUse(run);
  std::vector<ListingScope> scopes;
  for (const std::string& spec : settings.outputFiles) {
    scopes.push_back(scopeOf(optionsOf(spec), state, facts));
  }
  // Declared after the outlines and the locks, which their threads and
  // files use until they go.
  std::vector<std::unique_ptr<WrittenBeside>> beside;
  try {
    for (std::size_t index = 0; index < settings.outputFiles.size(); ++index) {
      const std::string& spec = settings.outputFiles[index];
      const int row = kProgressRow + static_cast<int>(index) + 1;
      const std::string name = spec.substr(0, spec.find(' '));
      const ListingOptions options = optionsOf(spec);

      showWriting(console, row, name);
      state.errorContext = "ERROR preparing: " + name;
      run.diagnosis.begin(RunStep::kWritingListing, name);
      // A slip in the days never empties a published list: it is a full one.
      if (options.badNewDays) {
        RunNote note{NoteKind::kBadNewDays, name, *options.badNewDays, 0, {}};
        note.remark.line = lineOf(settings, index);
        run.diagnosis.notes.push_back(std::move(note));
      }
      const ListingScope& scope = scopes[index];

      // Every rule below looks at the name as DOS reads it.
      const std::string fileName = listingFileName(name);
      // A program, a batch file or a data file is never a listing.
      if (isProgramOrDataName(fileName)) {
        throw RunError{kPermissionDenied, 0, kProgramNameRefused};
      }
      // The listing goes to a new file beside the old one; on any failure the
      // new file goes and the previous listing stays as it was. One created
      // beside an earlier listing's body is taken once its thread is done.
      const auto ahead = std::find_if(beside.begin(), beside.end(),
                                      [index](const auto& w) { return w->index == index; });
      WrittenBeside* const written = ahead != beside.end() ? ahead->get() : nullptr;
      if (written != nullptr) written->thread.join();
      std::unique_ptr<ListingFile> file = written != nullptr
                                              ? std::move(written->file)
                                              : (index == 0 ? firstBeside.take() : nullptr);
      if (file == nullptr) file = ListingFile::create(run.drives, fileName, &locks);
      run.diagnosis.hostPath = file->targetPath();
      if (replacesAny(*file, inUse)) throw RunError{kPermissionDenied, 0, kBbsFileRefused};
      // A long listing proper copied from an earlier listing goes on beside
      // the next listings.
      std::optional<Body> copiedAside;
      // The lines after the listing proper.
      const std::vector<std::string_view> last = linesAfterBody(options);
      const bool writtenBeside = written != nullptr && written->started;
      {
        OpenListing open(run, *file);
        if (writtenBeside && written->failure) std::rethrow_exception(written->failure);
      }
      if (writtenBeside) {
        noteEntriesGoneThrough(state);
        bodies.push_back(Body{kindOf(spec, scope), file.get(), written->start, written->length});
      } else {
        OpenListing open(run, *file);
        if (endsWith(fileName, ".RIP")) copyRipTemplate(run, lines, *file);
        if (options.clearScreen) file->writeLine(kClearScreenCode);
        const BodyKind kind = kindOf(spec, scope);
        const auto body = std::find_if(bodies.begin(), bodies.end(),
                                       [&kind](const Body& b) { return b.kind == kind; });
        // A long copy goes on beside the listings after it; that of the last
        // listing is made here: nothing is left to go on with, and a thread
        // woken for it would only start it later.
        const bool lastListing = index + 1 == settings.outputFiles.size();
        if (body != bodies.end() && body->length >= ListingFile::kLongListingBytes &&
            !lastListing) {
          copiedAside = *body;
        } else if (body != bodies.end()) {
          file->copyFrom(*body->file, body->start, body->length);
        } else {
          const std::int64_t start = file->position();
          createBeside(run, index, scopes, locks, inUse, beside);
          if (!beside.empty()) {
            outlines.whenOutlined([&] { startBeside(run, store, scopes, outlines, beside); });
          }
          writeListing(run, store, *file, areaName, spec, scope, &outlines);
          bodies.push_back(Body{kind, file.get(), start, file->position() - start});
        }
        if (!copiedAside) {
          for (const std::string_view line : last) file->writeLine(line);
          file->complete();
        }
      }
      FinishedListing listing{name, std::move(file), row, run.diagnosis.notes.size(), nullptr};
      if (copiedAside) {
        if (!startCopyAside(listing, *copiedAside->file, copiedAside->start, copiedAside->length,
                            last)) {
          // No thread to spare: the copy is made here.
          OpenListing open(run, *listing.file);
          listing.file->copyFrom(*copiedAside->file, copiedAside->start, copiedAside->length);
          for (const std::string_view line : last) listing.file->writeLine(line);
          listing.file->complete();
        }
      }
      finished.push_back(std::move(listing));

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

  // Every listing is made from the store by now, and the copies still going
  // read listings: the store goes back while the disk catches up, not after.
  if (run.releaseStore) {
    const std::function<void()> release = std::move(run.releaseStore);
    run.releaseStore = nullptr;
    release();
  }
  makeDurableInOrder(run, finished, lastRow);
  installTogether(run, finished);
}

}  // namespace talvoren

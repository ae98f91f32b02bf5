#include "listing/listing_writer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>

#include "listing/display_codes.h"
#include "listing/free_file_entry.h"
#include "platform/helper_threads.h"
#include "platform/interrupt.h"
#include "services/reports.h"

namespace talvoren {
namespace {

// Code page 437 box and rule characters, written as single bytes.
constexpr char kUpperLeft = '\xC9';   // 201
constexpr char kUpperRight = '\xBB';  // 187
constexpr char kLowerLeft = '\xC8';   // 200
constexpr char kLowerRight = '\xBC';  // 188
constexpr char kDouble = '\xCD';      // 205
constexpr char kVertical = '\xBA';    // 186

// The colours of a display or RIP listing as PC attributes (background * 16
// + foreground).
constexpr std::uint8_t kFrameColour = 0x07;    // grey
constexpr std::uint8_t kBoxColour = 0x1F;      // bright white on blue
constexpr std::uint8_t kTextColour = 0x0E;     // yellow
constexpr std::uint8_t kSizeColour = 0x0A;     // light green
constexpr std::uint8_t kDateColour = 0x0B;     // light cyan
constexpr std::uint8_t kRuleColour = 0x0C;     // light red
constexpr std::uint8_t kHeadingColour = 0x0F;  // bright white

constexpr std::string_view kTitle = "Listing of Free Files";
constexpr int kRuleWidth = 79;
// A long listing body is made in pieces of this many entries, side by side
// on other threads, and written in order; tests make the pieces smaller.
constexpr int kEntriesPerPiece = 512;
int entriesPerPiece = kEntriesPerPiece;
// The lines made on the run's thread go to the file in runs of about this
// many bytes.
constexpr std::size_t kWriteBytes = 64 * 1024;
// Pieces made side by side go to the file in runs of at most about this many
// bytes.
constexpr std::size_t kGatherBytes = 384 * 1024;
// What the lines of an entry hold beside its own text, at most about: the
// codes, the fixed words and the line ends.
constexpr std::size_t kLineBytesBesideEntry = 96;
// Threads beside the writing one that make pieces, at most. The disk, not
// the making, bounds a body: more threads only wake each other, the more so
// where two bodies are written side by side.
constexpr unsigned kMostPieceThreads = 2;
// The one-line form is cut to the screen width; its three codes are
// 12 characters that the BBS does not show.
constexpr std::size_t kPlainLineWidth = 79;
constexpr std::size_t kCodedLineWidth = 91;

// The value of a number text: leading blanks skipped, then an optional sign
// and the digits up to the first other character.
long leadingValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000000; ++i) {
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

// A non-negative number with thousands commas.
std::string groupedDigits(std::uint64_t value) {
  std::string digits = std::to_string(value);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), 1, ',');
  }
  return digits;
}

std::string spaces(int n) { return std::string(static_cast<std::size_t>(std::max(n, 0)), ' '); }

// Blanks that centre `text` on the 80 columns, as the title stands.
std::string centring(std::string_view text) {
  return spaces((80 - static_cast<int>(text.size())) / 2);
}

// A count of files and the sum of their sizes.
struct Totals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  void add(const EntryFacts& facts) {
    ++files;
    bytes += facts.size;
  }
};

std::string rule(const ListingColours& colours) {
  return colours.ruleCode + std::string(kRuleWidth, kDouble);
}

// The lines of a listing, built straight into one run of bytes with their
// CR LF: no line is copied on its way but into the bytes handed to the file.
class Lines {
 public:
  explicit Lines(std::string& bytes) : bytes_(bytes) { size_ = bytes_.size(); }
  ~Lines() { bytes_.resize(size_); }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  // A line of the pieces, in order.
  template <typename... Pieces>
  void line(const Pieces&... pieces) {
    (void)start((std::string_view(pieces).size() + ... + 0));
    (put(pieces), ...);
    endLine();
  }
  // The same, cut to `width` characters.
  template <typename... Pieces>
  void cutLine(std::size_t width, const Pieces&... pieces) {
    const std::size_t from = start((std::string_view(pieces).size() + ... + 0));
    (put(pieces), ...);
    if (size_ - from > width) size_ = from + width;
    endLine();
  }

 private:
  // Room for a line of `length` characters and its line end; where it starts.
  std::size_t start(std::size_t length) {
    const std::size_t needed = size_ + length + 2;
    if (needed > bytes_.size()) {
      // Within the room a piece was given it grows by small steps: only
      // the pages it fills are touched, and it is never moved to memory
      // of the thread that makes it.
      constexpr std::size_t kStep = 16 * 1024;
      bytes_.resize(needed <= bytes_.capacity()
                        ? std::min(bytes_.capacity(), std::max(needed, bytes_.size() + kStep))
                        : std::max({needed, bytes_.size() * 2, kStep}));
    }
    return size_;
  }
  // Most pieces are a field or a code of a few characters: those are copied
  // in two overlapping moves of fixed size, not through a call.
  void put(std::string_view piece) {
    char* to = bytes_.data() + size_;
    const char* from = piece.data();
    const std::size_t n = piece.size();
    if (n >= 8 && n <= 16) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 16) {
      std::memcpy(to, from, n);
    } else {
      for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    }
    size_ += n;
  }
  void endLine() {
    bytes_[size_] = '\r';
    bytes_[size_ + 1] = '\n';
    size_ += 2;
  }

  std::string& bytes_;  // its size is the room while lines are added; size_ of it is used
  std::size_t size_ = 0;
};

// The name box, a blank line, the title and its underline, a blank line;
// the entries follow.
void addHeader(const std::string& bbsName, const ListingColours& c, std::string_view title,
               Lines& lines) {
  if (!bbsName.empty()) {
    const int w = static_cast<int>(bbsName.size()) + 2;
    const std::string indent = c.frameCode + spaces(std::max(1, (80 - w) / 2)) + c.boxCode;
    const std::string across(static_cast<std::size_t>(w), kDouble);
    const std::string_view vertical(&kVertical, 1);
    lines.line(indent, std::string_view(&kUpperLeft, 1), across, std::string_view(&kUpperRight, 1),
               c.frameCode);
    lines.line(indent, vertical, " ", bbsName, " ", vertical, c.frameCode);
    lines.line(indent, std::string_view(&kLowerLeft, 1), across, std::string_view(&kLowerRight, 1),
               c.frameCode);
  }
  lines.line(" ");
  // floor(40 - 21 / 2): the title of every free file starts in column 30.
  const std::string titleIndent = centring(title);
  lines.line(titleIndent, c.textCode, title);
  lines.line(titleIndent, c.ruleCode, std::string(title.size(), kDouble));
  lines.line(" ");
}

// What every line of one listing body is made from, the same for each piece.
struct BodyForm {
  BodyForm(const ListingColours& colours, bool areas, bool oneLine, const ListingScope& scope,
           int count, int length, const EntryStore& entries)
      : c(colours),
        byArea(areas),
        singleColumn(oneLine),
        entryCount(count),
        entryLength(length),
        store(entries) {
    // Without the facts of every entry there is nothing to pick or count by.
    const bool haveFacts = scope.facts != nullptr &&
                           scope.facts->size() >= static_cast<std::size_t>(std::max(count, 0));
    facts = haveFacts ? scope.facts : nullptr;
    newDays = haveFacts ? scope.newDays : std::nullopt;
    totals = haveFacts && scope.totals;
    today = scope.today;
    areaRule = rule(c);
    sizeLead = c.sizeCode + " Size: ";
    separator = c.ruleCode + " | " + c.textCode;
    dateLead = c.dateCode + "Date: ";
    downloadsLead = "  " + c.headingCode + "DL's: ";
  }

  // The facts of entry `element`; nullptr without them.
  const EntryFacts* factsOf(int element) const {
    return facts != nullptr ? &(*facts)[static_cast<std::size_t>(element - 1)] : nullptr;
  }
  // False for an entry that a listing of new files leaves out.
  bool shows(const EntryFacts* entry) const {
    return !newDays || isNewFile(entry->dayNumber, *newDays, today);
  }

  const ListingColours& c;
  bool byArea;
  bool singleColumn;
  int entryCount;
  int entryLength;  // every entry is read back blank-filled to this length
  const EntryStore& store;
  const std::vector<EntryFacts>* facts = nullptr;
  std::optional<int> newDays;
  bool totals = false;
  std::int64_t today = 0;
  // The fixed runs between the fields of a two-line entry, codes and all,
  // joined once for the whole listing.
  std::string areaRule;
  std::string sizeLead;
  std::string separator;
  std::string dateLead;
  std::string downloadsLead;
};

// What the lines before an entry left for the lines from it on.
struct BodyState {
  std::string lastAreaShown;
  // Totals stand after a blank line; the header ends with one, and so does
  // a two-line entry.
  bool lastLineBlank = true;
  Totals whole;
  Totals ofArea;
  std::size_t nextHeading = 0;  // of the body's headings
};

// The outline of a body, put together in order on the run's thread before
// any of its lines is made: the text of each area heading and the state at
// the start of each piece.
struct BodyOutline {
  std::vector<std::string> headings;
  std::vector<BodyState> pieceStarts;  // piece k starts at entry k * perPiece + 1
  BodyState end;
  int perPiece = 1;
};

void addTotals(const BodyForm& f, BodyState& state, const Totals& t, Lines& lines) {
  if (!state.lastLineBlank) lines.line(" ");
  lines.line(f.c.textCode, totalsText(t.files, t.bytes));
  state.lastLineBlank = false;
}

// Moves `state` into the area of `areaField` when the shown entry with that
// field starts a new one; true when it does.
bool entersArea(const BodyForm& f, BodyState& state, std::string_view areaField) {
  if (!f.byArea || areaField == state.lastAreaShown) return false;
  state.ofArea = Totals{};
  state.lastLineBlank = false;
  state.lastAreaShown = areaField;
  return true;
}

// What the entries of one piece say for the outline, found beside the run:
// its shown entries in runs of one area each, in order, and where a read
// back failed.
struct PieceSummary {
  struct AreaRun {
    int first = 0;  // its first entry
    std::string area;
    Totals totals;
  };
  std::vector<AreaRun> runs;
  int failedAt = 0;  // the entry whose read failed; 0 when none did
  int code = 0;      // the store's code for it
};

// The summary of entries `first` to `last`, reading only the store.
void summarizePiece(const BodyForm& f, int first, int last, PieceSummary& summary) {
  summary = PieceSummary{};
  // Only the area field is needed here, as the lines read it back:
  // blank-filled to the entries' length.
  const std::size_t areaLength = std::min<std::size_t>(
      static_cast<std::size_t>(std::max(f.entryLength, 0)), FreeFileEntry::kArea.width);
  // The entries lie scattered in the store once sorted: those a few ahead
  // are fetched meanwhile.
  constexpr int kAhead = 32;
  std::string shortArea;
  for (int element = first; f.byArea && element <= std::min(first + kAhead - 1, last); ++element) {
    f.store.prefetch(element);
  }
  for (int element = first; element <= last; ++element) {
    if (f.byArea && element + kAhead <= last) f.store.prefetch(element + kAhead);
    const EntryFacts* facts = f.factsOf(element);
    if (!f.shows(facts)) continue;
    std::string_view text;
    if (const int code = f.store.view(element, text); code != 0) {
      summary.failedAt = element;
      summary.code = code;
      return;
    }
    if (!f.byArea) text = {};
    std::string_view areaField = text.substr(0, std::min(text.size(), areaLength));
    if (areaField.size() < areaLength) {
      shortArea.assign(areaField);
      shortArea.resize(areaLength, ' ');
      areaField = shortArea;
    }
    if (summary.runs.empty() || areaField != summary.runs.back().area) {
      summary.runs.push_back(PieceSummary::AreaRun{element, std::string(areaField), {}});
    }
    if (facts != nullptr) summary.runs.back().totals.add(*facts);
  }
}

// The element number a walk through entries 1 to `count` leaves behind.
std::int16_t entryIndexAfter(int count) {
  return static_cast<std::int16_t>(count >= 1 ? count + 1 : 1);
}

// The outline from the pieces' summaries, in order on the run's thread:
// each area name is looked up where its heading stands, and a failed read
// back ends the run at its entry, in the order the lines meet them. The
// element number lives in entryIndex for the ECode report.
BodyOutline composeOutline(Run& run, const AreaNameLookup& areaName, const BodyForm& f,
                           int perPiece, const std::vector<PieceSummary>& summaries) {
  RunState& state = run.state;
  BodyOutline outline;
  outline.perPiece = perPiece;
  BodyState now;
  for (const PieceSummary& summary : summaries) {
    outline.pieceStarts.push_back(now);
    for (const PieceSummary::AreaRun& areaRun : summary.runs) {
      if (entersArea(f, now, areaRun.area)) {
        state.entryIndex = static_cast<std::int16_t>(areaRun.first);
        outline.headings.push_back(
            areaHeadingText(static_cast<int>(leadingValue(now.lastAreaShown)), areaName));
        now.nextHeading = outline.headings.size();
        // The summaries read the store before any name was looked up; the
        // lines read each entry after the names before it. A lookup that took
        // the store away (nothing in a run does that) ends the run at the
        // next entry read, as the lines would have met it.
        for (int element = areaRun.first + 1; element <= f.entryCount; ++element) {
          if (!f.shows(f.factsOf(element))) continue;
          std::string_view text;
          if (const int code = f.store.view(element, text); code != 0) {
            state.entryIndex = static_cast<std::int16_t>(element);
            endOnECode(run, code);
          }
          break;
        }
      }
      now.whole.files += areaRun.totals.files;
      now.whole.bytes += areaRun.totals.bytes;
      now.ofArea.files += areaRun.totals.files;
      now.ofArea.bytes += areaRun.totals.bytes;
      now.lastLineBlank = !f.singleColumn;
    }
    if (summary.failedAt != 0) {
      state.entryIndex = static_cast<std::int16_t>(summary.failedAt);
      endOnECode(run, summary.code);
    }
  }
  // As the walk through the entries leaves it.
  state.entryIndex = entryIndexAfter(f.entryCount);
  outline.end = std::move(now);
  // The lines are made from the store after this: one given back on the way
  // (nothing in a run does that) ends the run as its next read would.
  if (f.entryCount >= 1) {
    std::string_view text;
    endOnECode(run, f.store.view(f.entryCount, text));
  }
  return outline;
}

// The lines of entries `first` to `last`, from `state` on, added to `bytes`.
// Reads only what the summaries have read without fail before.
void addEntries(const BodyForm& f, const std::vector<std::string>& headings, BodyState state,
                int first, int last, std::string& entry, std::string& bytes) {
  const ListingColours& c = f.c;
  Lines lines(bytes);
  int copied = 0;
  for (int element = first; element <= last; ++element) {
    const EntryFacts* facts = f.factsOf(element);
    if (!f.shows(facts)) continue;
    (void)f.store.get(element, f.entryLength, entry, copied);
    // The entries lie scattered in the store once sorted: the next one is
    // fetched while this one is written.
    if (element < f.entryCount) f.store.prefetch(element + 1);

    const FreeFileEntry::View fields(entry);
    const std::string_view areaField = fields.area();
    if (f.byArea && areaField != state.lastAreaShown) {
      if (f.totals && state.whole.files > 0) addTotals(f, state, state.ofArea, lines);
      (void)entersArea(f, state, areaField);
      lines.line(f.areaRule);
      lines.line(c.headingCode, headings[state.nextHeading++]);
      lines.line(f.areaRule);
    }
    if (facts != nullptr) {
      state.whole.add(*facts);
      state.ofArea.add(*facts);
    }

    const std::string_view name = fields.name();
    const std::string_view size = fields.size();
    const std::string_view description = fields.description();
    if (f.singleColumn) {
      const std::size_t width = c.textCode.empty() ? kPlainLineWidth : kCodedLineWidth;
      lines.cutLine(width, c.textCode, name, c.sizeCode, kilobyteText(size), " ", c.textCode,
                    description);
      state.lastLineBlank = false;
    } else {
      const DescriptionParts parts = splitDescription(description);
      lines.line(c.textCode, name, f.sizeLead, size, f.separator, parts.first);
      lines.line(f.dateLead, fields.date(), f.downloadsLead, fields.downloads(), f.separator,
                 parts.second);
      lines.line(" ");
      state.lastLineBlank = true;
    }
  }
}

// The pieces of a body, made on other threads a few ahead of the one the
// run's thread writes, and handed over in order. A piece no thread has
// taken yet, or one a thread could not make, is made on the run's thread.
class PiecesAhead {
 public:
  // The threads start at once and wait for the summaries to make, then for
  // the body's outline.
  PiecesAhead(const BodyForm& form, int pieces, int perPiece)
      : form_(form), pieces_(pieces), perPiece_(perPiece) {
    if (pieces_ < 2) return;
    const unsigned processors = processorCount();
    if (processors < 2) return;
    const unsigned threads =
        std::min({processors - 1, kMostPieceThreads, static_cast<unsigned>(pieces_ - 1)});
    slots_.resize(2 * threads + 2);
    // Each slot has room for a piece from the start, taken here: the threads
    // ask the heap for nothing while they make pieces, and no piece is
    // copied as it grows. Without the room, a piece grows as it is made.
    const std::size_t room =
        static_cast<std::size_t>(perPiece_) *
        (static_cast<std::size_t>(std::max(form_.entryLength, 0)) + kLineBytesBesideEntry);
    for (auto& slot : slots_) {
      slot = std::make_unique<Slot>();
      try {
        slot->bytes.reserve(room);
      } catch (const std::bad_alloc&) {
      }
    }
    // The threads start holding the ending signals: they are the run's
    // thread's to take.
    InterruptsHeld held;
    for (unsigned k = 0; k < threads; ++k) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // the run's thread makes what no thread takes
      }
    }
  }
  // The summary of every piece, made side by side with the threads. One a
  // thread could not make (memory) is made here, where that ends the run.
  const std::vector<PieceSummary>& summarize() {
    summaries_.assign(static_cast<std::size_t>(pieces_), PieceSummary{});
    summarized_.assign(static_cast<std::size_t>(pieces_), 0);
    if (!threads_.empty()) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        summarizing_ = true;
      }
      room_.notify_all();
      for (;;) {
        int index = 0;
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          if (summaryClaimed_ == pieces_) break;
          index = summaryClaimed_++;
        }
        summarizeSafely(index);
        const std::lock_guard<std::mutex> lock(mutex_);
        if (++summariesDone_ == pieces_) allSummarized_ = true;
      }
      (void)watchFor(allSummarized_);
      std::unique_lock<std::mutex> lock(mutex_);
      made_.wait(lock, [this] { return summariesDone_ == pieces_; });
    }
    for (int index = 0; index < pieces_; ++index) {
      if (summarized_[static_cast<std::size_t>(index)] == 0) summarizeOne(index);
    }
    return summaries_;
  }

  // Lets the pieces of `outline`, which outlives this, be made.
  void start(const BodyOutline& outline) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      outline_ = &outline;
      outlined_ = true;
    }
    room_.notify_all();
  }
  ~PiecesAhead() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    room_.notify_all();
    for (HelperThread& thread : threads_) thread.joinSoon();
  }
  PiecesAhead(const PiecesAhead&) = delete;
  PiecesAhead& operator=(const PiecesAhead&) = delete;

  int count() const { return pieces_; }
  // False when every piece is made on the run's thread, with makeHere.
  bool sideBySide() const { return !threads_.empty(); }

  // Adds the lines of piece `index` to `bytes`, made here.
  void makeHere(int index, std::string& entry, std::string& bytes) const {
    make(index, entry, bytes);
  }

  // The bytes of the next piece in order, made side by side. They stay as
  // they are until handBack().
  const std::string& next(std::string& entry) {
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& slot = slotOf(taken_);
    if (claimed_ == taken_) {
      ++claimed_;
      lock.unlock();
      slot.made = false;
      slot.bytes.clear();
      make(taken_, entry, slot.bytes);
      slot.made = true;
      lock.lock();
      slot.ready = true;
    }
    if (!slot.ready) {
      // Its thread is about to finish it: watched for rather than slept on.
      lock.unlock();
      (void)watchFor(slot.ready);
      lock.lock();
    }
    made_.wait(lock, [&slot] { return slot.ready.load(); });
    ++taken_;
    lock.unlock();
    if (!slot.made) {
      // Its thread ran out of memory: made here, where that ends the run.
      slot.bytes.clear();
      make(taken_ - 1, entry, slot.bytes);
    }
    return slot.bytes;
  }
  // True when the next piece is made already and may be taken before the
  // ones taken are handed back.
  bool nextIsReady() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return taken_ < pieces_ && claimed_ > taken_ && slotOf(taken_).ready &&
           taken_ - handedBack_ < static_cast<int>(slots_.size()) / 2;
  }
  // The pieces taken are written: their slots take the next ones.
  void handBack() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      for (; handedBack_ < taken_; ++handedBack_) slotOf(handedBack_).ready = false;
    }
    room_.notify_all();
  }

 private:
  struct Slot {
    std::string bytes;
    bool made = false;
    // Set and cleared under the mutex; watched without it.
    std::atomic<bool> ready{false};
  };

  Slot& slotOf(int index) { return *slots_[static_cast<std::size_t>(index) % slots_.size()]; }

  void summarizeOne(int index) {
    const int first = index * perPiece_ + 1;
    const int last = std::min(form_.entryCount, first + perPiece_ - 1);
    summarizePiece(form_, first, last, summaries_[static_cast<std::size_t>(index)]);
    summarized_[static_cast<std::size_t>(index)] = 1;
  }
  void summarizeSafely(int index) noexcept {
    try {
      summarizeOne(index);
    } catch (...) {
      // Left for the run's thread.
    }
  }

  void make(int index, std::string& entry, std::string& bytes) const {
    const int first = index * outline_->perPiece + 1;
    const int last = std::min(form_.entryCount, first + outline_->perPiece - 1);
    addEntries(form_, outline_->headings, outline_->pieceStarts[static_cast<std::size_t>(index)],
               first, last, entry, bytes);
  }

  void work() {
    std::string entry;
    for (;;) {
      int index = 0;
      {
        // A piece is taken once the one in its slot has been written.
        std::unique_lock<std::mutex> lock(mutex_);
        auto workToDo = [this] {
          return stopping_ || claimed_ == pieces_ || (summarizing_ && summaryClaimed_ < pieces_) ||
                 (outline_ != nullptr && claimed_ < handedBack_ + static_cast<int>(slots_.size()));
        };
        if (!workToDo() && summarizing_ && outline_ == nullptr) {
          // The summaries are made: the outline follows in a moment, and the
          // thread that watches for it starts on the pieces at once.
          lock.unlock();
          (void)watchFor(outlined_);
          lock.lock();
        }
        room_.wait(lock, workToDo);
        if (stopping_) return;
        if (summarizing_ && summaryClaimed_ < pieces_) {
          index = summaryClaimed_++;
          lock.unlock();
          summarizeSafely(index);
          passOnEndingSignals();
          lock.lock();
          if (++summariesDone_ == pieces_) allSummarized_ = true;
          lock.unlock();
          made_.notify_all();
          continue;
        }
        if (claimed_ == pieces_) return;
        index = claimed_++;
      }
      Slot& slot = slotOf(index);
      slot.bytes.clear();
      try {
        make(index, entry, slot.bytes);
        slot.made = true;
      } catch (...) {
        slot.made = false;
      }
      passOnEndingSignals();
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        slot.ready = true;
      }
      made_.notify_all();
    }
  }

  const BodyForm& form_;
  const BodyOutline* outline_ = nullptr;  // under the mutex until started
  std::atomic<bool> outlined_{false};     // set with outline_; watched without the mutex
  const int pieces_;
  const int perPiece_;
  std::vector<PieceSummary> summaries_;
  std::vector<char> summarized_;  // by piece: its summary was made
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<HelperThread> threads_;
  std::mutex mutex_;
  std::condition_variable room_;  // a slot was written, or the end
  std::condition_variable made_;  // a piece is ready
  int claimed_ = 0;               // pieces taken to be made
  int taken_ = 0;                 // pieces handed to the run's thread
  int handedBack_ = 0;            // pieces written, their slots free again
  bool summarizing_ = false;      // summaries are to be made
  int summaryClaimed_ = 0;        // summaries taken to be made
  int summariesDone_ = 0;
  std::atomic<bool> allSummarized_{false};  // set under the mutex; watched without it
  bool stopping_ = false;
};

// The lines of a body from its outline, written to `out`: the header, the
// entries in pieces, and what ends the body. `bytes` and `entry` are the
// calling thread's buffers.
void writeBody(const BodyForm& form, const std::string& bbsName, const BodyOutline& outline,
               PiecesAhead& pieces, ListingFile& out, std::string& bytes, std::string& entry) {
  const ListingColours& c = form.c;
  bytes.clear();
  {
    Lines lines(bytes);
    addHeader(bbsName, c, listingTitle(form.newDays), lines);
  }
  // The pieces ready are written together: the file system takes one
  // long write faster than the same bytes in several.
  std::vector<std::string_view> gathered;
  std::size_t gatheredBytes = 0;
  for (int k = 0; k < pieces.count(); ++k) {
    if (!pieces.sideBySide()) {
      pieces.makeHere(k, entry, bytes);
      if (bytes.size() >= kWriteBytes) {
        out.write(bytes);
        bytes.clear();
      }
      continue;
    }
    const std::string& piece = pieces.next(entry);
    if (k == 0) {
      // The header goes with the first piece.
      gathered.push_back(bytes);
      gatheredBytes += bytes.size();
    }
    gathered.push_back(piece);
    gatheredBytes += piece.size();
    if (k + 1 == pieces.count() || gatheredBytes >= kGatherBytes || !pieces.nextIsReady()) {
      out.writeEach(gathered);
      gathered.clear();
      gatheredBytes = 0;
      pieces.handBack();
    }
  }
  if (pieces.sideBySide()) bytes.clear();
  BodyState state = outline.end;
  {
    Lines lines(bytes);
    if (form.newDays && state.whole.files == 0) {
      const std::string none = noNewFilesText(*form.newDays);
      lines.line(centring(none), c.textCode, none);
      state.lastLineBlank = false;
    }
    if (form.totals) {
      if (form.byArea && state.whole.files > 0) addTotals(form, state, state.ofArea, lines);
      addTotals(form, state, state.whole, lines);
    }
  }
  out.write(bytes);
}

int pieceCount(int entryCount, int perPiece) {
  return (std::max(entryCount, 0) + perPiece - 1) / perPiece;
}

}  // namespace

bool ListingColours::setFor(std::string_view outputEntry) {
  return outputEntry.find(".BBS") != std::string_view::npos ||
         outputEntry.find(".RIP") != std::string_view::npos;
}

ListingColours ListingColours::forOutput(std::string_view outputEntry) {
  ListingColours colours;
  if (setFor(outputEntry)) {
    colours.frameCode = colourCode(kFrameColour);
    colours.boxCode = colourCode(kBoxColour);
    colours.textCode = colourCode(kTextColour);
    colours.sizeCode = colourCode(kSizeColour);
    colours.dateCode = colourCode(kDateColour);
    colours.ruleCode = colourCode(kRuleColour);
    colours.headingCode = colourCode(kHeadingColour);
  }
  return colours;
}

DescriptionParts splitDescription(std::string_view description) {
  constexpr std::size_t kFirstWidth = 44;
  constexpr std::size_t kLowestBreak = 20;
  if (description.size() <= kFirstWidth) return {description, {}};
  for (std::size_t p = kFirstWidth; p >= kLowestBreak; --p) {
    if (description[p - 1] == ' ') return {description.substr(0, p - 1), description.substr(p)};
  }
  return {description.substr(0, kFirstWidth), description.substr(kFirstWidth)};
}

std::string kilobyteText(std::string_view sizeField) {
  // A size of 10,000,000 bytes or more stands in thousands ("k") or millions
  // ("M"); in six characters it is given in millions.
  if (!sizeField.empty() && (sizeField.back() == 'k' || sizeField.back() == 'M')) {
    std::uint64_t value = 0;
    for (char ch : sizeField) {
      if (ch >= '0' && ch <= '9') value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    if (sizeField.back() == 'k') value /= 1000;
    std::string text = groupedDigits(value) + 'M';
    if (text.size() < 6) text.insert(0, 6 - text.size(), ' ');
    return text;
  }
  // In a comma-grouped, right-justified field the first five characters are
  // the thousands with their own grouping comma.
  std::string text(sizeField.substr(0, 5));
  text += 'k';
  if (leadingValue(text) < 1) return "    1k";
  return text;
}

bool isNewFile(std::uint16_t dayNumber, int newDays, std::int64_t today) {
  return dayNumber != kNoDate && dayNumber >= today - newDays;
}

std::string listingTitle(std::optional<int> newDays) {
  if (!newDays) return std::string(kTitle);
  if (*newDays == 0) return "New Free Files of Today";
  if (*newDays == 1) return "New Free Files of Today and Yesterday";
  return "New Free Files of the Last " + std::to_string(*newDays) + " Days";
}

std::string noNewFilesText(int newDays) {
  if (newDays == 0) return "There are no new free files today.";
  if (newDays == 1) return "There are no new free files of today or yesterday.";
  return "There are no new free files of the last " + std::to_string(newDays) + " days.";
}

std::string totalsText(std::uint64_t files, std::uint64_t bytes) {
  return groupedDigits(files) + (files == 1 ? " file, " : " files, ") + groupedDigits(bytes) +
         (bytes == 1 ? " byte" : " bytes");
}

std::string areaHeadingText(int area, const AreaNameLookup& areaName) {
  const std::string name = areaName ? areaName(area) : std::string();
  const std::string number = formatNumber(area);
  constexpr std::string_view kLead = "File Area #";
  constexpr std::string_view kBetween = " - ";
  const std::size_t length =
      kLead.size() + number.size() + (name.empty() ? 0 : kBetween.size() + name.size());
  // Put together in place: a listing has a heading for each of its areas.
  const int n = (kRuleWidth - static_cast<int>(length)) / 2;
  std::string text;
  text.reserve(static_cast<std::size_t>(std::max(n, 0)) + length);
  text.append(static_cast<std::size_t>(std::max(n, 0)), ' ').append(kLead).append(number);
  if (!name.empty()) text.append(kBetween).append(name);
  return text;
}

void setEntriesPerListingPiece(int entries) {
  entriesPerPiece = entries > 0 ? entries : kEntriesPerPiece;
}

struct ListingOutlines::Kept {
  std::optional<int> newDays;
  bool totals = false;
  BodyOutline outline;
};

ListingOutlines::ListingOutlines() = default;
ListingOutlines::~ListingOutlines() = default;

const ListingOutlines::Kept* ListingOutlines::keptFor(std::optional<int> newDays,
                                                      bool totals) const {
  for (const auto& kept : kept_) {
    if (kept->newDays == newDays && kept->totals == totals) return kept.get();
  }
  return nullptr;
}

void ListingOutlines::whenOutlined(std::function<void()> then) { outlined_ = std::move(then); }

void noteEntriesGoneThrough(RunState& state) {
  state.entryIndex = entryIndexAfter(state.entryCount);
}

void writeListing(Run& run, EntryStore& store, ListingFile& out, const AreaNameLookup& areaName,
                  std::string_view outputEntry, const ListingScope& scope,
                  ListingOutlines* outlines) {
  const ListingColours c = ListingColours::forOutput(outputEntry);
  const BodyForm form(c, run.settings.byArea, run.settings.singleColumn, scope,
                      run.state.entryCount, run.state.maxEntryLength, store);
  const int perPiece = std::max(1, entriesPerPiece);
  // Declared before the pieces, whose threads read its outlines until they
  // are joined.
  ListingOutlines alone;
  ListingOutlines& work = outlines != nullptr ? *outlines : alone;
  PiecesAhead pieces(form, pieceCount(form.entryCount, perPiece), perPiece);

  // A body of the same scope as one made before stands on the same outline:
  // the same entries read back, the same area names, the same totals.
  const ListingOutlines::Kept* kept = work.keptFor(form.newDays, form.totals);
  if (kept == nullptr) {
    auto made = std::make_unique<ListingOutlines::Kept>();
    made->newDays = form.newDays;
    made->totals = form.totals;
    made->outline = composeOutline(run, areaName, form, perPiece, pieces.summarize());
    kept = made.get();
    work.kept_.push_back(std::move(made));
  } else {
    // As if its entries had been gone through again.
    noteEntriesGoneThrough(run.state);
  }
  pieces.start(kept->outline);
  if (work.outlined_) {
    const std::function<void()> then = std::move(work.outlined_);
    work.outlined_ = nullptr;
    then();
  }
  // The run's own buffers, kept from listing to listing.
  writeBody(form, run.bbs.bbsName, kept->outline, pieces, out, work.bytes_, work.entry_);
}

BodyBeside::BodyBeside(const Run& run, const EntryStore& store, std::string_view outputEntry,
                       const ListingScope& scope, const ListingOutlines& outlines)
    : colours_(ListingColours::forOutput(outputEntry)),
      byArea_(run.settings.byArea),
      singleColumn_(run.settings.singleColumn),
      scope_(scope),
      entryCount_(run.state.entryCount),
      entryLength_(run.state.maxEntryLength),
      bbsName_(run.bbs.bbsName),
      store_(store) {
  const BodyForm form(colours_, byArea_, singleColumn_, scope_, entryCount_, entryLength_, store_);
  kept_ = outlines.keptFor(form.newDays, form.totals);
}

void BodyBeside::write(ListingFile& out) const {
  if (kept_ == nullptr) return;
  const BodyOutline& outline = kept_->outline;
  const BodyForm form(colours_, byArea_, singleColumn_, scope_, entryCount_, entryLength_, store_);
  PiecesAhead pieces(form, pieceCount(form.entryCount, outline.perPiece), outline.perPiece);
  pieces.start(outline);
  std::string bytes;
  std::string entry;
  writeBody(form, bbsName_, outline, pieces, out, bytes, entry);
}

}  // namespace talvoren

#include "listing/listing_writer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "listing/display_codes.h"
#include "listing/free_file_entry.h"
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
// One entry adds at most eight lines (the totals of the area before it, its
// heading and a two-line block); the lines go to the file in batches of
// about 92, as soon as fewer than eight of 100 places are left.
constexpr int kBatchLines = 100;
constexpr int kFlushAbove = kBatchLines - 8;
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
// CR LF and handed to the listing file a batch at a time: no line is copied
// on its way but into the file's own buffer.
class Batch {
 public:
  explicit Batch(ListingFile& out) : out_(out), bytes_(16 * 1024, '\0') {}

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
  // The lines since the last batch, counted as the places they fill.
  int nextPlace() const { return next_; }
  void setNextPlace(int n) { next_ = n; }
  // Hands the batch to the file; its places start again at 1.
  void flush() {
    if (size_ > 0) out_.write(std::string_view(bytes_.data(), size_));
    size_ = 0;
    next_ = 1;
  }

 private:
  // Room for a line of `length` characters and its line end; where it starts.
  std::size_t start(std::size_t length) {
    const std::size_t needed = size_ + length + 2;
    if (needed > bytes_.size()) bytes_.resize(std::max(needed, bytes_.size() * 2));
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
    ++next_;
  }

  ListingFile& out_;
  std::string bytes_;  // its size is the room; size_ of it is used
  std::size_t size_ = 0;
  int next_ = 1;
};

// The name box in places 2 to 4 (place 1 stays free), a blank line, the
// title and its underline, a blank line; entries follow from place 9.
void addHeader(const std::string& bbsName, const ListingColours& c, std::string_view title,
               Batch& lines) {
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
  lines.setNextPlace(9);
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
  std::string text = "File Area #" + formatNumber(area);
  if (!name.empty()) text += " - " + name;
  const int n = (kRuleWidth - static_cast<int>(text.size())) / 2;
  if (n > 0) text.insert(0, spaces(n));
  return text;
}

void writeListing(Run& run, EntryStore& store, ListingFile& out, const AreaNameLookup& areaName,
                  std::string_view outputEntry, const ListingScope& scope) {
  const ListingColours c = ListingColours::forOutput(outputEntry);
  const RunSettings& settings = run.settings;
  RunState& state = run.state;
  const std::string areaRule = rule(c);
  // The fixed runs between the fields of a two-line entry, codes and all,
  // joined once for the whole listing.
  const std::string sizeLead = c.sizeCode + " Size: ";
  const std::string separator = c.ruleCode + " | " + c.textCode;
  const std::string dateLead = c.dateCode + "Date: ";
  const std::string downloadsLead = "  " + c.headingCode + "DL's: ";
  std::string lastAreaShown;

  const int count = state.entryCount;
  // Without the facts of every entry there is nothing to pick or count by.
  const bool haveFacts =
      scope.facts != nullptr && scope.facts->size() >= static_cast<std::size_t>(std::max(count, 0));
  const std::optional<int> newDays = haveFacts ? scope.newDays : std::nullopt;
  const bool totals = haveFacts && scope.totals;

  Batch lines(out);
  addHeader(run.bbs.bbsName, c, listingTitle(newDays), lines);

  // Totals stand after a blank line; the header ends with one, and so does
  // a two-line entry.
  bool lastLineBlank = true;
  Totals whole;
  Totals ofArea;
  const auto addTotals = [&](const Totals& t) {
    if (!lastLineBlank) lines.line(" ");
    lines.line(c.textCode, totalsText(t.files, t.bytes));
    lastLineBlank = false;
  };

  // One entry read back at a time into the same text, so that its room is
  // reused from entry to entry.
  std::string entry;
  int copied = 0;
  // The element number lives in entryIndex, so that a failing read is
  // reported with the element it was reading.
  for (state.entryIndex = 1; state.entryIndex <= count; ++state.entryIndex) {
    const EntryFacts* facts =
        haveFacts ? &(*scope.facts)[static_cast<std::size_t>(state.entryIndex - 1)] : nullptr;
    if (newDays && !isNewFile(facts->dayNumber, *newDays, scope.today)) continue;
    endOnECode(run, store.get(state.entryIndex, state.maxEntryLength, entry, copied));
    // The entries lie scattered in the store once sorted: the next one is
    // fetched while this one is written.
    if (state.entryIndex < count) store.prefetch(state.entryIndex + 1);

    const FreeFileEntry::View fields(entry);
    const std::string_view areaField = fields.area();
    if (settings.byArea && areaField != lastAreaShown) {
      if (totals && whole.files > 0) addTotals(ofArea);
      ofArea = Totals{};
      const std::string heading =
          areaHeadingText(static_cast<int>(leadingValue(areaField)), areaName);
      lines.line(areaRule);
      lines.line(c.headingCode, heading);
      lines.line(areaRule);
      lastLineBlank = false;
      lastAreaShown = areaField;
    }
    if (facts != nullptr) {
      whole.add(*facts);
      ofArea.add(*facts);
    }

    const std::string_view name = fields.name();
    const std::string_view size = fields.size();
    const std::string_view description = fields.description();

    if (settings.singleColumn) {
      const std::size_t width = c.textCode.empty() ? kPlainLineWidth : kCodedLineWidth;
      lines.cutLine(width, c.textCode, name, c.sizeCode, kilobyteText(size), " ", c.textCode,
                    description);
      lastLineBlank = false;
    } else {
      const DescriptionParts parts = splitDescription(description);
      lines.line(c.textCode, name, sizeLead, size, separator, parts.first);
      lines.line(dateLead, fields.date(), downloadsLead, fields.downloads(), separator,
                 parts.second);
      lines.line(" ");
      lastLineBlank = true;
    }

    if (lines.nextPlace() > kFlushAbove) lines.flush();
  }
  if (newDays && whole.files == 0) {
    const std::string none = noNewFilesText(*newDays);
    lines.line(centring(none), c.textCode, none);
    lastLineBlank = false;
  }
  if (totals) {
    if (settings.byArea && whole.files > 0) addTotals(ofArea);
    addTotals(whole);
  }
  lines.flush();
}

}  // namespace talvoren

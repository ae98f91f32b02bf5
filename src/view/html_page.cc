#include "view/html_page.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "listing/display_codes.h"
#include "platform/calendar.h"
#include "platform/cp437.h"
#include "services/errors.h"
#include "view/listing_decoder.h"
#include "view/listing_source.h"
#include "view/page_file.h"

namespace talvoren {
namespace {

constexpr std::string_view kUsage =
    "Usage: talvoren --html LISTING [PAGE]\n"
    "Writes a listing (.BBS, .RIP or plain text) as a web page: the PC's colours\n"
    "and characters in UTF-8, one self-contained HTML file. The page replaces PAGE\n"
    "only once it is complete; without PAGE it goes to standard output. LISTING is\n"
    "a host path, or else a DOS name through the drive map (TALVOREN_DRIVE_C and so\n"
    "on). Exit status: 0 when the page is written, 1 otherwise.\n";

// The listing's own colours where it sets none: the PC's grey on black.
constexpr int kDefaultForeground = 7;
constexpr int kDefaultBackground = 0;

// The name box's middle line: blanks, then the vertical line, a blank, the
// name, a blank, the vertical line.
constexpr char kBoxVertical = '\xBA';
// Below the name box comes the title ("Listing of Free Files", "New Free
// Files of the Last 7 Days"); a listing without a name box is known by then,
// or after this many lines.
constexpr std::string_view kListingTitle = "Free Files";
constexpr int kLinesBeforeTitle = 16;
constexpr std::size_t kLookedAtPerLine = 256;

// The page is handed on in pieces of about this size.
constexpr std::size_t kPieceBytes = 64 * 1024;

// The text is 16 pixels high, or less where 80 columns would not fit the
// window (a monospaced character is about 0.6 of its height wide, so 2% of
// the window's width is just under an 80th of it). Each row is exactly as
// high as the text: a box or rule character of the PC reaches from row to
// row, so the rows meet with no gap between them.
constexpr std::string_view kFont =
    "font-family:\"DejaVu Sans Mono\",\"Liberation Mono\",Consolas,monospace;"
    "font-size:min(16px,2vw);line-height:1";

std::string style() {
  std::string css =
      "body{margin:0;padding:16px 0;background:#000000}\n"
      "pre{width:80ch;margin:0 auto;" +
      std::string(kFont) + ";color:" + paletteHex(kDefaultForeground) +
      ";background:" + paletteHex(kDefaultBackground) +
      ";overflow-x:auto}\n"
      ".made{width:80ch;margin:1em auto 0;" +
      std::string(kFont) + ";color:" + paletteHex(8) +
      "}\n"
      ".cls{display:block;border-top:1px solid " +
      paletteHex(8) + ";margin:0.6em 0}\n";
  // Black is the page's own background: painted again, it would cover the
  // descenders of the row above, which the rows' touching lets reach into it.
  for (int colour = 0; colour < 16; ++colour) {
    css += ".f" + std::to_string(colour) + "{color:" + paletteHex(colour) + "}";
    css += ".b" + std::to_string(colour) + "{background:" +
           (colour == kDefaultBackground ? std::string("transparent") : paletteHex(colour)) + "}\n";
  }
  return css;
}

// What a listing byte becomes on the page: its character in UTF-8, or the
// entity of one of the four that HTML gives a meaning. Eight bytes in all,
// so that an entry is copied whole in one move and the end moved on by its
// length.
struct PageCharacter {
  char bytes[7] = {};
  std::uint8_t length = 0;
};
static_assert(sizeof(PageCharacter) == 8);

std::array<PageCharacter, 256> makePageCharacters() {
  std::array<PageCharacter, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    std::string_view text = cp437ToUtf8(static_cast<std::uint8_t>(byte));
    if (byte == '&') text = "&amp;";
    if (byte == '<') text = "&lt;";
    if (byte == '>') text = "&gt;";
    if (byte == '"') text = "&quot;";
    PageCharacter& entry = table[static_cast<std::size_t>(byte)];
    text.copy(entry.bytes, text.size());
    entry.length = static_cast<std::uint8_t>(text.size());
  }
  return table;
}

const std::array<PageCharacter, 256>& pageCharacters() {
  static const std::array<PageCharacter, 256> table = makePageCharacters();
  return table;
}

// The most a listing byte becomes on the page ("&quot;"), and the room a
// run of `length` bytes may take, the last entry's whole copy included.
constexpr std::size_t kLongestOnPage = 6;
constexpr std::size_t roomForEscaped(std::size_t length) {
  return length * kLongestOnPage + sizeof(PageCharacter);
}

// Eight bytes at once: true when each goes onto the page as it is,
// printable ASCII but the four that HTML gives a meaning. (A byte or'ed
// with 4 is '&' only for '"' and '&', or'ed with 2 is '>' only for '<' and
// '>'.)
bool plainOnPage(std::uint64_t eight) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const auto hasZero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  const std::uint64_t quoteOrAmpersand = (eight | kOnes * 4) ^ (kOnes * '&');
  const std::uint64_t angle = (eight | kOnes * 2) ^ (kOnes * '>');
  return allPlainAscii(eight) && (hasZero(quoteOrAmpersand) | hasZero(angle)) == 0;
}

#if defined(__SSE2__)
// Sixteen bytes at once, the same test: printable ASCII is above 31 as a
// signed byte, and none of 127 and the four.
bool plainOnPage(__m128i sixteen) {
  const __m128i printable = _mm_cmpgt_epi8(sixteen, _mm_set1_epi8(0x1F));
  const __m128i meaning = _mm_or_si128(
      _mm_cmpeq_epi8(sixteen, _mm_set1_epi8(0x7F)),
      _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(sixteen, _mm_set1_epi8(4)), _mm_set1_epi8('&')),
                   _mm_cmpeq_epi8(_mm_or_si128(sixteen, _mm_set1_epi8(2)), _mm_set1_epi8('>'))));
  return _mm_movemask_epi8(_mm_andnot_si128(meaning, printable)) == 0xFFFF;
}
#endif

// Bytes as their characters, with the four that HTML gives a meaning
// escaped, written at `at`, which has roomForEscaped(bytes.size()); returns
// the new end. Most runs are plain text from end to end: they are looked at
// and copied a block at a time, the last block reaching back over bytes
// already copied as they are, so that no byte of them is taken alone. Put
// in place at each call: most runs are a few bytes long.
[[gnu::always_inline]] inline char* escapeInto(char* at, std::string_view bytes) {
  const char* from = bytes.data();
  const char* const end = from + bytes.size();
  bool lastBlockPlain = false;
#if defined(__SSE2__)
  while (end - from >= 16) {
    const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    if (!plainOnPage(sixteen)) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), sixteen);
    at += 16;
    from += 16;
    lastBlockPlain = true;
  }
  if (lastBlockPlain && end - from < 16) {
    const std::ptrdiff_t left = end - from;
    const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
    if (plainOnPage(sixteen)) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + left - 16), sixteen);
      return at + left;
    }
  }
#endif
  if (!lastBlockPlain && end - from >= 8 && end - from <= 16) {
    const std::ptrdiff_t length = end - from;
    std::uint64_t first;
    std::uint64_t last;
    std::memcpy(&first, from, 8);
    std::memcpy(&last, end - 8, 8);
    if (plainOnPage(first) && plainOnPage(last)) {
      std::memcpy(at, &first, 8);
      std::memcpy(at + length - 8, &last, 8);
      return at + length;
    }
  }
  const std::array<PageCharacter, 256>& table = pageCharacters();
  while (from != end) {
    std::uint64_t eight;
    if (end - from >= 8 && (std::memcpy(&eight, from, 8), plainOnPage(eight))) {
      std::memcpy(at, &eight, 8);
      at += 8;
      from += 8;
      continue;
    }
    const PageCharacter& entry = table[static_cast<std::uint8_t>(*from++)];
    std::memcpy(at, &entry, sizeof entry);
    at += entry.length;
  }
  return at;
}

// The same, appended to a string.
void appendEscaped(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  out.resize(start + roomForEscaped(bytes.size()));
  char* const end = escapeInto(out.data() + start, bytes);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

// The opening tag of a coloured run, for each colour attribute, in a fixed
// entry that is copied whole.
struct SpanOpening {
  char bytes[31] = {};
  std::uint8_t length = 0;
};

const std::array<SpanOpening, 256>& spanOpenings() {
  static const std::array<SpanOpening, 256> openings = [] {
    std::array<SpanOpening, 256> tags{};
    for (int attribute = 0; attribute < 256; ++attribute) {
      const std::string tag = "<span class=\"b" + std::to_string(attribute >> 4) + " f" +
                              std::to_string(attribute & 0x0F) + "\">";
      SpanOpening& entry = tags[static_cast<std::size_t>(attribute)];
      tag.copy(entry.bytes, tag.size());
      entry.length = static_cast<std::uint8_t>(tag.size());
    }
    return tags;
  }();
  return openings;
}

constexpr std::string_view kSpanClosing = "</span>";

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The BBS name when `line` (its shown bytes) is the name box's middle line.
std::optional<std::string_view> boxedName(std::string_view line) {
  line = trimmed(line);
  if (line.size() < 4 || line.front() != kBoxVertical || line.back() != kBoxVertical) {
    return std::nullopt;
  }
  const std::string_view name = trimmed(line.substr(1, line.size() - 2));
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

class HtmlPageWriter::Page : public ListingEvents {
 public:
  Page(std::string_view fileName, PageSink sink, std::string_view madeAt)
      : fileName_(fileName), madeAt_(madeAt), sink_(std::move(sink)) {}

  void ripLine() override { ++ripLines_; }

  void lineStart() override {
    lineHasText_ = false;
    lineHasScreenCode_ = false;
    looked_.clear();
  }

  void text(std::string_view bytes) override {
    char* at = room(kSpanClosing.size() + sizeof(SpanOpening) + roomForEscaped(bytes.size()));
    if (wanted_ != open_) {
      if (open_ != kNoColour) at = put(at, kSpanClosing);
      if (wanted_ != kNoColour) {
        const SpanOpening& opening = spanOpenings()[static_cast<std::size_t>(wanted_)];
        std::memcpy(at, &opening, sizeof opening);
        at += opening.length;
      }
      open_ = wanted_;
    }
    used_ = static_cast<std::size_t>(escapeInto(at, bytes) - body_.data());
    lineHasText_ = true;
    anyText_ = true;
    if (!title_ && looked_.size() < kLookedAtPerLine) looked_.append(bytes);
  }

  void code(const DisplayCode& code) override {
    switch (code.kind) {
      case DisplayCodeKind::kColour:
        wanted_ = code.attribute;
        break;
      case DisplayCodeKind::kClearScreen:
        lineHasScreenCode_ = true;
        // A page needs no clearing before its first text.
        if (anyText_) {
          closeSpan();
          append("<span class=\"cls\"></span>");
        }
        break;
      case DisplayCodeKind::kPause:
      case DisplayCodeKind::kEnter:
        lineHasScreenCode_ = true;
        break;
    }
  }

  void lineEnd() override {
    closeSpan();
    if (lineHasText_ || !lineHasScreenCode_) append("\n");
    if (!title_) {
      if (const std::optional<std::string_view> name = boxedName(looked_)) {
        setTitle(*name);
      } else if (looked_.find(kListingTitle) != std::string::npos ||
                 ++linesLookedAt_ >= kLinesBeforeTitle) {
        setTitle(fileName_);
      }
    }
    if (title_ && used_ >= kPieceBytes) handOn();
  }

  void finish() {
    closeSpan();
    if (!title_) setTitle(fileName_);
    std::string end = "</pre>\n";
    if (!madeAt_.empty()) {
      end += "<p class=\"made\">Listing made ";
      appendEscaped(end, madeAt_);
      end += "</p>\n";
    }
    if (ripLines_ > 0) {
      end += "<!-- " + std::to_string(ripLines_) + " RIP graphics line" +
             (ripLines_ == 1 ? "" : "s") + " left out -->\n";
    }
    end += "</body>\n</html>\n";
    append(end);
    handOn();
  }

 private:
  // No colour: the page's own.
  static constexpr int kNoColour = -1;

  // The page's buffer is written through a pointer: room for `bytes` more
  // is made first (the buffer only grows), then the bytes go at the end and
  // `used_` moves on.
  char* room(std::size_t bytes) {
    if (used_ + bytes > body_.size()) body_.resize(std::max(2 * body_.size(), used_ + bytes));
    return body_.data() + used_;
  }

  static char* put(char* at, std::string_view bytes) {
    std::memcpy(at, bytes.data(), bytes.size());
    return at + bytes.size();
  }

  void append(std::string_view bytes) {
    used_ = static_cast<std::size_t>(put(room(bytes.size()), bytes) - body_.data());
  }

  void closeSpan() {
    if (open_ != kNoColour) append(kSpanClosing);
    open_ = kNoColour;
  }

  // The head goes first, once the title is known; the text read meanwhile
  // waits behind it.
  void setTitle(std::string_view titleBytes) {
    std::string head =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width\">\n<title>";
    appendEscaped(head, titleBytes);
    head += "</title>\n<style>\n" + style() + "</style>\n</head>\n<body>\n<pre>\n";
    sink_(head);
    title_ = true;
  }

  void handOn() {
    if (!title_) return;
    sink_(std::string_view(body_.data(), used_));
    used_ = 0;
  }

  std::string fileName_;
  std::string madeAt_;
  PageSink sink_;
  std::string body_;  // the page's bytes not yet handed on, the first used_ of it
  std::size_t used_ = 0;
  int wanted_ = kNoColour;  // the listing's colour
  int open_ = kNoColour;    // the colour of the open <span>
  bool lineHasText_ = false;
  bool lineHasScreenCode_ = false;
  bool anyText_ = false;
  bool title_ = false;
  std::string looked_;  // the shown bytes of the line, while the title is sought
  int linesLookedAt_ = 0;
  int ripLines_ = 0;
};

HtmlPageWriter::HtmlPageWriter(std::string_view fileName, PageSink sink, std::string_view madeAt)
    : page_(std::make_unique<Page>(fileName, std::move(sink), madeAt)),
      decoder_(std::make_unique<ListingDecoder>(*page_)) {}

HtmlPageWriter::~HtmlPageWriter() = default;

void HtmlPageWriter::feed(std::string_view bytes) { decoder_->feed(bytes); }

void HtmlPageWriter::finish() {
  decoder_->finish();
  page_->finish();
}

namespace {

// The last component of a host path or a DOS name.
std::string_view baseName(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\:");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

int runHtml(Host& host, Terminal& messages, const std::vector<std::string>& arguments) {
  const auto fail = [&](std::string_view text) {
    messages.write(text);
    messages.flush();
    return kExitFailed;
  };
  if (arguments.empty() || arguments.size() > 2) return fail(kUsage);
  const std::string& listing = arguments[0];

  ListingSource source(listing, ListingPlace::of(host));
  if (!source.failure().empty()) {
    return fail("talvoren: cannot read " + messageName(listing) + ": " + source.failure() + "\n");
  }

  PageFile page;
  const bool toFile = arguments.size() == 2;
  if (toFile && !page.open(arguments[1], host.environment.workingDirectory())) {
    return fail("talvoren: cannot write " + messageName(arguments[1]) + ": " + page.failure() +
                "\n");
  }
  if (!toFile) host.terminal.expectMuchOutput();
  bool written = true;
  const std::string madeAt = source.modified() > 0 ? localTimeText(source.modified()) : "";
  HtmlPageWriter writer(
      printableName(baseName(listing)),
      [&](std::string_view piece) {
        if (toFile) {
          written = written && page.write(piece);
        } else {
          host.terminal.write(piece);
        }
      },
      madeAt);
  std::string chunk;
  while (written && source.read(chunk)) writer.feed(chunk);
  if (!source.failure().empty()) {
    return fail("talvoren: cannot read " + messageName(listing) + ": " + source.failure() + "\n");
  }
  writer.finish();
  if (!toFile) {
    host.terminal.flush();
    return kExitCompleted;
  }
  if (!written || !page.commit()) {
    return fail("talvoren: cannot write " + messageName(arguments[1]) + ": " + page.failure() +
                "\n");
  }
  return kExitCompleted;
}

}  // namespace talvoren

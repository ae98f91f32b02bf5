#include "view/html_page.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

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
// entity of one of the four that HTML gives a meaning.
struct PageCharacter {
  char bytes[8] = {};
  std::uint8_t length = 0;
};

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

// The bytes that go onto the page as they are: printable ASCII but the
// four that HTML gives a meaning.
constexpr std::array<bool, 256> makePlainOnPage() {
  std::array<bool, 256> plain{};
  for (int byte = 0x20; byte < 0x7F; ++byte) {
    plain[static_cast<std::size_t>(byte)] =
        byte != '&' && byte != '<' && byte != '>' && byte != '"';
  }
  return plain;
}

constexpr std::array<bool, 256> kPlainOnPage = makePlainOnPage();

// A whole run of bytes that goes onto the page as it is. (The runs between
// two colour codes are short: one look each into a table beats words.)
bool plainOnPage(std::string_view bytes) {
  bool plain = true;
  for (const char c : bytes) plain &= kPlainOnPage[static_cast<std::uint8_t>(c)];
  return plain;
}

// Bytes as their characters, with the four that HTML gives a meaning
// escaped. Written straight into the page's buffer: each entry is copied
// whole and the end moved on by its length.
void appendEscaped(std::string& out, std::string_view bytes) {
  // The usual run of text: appended as it is.
  if (plainOnPage(bytes)) {
    out.append(bytes);
    return;
  }
  const std::array<PageCharacter, 256>& table = pageCharacters();
  constexpr std::size_t kLongest = 6;  // "&quot;"
  const std::size_t start = out.size();
  out.resize(start + bytes.size() * kLongest + sizeof(PageCharacter::bytes));
  char* at = out.data() + start;
  const char* from = bytes.data();
  const char* const end = from + bytes.size();
  while (from != end) {
    const PageCharacter& entry = table[static_cast<std::uint8_t>(*from++)];
    std::memcpy(at, entry.bytes, sizeof entry.bytes);
    at += entry.length;
  }
  out.resize(static_cast<std::size_t>(at - out.data()));
}

// The opening tag of a coloured run, for each colour attribute.
const std::array<std::string, 256>& spanOpenings() {
  static const std::array<std::string, 256> openings = [] {
    std::array<std::string, 256> tags;
    for (int attribute = 0; attribute < 256; ++attribute) {
      tags[static_cast<std::size_t>(attribute)] = "<span class=\"b" +
                                                  std::to_string(attribute >> 4) + " f" +
                                                  std::to_string(attribute & 0x0F) + "\">";
    }
    return tags;
  }();
  return openings;
}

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
    if (wanted_ != open_) {
      closeSpan();
      if (wanted_) {
        body_ += spanOpenings()[*wanted_];
      }
      open_ = wanted_;
    }
    appendEscaped(body_, bytes);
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
          body_ += "<span class=\"cls\"></span>";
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
    if (lineHasText_ || !lineHasScreenCode_) body_ += '\n';
    if (!title_) {
      if (const std::optional<std::string_view> name = boxedName(looked_)) {
        setTitle(*name);
      } else if (looked_.find(kListingTitle) != std::string::npos ||
                 ++linesLookedAt_ >= kLinesBeforeTitle) {
        setTitle(fileName_);
      }
    }
    if (title_ && body_.size() >= kPieceBytes) handOn();
  }

  void finish() {
    closeSpan();
    if (!title_) setTitle(fileName_);
    body_ += "</pre>\n";
    if (!madeAt_.empty()) {
      body_ += "<p class=\"made\">Listing made ";
      appendEscaped(body_, madeAt_);
      body_ += "</p>\n";
    }
    if (ripLines_ > 0) {
      body_ += "<!-- " + std::to_string(ripLines_) + " RIP graphics line" +
               (ripLines_ == 1 ? "" : "s") + " left out -->\n";
    }
    body_ += "</body>\n</html>\n";
    handOn();
  }

 private:
  void closeSpan() {
    if (open_) body_ += "</span>";
    open_.reset();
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
    sink_(body_);
    body_.clear();
  }

  std::string fileName_;
  std::string madeAt_;
  PageSink sink_;
  std::string body_;
  std::optional<std::uint8_t> wanted_;  // the listing's colour; none: the page's own
  std::optional<std::uint8_t> open_;    // the colour of the open <span>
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

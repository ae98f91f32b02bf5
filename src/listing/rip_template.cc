#include "listing/rip_template.h"

#include <utility>

#include "services/errors.h"
#include "services/text_reader.h"

namespace talvoren {
namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfText = '\x1A';  // byte 26 ends a text file

}  // namespace

void RipTemplateLineCutter::feed(std::string_view bytes, std::vector<std::string>& complete) {
  if (ended_) return;
  for (const char byte : bytes) {
    if (byte == kEndOfText) {
      ended_ = true;
      return;
    }
    if (byte == '\0') continue;
    if (byte == kLineFeed && dropFeed_) {
      dropFeed_ = false;
      continue;
    }
    dropFeed_ = false;
    if (byte == kCarriageReturn && !afterKeptFeed_) {
      complete.push_back(std::move(line_));
      line_.clear();
      open_ = false;
      dropFeed_ = true;
      continue;
    }
    if (line_.size() == kMaxLineBytes) throw RunError{kOutOfStringSpace};
    line_ += byte;
    open_ = true;
    afterKeptFeed_ = byte == kLineFeed;
  }
}

void RipTemplateLineCutter::finish(std::vector<std::string>& complete) {
  if (open_) complete.push_back(std::move(line_));
  line_.clear();
  open_ = false;
}

bool readRipTemplate(Run& run, LineBuffer& lines) {
  const std::string& name = run.state.ripTemplateName;
  Diagnosis& diagnosis = run.diagnosis;
  if (run.files.CountMatchingFiles(name) != 1) {
    RunNote note;
    note.kind = NoteKind::kRipWithoutTemplate;
    note.dosName = diagnosis.dosName;
    note.text = name;
    diagnosis.notes.push_back(std::move(note));
    return false;
  }
  // A failure while the template is read is the template's, not the listing's.
  const RunStep step = diagnosis.step;
  std::string listing = diagnosis.dosName;
  std::string listingPath = diagnosis.hostPath;
  diagnosis.begin(RunStep::kReadingRipTemplate, name);
  // The whole template goes into the buffer before anything is written, so
  // a template that does not fit fails before the listing holds any of it;
  // its 101st line ends the reading.
  TextFileReader file(run.drives, name);
  RipTemplateLineCutter cutter;
  std::vector<std::string> complete;
  lines.setNextSlot(1);
  auto store = [&] {
    for (const std::string& line : complete) lines.add(line);
    complete.clear();
  };
  while (!cutter.ended()) {
    const std::string_view bytes = file.next();
    if (bytes.empty()) break;
    cutter.feed(bytes, complete);
    store();
  }
  cutter.finish(complete);
  store();
  diagnosis.begin(step, std::move(listing));
  diagnosis.hostPath = std::move(listingPath);
  return true;
}

void copyRipTemplate(Run& run, LineBuffer& lines, ListingFile& out) {
  if (readRipTemplate(run, lines)) lines.flushLines(out);
}

}  // namespace talvoren

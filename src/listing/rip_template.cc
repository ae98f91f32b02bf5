#include "listing/rip_template.h"

#include <utility>

namespace talvoren {
namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfText = '\x1A';  // byte 26 ends a text file

}  // namespace

std::vector<std::string> ripTemplateLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;           // a line has begun and not yet ended
  bool afterKeptFeed = false;  // the last byte taken was a line feed kept in the line
  bool dropFeed = false;       // the last byte ended a line with a carriage return
  for (const char byte : bytes) {
    if (byte == kEndOfText) break;
    if (byte == '\0') continue;
    if (byte == kLineFeed && dropFeed) {
      dropFeed = false;
      continue;
    }
    dropFeed = false;
    if (byte == kCarriageReturn && !afterKeptFeed) {
      lines.push_back(std::move(line));
      line.clear();
      open = false;
      dropFeed = true;
      continue;
    }
    line += byte;
    open = true;
    afterKeptFeed = byte == kLineFeed;
  }
  if (open) lines.push_back(std::move(line));
  return lines;
}

void copyRipTemplate(Run& run, LineBuffer& lines, ListingFile& out) {
  const std::string& name = run.state.ripTemplateName;
  Diagnosis& diagnosis = run.diagnosis;
  if (run.files.CountMatchingFiles(name) != 1) {
    RunNote note;
    note.kind = NoteKind::kRipWithoutTemplate;
    note.dosName = diagnosis.dosName;
    note.text = name;
    diagnosis.notes.push_back(std::move(note));
    return;
  }
  // A failure while the template is read is the template's, not the listing's.
  const RunStep step = diagnosis.step;
  std::string listing = diagnosis.dosName;
  std::string listingPath = diagnosis.hostPath;
  diagnosis.begin(RunStep::kReadingRipTemplate, name);
  // The whole template goes into the buffer before anything is written, so
  // a template that does not fit fails before the listing holds any of it.
  const std::vector<std::string> templateLines = ripTemplateLines(readTextFile(run.drives, name));
  lines.setNextSlot(1);
  for (const std::string& line : templateLines) lines.add(line);
  diagnosis.begin(step, std::move(listing));
  diagnosis.hostPath = std::move(listingPath);
  lines.flushLines(out);
}

}  // namespace talvoren

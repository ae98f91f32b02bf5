#include "services/console.h"

#include <algorithm>
#include <ostream>

#include "platform/ansi.h"
#include "platform/cp437.h"

namespace talvoren {
namespace {

constexpr int kColumns = 80;
// A terminal that reports more rows than this is not believed.
constexpr int kMostRows = 999;

// Code page 437 frame characters.
constexpr char kTopLeft = '\xC9';
constexpr char kTopRight = '\xBB';
constexpr char kBottomLeft = '\xC8';
constexpr char kBottomRight = '\xBC';
constexpr char kHorizontal = '\xCD';
constexpr char kVertical = '\xBA';
constexpr char kSeparatorLeft = '\xCC';
constexpr char kSeparatorRight = '\xB9';

// A frame or separator line: its two ends and 77 horizontal lines between,
// columns 1 to 79.
std::string frameLine(char left, char right) {
  std::string line(79, kHorizontal);
  line.front() = left;
  line.back() = right;
  return line;
}

// Has to outlive every call, since cell() hands out a reference to it for positions off the
// screen.
const Cell kOutside{};

}  // namespace

bool drawsLive(bool isTty, int terminalRows) {
  return isTty && (terminalRows == 0 || terminalRows >= kPcScreenRows);
}

Console::Console(Terminal& terminal) : terminal_(terminal) {
  askTerminalSize();
  // The model starts with at least 25 rows, while rowCount_ stays 0 until DetectVideo or
  // setRowCount is called.
  screenRows_ = live() && terminalRows_ > 0 ? terminalRows_ : kPcScreenRows;
  windowBottom_ = screenRows_;
  cells_.assign(static_cast<std::size_t>(screenRows_ * kColumns), Cell{});
}

std::string Console::sgrOf(std::uint8_t attribute) const {
  return terminal_.colourWanted() ? ansiSgr(attribute) : ansiPlainSgr(attribute);
}

VideoInfo Console::DetectVideo() {
  VideoInfo info;
  // The terminal's height on a terminal; a pipe or file is an ordinary
  // 25-row screen. There is no Hercules card to find.
  askTerminalSize();
  // A live terminal that does not tell its height gives 0 rows here; SetTextColour then settles on
  // 24. Each call also replaces a count fixed earlier by setRowCount.
  info.rows = live() ? terminalRows_ : kPcScreenRows;
  info.colour = terminal_.colourWanted();
  info.hercules = false;
  video = info;
  rowCount_ = info.rows;
  ensureRows(rowCount_);
  return info;
}

void Console::setRowCount(int rows) {
  rowCount_ = std::clamp(rows, 0, kMostRows);
  ensureRows(rowCount_);
}

void Console::SetTextColour(int foreground, int background) {
  DetectVideo();
  if (rowCount_ < 2 || video.hercules) setRowCount(24);
  if (!video.colour) {
    // Monochrome keeps only normal or bright on black, or black on white: 12 on 1 becomes 15 on 0,
    // and 14 on 7 becomes 0 on 7. Blinking is lost, as 31 becomes 15.
    foreground = foreground < 8 ? 7 : 15;
    if (background < 7) {
      background = 0;
    } else {
      foreground = 0;
      background = 7;
    }
  } else {
    // Only the plain whites and the black background are replaced, so 7 on 0 is shown as 11 on 1;
    // other values pass unchanged.
    if (foreground == 7) {
      foreground = 11;
    } else if (foreground == 15) {
      foreground = 14;
    } else if (foreground == 31) {
      foreground = 30;
    }
    if (background == 0) background = 1;
  }
  setColourDirect(foreground, background);
}

void Console::setColourDirect(int foreground, int background) {
  attr_ = pcAttribute(foreground, background);
}

void Console::ShowCentred() {
  if (MessageLine.size() > 76) MessageLine.resize(76);
  // A full 76 characters start at column 40 - 38 = 2 and end at 77, inside the frame. Longer text
  // would start further left and overwrite the border.
  const int column = 40 - static_cast<int>(MessageLine.size()) / 2;
  moveTo(cursorRow_, column);
  print(MessageLine);
}

void Console::ClearRows(int first, int last) {
  if (rowCount_ == 0) DetectVideo();
  if (last > rowCount_) last = rowCount_;
  const std::string blanks(77, ' ');
  for (int row = std::max(first, 1); row <= last; ++row) {
    moveTo(row, 2);
    print(blanks);
  }
}

void Console::DrawTitleScreen() {
  // Must come first: it refreshes rowCount_, from which the window's bottom and the lower frame
  // line are placed.
  SetTextColour(7, 0);
  windowTop_ = 1;
  windowBottom_ = rowCount_;
  clearScreen();

  moveTo(1, 1);
  print(frameLine(kTopLeft, kTopRight));
  moveTo(rowCount_, 1);
  print(frameLine(kBottomLeft, kBottomRight));
  const std::string vertical(1, kVertical);
  for (int row = 2; row < rowCount_; ++row) {
    moveTo(row, 1);
    print(vertical);
    moveTo(row, 79);
    print(vertical);
  }

  separatorRow = 0;
  for (int i = 0; i < 3; ++i) {
    if (titleLines[i].empty()) continue;
    MessageLine = titleLines[i];
    moveTo(2 + i, 1);
    ShowCentred();
    // The separator goes under the last title that has text: titles 1 and 3 alone put it on row 5,
    // with row 3 left blank. With no titles it stays 0 and none is drawn.
    separatorRow = 2 + i + 1;
  }
  if (separatorRow != 0) DrawSeparator(separatorRow);
}

void Console::DrawSeparator(int row) {
  separatorRow = row;
  moveTo(row, 1);
  print(frameLine(kSeparatorLeft, kSeparatorRight));
}

void Console::moveTo(int row, int column) {
  cursorRow_ = std::clamp(row, 1, screenRows_);
  cursorColumn_ = std::clamp(column, 1, kColumns);
  mirrorCursor();
  sendMirror();
}

void Console::print(std::string_view cp437) {
  for (char ch : cp437) put(static_cast<std::uint8_t>(ch));
  mirrorCursor();
  sendMirror();
}

void Console::printLine(std::string_view cp437) {
  for (char ch : cp437) put(static_cast<std::uint8_t>(ch));
  // Text of exactly 80 characters leaves the cursor at column 81, so this line end moves down one
  // row, without an extra blank one.
  lineEnd();
  mirrorCursor();
  sendMirror();
}

void Console::clearScreen() {
  const int bottom = std::min(windowBottom_, screenRows_);
  for (int row = windowTop_; row <= bottom; ++row) {
    for (int column = 1; column <= kColumns; ++column) at(row, column) = Cell{' ', attr_};
  }
  if (live()) {
    if (windowTop_ == 1 && bottom == screenRows_) {
      // The whole terminal is cleared first, so that nothing of the shell's
      // screen stays beside or below the model's 80 columns.
      pending_ += "\x1b[0m\x1b[2J";
      // The reset sequence changed the terminal's colours, so the known attribute and position are
      // dropped and the next cell sends both again.
      mirrorAttr_ = -1;
      mirrorRow_ = -1;
    }
    for (int row = windowTop_; row <= bottom; ++row) mirrorRow(row);
  }
  cursorRow_ = windowTop_;
  cursorColumn_ = 1;
  mirrorCursor();
  sendMirror();
}

void Console::restore() {
  windowTop_ = 1;
  windowBottom_ = screenRows_;
  const int lastRow = std::max(rowCount_, 1);
  moveTo(lastRow, 79);
  setColourDirect(7, 0);
  if (live()) {
    // Sent explicitly because attributes otherwise go out only with a cell, and none follows here.
    pending_ += sgrOf(attr_);
    pending_ += "\r\n";
    mirrorAttr_ = attr_;
    mirrorRow_ = -1;
  }
  // A real screen scrolls here when the last row is the bottom one; the model
  // keeps the screen as it stood, for the final-screen dump.
  cursorRow_ = std::min(lastRow + 1, screenRows_);
  cursorColumn_ = 1;
  sendMirror();
}

const Cell& Console::cell(int row, int column) const {
  if (row < 1 || row > screenRows_ || column < 1 || column > kColumns) return kOutside;
  return cells_[static_cast<std::size_t>((row - 1) * kColumns + (column - 1))];
}

std::string Console::rowText(int row) const {
  std::string text;
  for (int column = 1; column <= kColumns; ++column) text += cp437ToUtf8(cell(row, column).ch);
  // Byte 0 shows as a blank as well, so trimming the text trims both.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string Console::screenText() const {
  std::string screen;
  for (int row = 1; row <= rowCount_; ++row) {
    screen += rowText(row);
    screen += '\n';
  }
  return screen;
}

void Console::dump(std::ostream& out) const { out << screenText(); }

void Console::writeFinalScreen() {
  if (live()) return;
  // Built as a plain string: a string stream would set up the C++ locale
  // for this one use, at the very end of the run.
  terminal_.write(screenText());
  terminal_.flush();
}

Cell& Console::at(int row, int column) {
  return cells_[static_cast<std::size_t>((row - 1) * kColumns + (column - 1))];
}

void Console::ensureRows(int rows) {
  if (rows <= screenRows_) return;
  // Must be read before screenRows_ changes, or a window covering the whole screen would no longer
  // be recognised and would not grow with it.
  const bool wholeScreen = windowTop_ == 1 && windowBottom_ == screenRows_;
  screenRows_ = rows;
  // Rows lie one after another at a fixed 80 columns, so growing keeps every existing cell in
  // place. References to cells may become invalid.
  cells_.resize(static_cast<std::size_t>(screenRows_ * kColumns), Cell{});
  if (wholeScreen) windowBottom_ = screenRows_;
}

// One character at the cursor; past column 80 the line wraps first.
void Console::put(std::uint8_t ch) {
  if (cursorColumn_ > kColumns) lineEnd();
  at(cursorRow_, cursorColumn_) = Cell{ch, attr_};
  mirrorCell(cursorRow_, cursorColumn_);
  ++cursorColumn_;
}

// To column 1 of the next row; below the window's bottom the window scrolls.
void Console::lineEnd() {
  cursorColumn_ = 1;
  const int bottom = std::min(windowBottom_, screenRows_);
  // A cursor below the window also scrolls it and is pulled back: with the bottom at 24, a line
  // end on row 25 lands on row 24.
  if (cursorRow_ >= windowTop_ && cursorRow_ >= bottom) {
    scrollWindow();
    cursorRow_ = bottom;
  } else if (cursorRow_ < screenRows_) {
    ++cursorRow_;
  }
}

void Console::scrollWindow() {
  const int bottom = std::min(windowBottom_, screenRows_);
  for (int row = windowTop_; row < bottom; ++row) {
    for (int column = 1; column <= kColumns; ++column) at(row, column) = at(row + 1, column);
  }
  for (int column = 1; column <= kColumns; ++column) at(bottom, column) = Cell{' ', attr_};
  if (live()) {
    // The terminal is not asked to scroll; every window row is queued again from the model.
    for (int row = windowTop_; row <= bottom; ++row) mirrorRow(row);
  }
}

void Console::askTerminalSize() {
  const bool tty = terminal_.isTty();
  terminalRows_ = tty ? std::clamp(terminal_.height(), 0, kMostRows) : 0;
  terminalColumns_ = tty ? std::max(terminal_.width(), 0) : 0;
}

void Console::mirrorCell(int row, int column) {
  if (!live()) return;
  const int width = terminalColumns_ > 0 ? terminalColumns_ : kColumns;
  const int height = terminalRows_ > 0 ? terminalRows_ : screenRows_;
  // Cells beyond a narrower or shorter terminal stay in the model only. Leaving before the mirror
  // fields change keeps them true to the terminal.
  if (column > width || row > height) return;
  // Neighbouring cells need no positioning: "AB" at row 3, column 5 queues one move to 3;5 and
  // then both characters.
  if (row != mirrorRow_ || column != mirrorColumn_) {
    pending_ += "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
  }
  const Cell& c = cell(row, column);
  if (c.attr != mirrorAttr_) {
    pending_ += sgrOf(c.attr);
    mirrorAttr_ = c.attr;
  }
  pending_ += cp437ToUtf8(c.ch);
  mirrorRow_ = row;
  // In the terminal's last column its cursor waits to wrap; the next cell
  // moves it explicitly.
  mirrorColumn_ = column < width ? column + 1 : -1;
}

void Console::mirrorRow(int row) {
  for (int column = 1; column <= kColumns; ++column) mirrorCell(row, column);
}

void Console::mirrorCursor() {
  if (!live()) return;
  const int width = terminalColumns_ > 0 ? terminalColumns_ : kColumns;
  const int height = terminalRows_ > 0 ? terminalRows_ : screenRows_;
  const int row = std::min(cursorRow_, height);
  // Column 81, the pending wrap, is shown as 80.
  const int column = std::min(cursorColumn_, std::min(width, kColumns));
  if (row == mirrorRow_ && column == mirrorColumn_) return;
  pending_ += "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
  mirrorRow_ = row;
  mirrorColumn_ = column;
}

void Console::sendMirror() {
  // Nothing is queued unless the display is live, so a pipe or file gets no escape sequences from
  // here.
  if (pending_.empty()) return;
  terminal_.write(pending_);
  terminal_.flush();
  pending_.clear();
}

}  // namespace talvoren

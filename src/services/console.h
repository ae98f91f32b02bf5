// The operator's screen: an in-memory model of 80 columns by the row count,
// one code page 437 byte and one colour attribute per cell, mirrored live with
// ANSI sequences when standard output is a terminal.
//
// Names: the routines and records that the BBS's own design named keep
// those names as they were written (DetectVideo, SetTextColour, ShowCentred,
// ClearRows, MessageLine, ECodeReport, EndRun, ...), so that a reader can
// find them in the design; everything that is talvoren's own is camelCase
// (functions, members and variables; types are PascalCase, constants kName).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace talvoren {

struct VideoInfo {
  int rows = 0;
  bool colour = false;
  bool hercules = false;
};

struct Cell {
  std::uint8_t ch = ' ';
  // The PC's attribute byte: bits 0-3 foreground, 4-6 background, 7 blinking
  // (a foreground of 16 and up).
  std::uint8_t attr = 0x07;
};

// Rows of the PC's text screen; a terminal with fewer cannot show it.
inline constexpr int kPcScreenRows = 25;

// Whether the screen is mirrored live: on a terminal of at least 25 rows, or
// of a height it does not tell (0). A smaller terminal gets the final screen
// at the end, as a pipe does, so that no row of a report is lost.
bool drawsLive(bool isTty, int terminalRows);

class Console {
 public:
  explicit Console(Terminal& terminal);

  // Row count and colour flag of the display in use; stores the row count.
  VideoInfo DetectVideo();
  // Maps the pair for the display (monochrome or colour) and applies it.
  void SetTextColour(int foreground, int background);
  // Applies the pair as given, without the display mapping.
  void setColourDirect(int foreground, int background);
  // Prints MessageLine centred on the cursor's row (cut to 76 first).
  void ShowCentred();
  // Blanks columns 2 to 78 of rows first to last.
  void ClearRows(int first, int last);
  // Clears the screen, draws the frame and the three title lines.
  void DrawTitleScreen();
  // A separator across the frame on `row`.
  void DrawSeparator(int row);

  // Cursor and plain output, as the other routines use them.
  void moveTo(int row, int column);
  void print(std::string_view cp437);      // no line end
  void printLine(std::string_view cp437);  // then a line end
  void clearScreen();                      // the text window, in the current colours
  // Text window = the whole screen, cursor on the last row at column 79,
  // 7 on 0, one line end (what EndRun does to the screen). The line end
  // scrolls only the live terminal; the model keeps the final screen.
  void restore();
  // The row count as EndRun fixes it when the display reported fewer than 2.
  void setRowCount(int rows);
  // Not on a terminal: the final screen (dump) to standard output, once the
  // run has ended. On a terminal the screen is already there.
  void writeFinalScreen();

  // For the final-screen dump and for tests.
  int rowCount() const { return rowCount_; }
  int cursorRow() const { return cursorRow_; }
  // 81 after a character in column 80: the next one starts a new row.
  int cursorColumn() const { return cursorColumn_; }
  // The colour attribute of the following output.
  std::uint8_t attribute() const { return attr_; }
  const Cell& cell(int row, int column) const;
  // Row as UTF-8 text, trailing blanks removed.
  std::string rowText(int row) const;
  // Rows 1 to the row count, one line each, ending in "\n".
  std::string screenText() const;
  void dump(std::ostream& out) const;

  std::string MessageLine;
  std::string titleLines[3];
  int separatorRow = 0;
  VideoInfo video;

 private:
  Terminal& terminal_;
  int rowCount_ = 0;
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  int windowTop_ = 1;
  int windowBottom_ = 25;
  std::uint8_t attr_ = 0x07;
  std::vector<Cell> cells_;
  int screenRows_ = 25;  // rows held by the model (at least the row count)

  Cell& at(int row, int column);
  void ensureRows(int rows);
  void put(std::uint8_t ch);
  void lineEnd();
  void scrollWindow();

  // The live mirror: sequences collected during a routine, written at its end.
  // The escape that shows an attribute: in colour, or plainly where the
  // terminal wants no colours.
  std::string sgrOf(std::uint8_t attribute) const;
  bool live() const { return drawsLive(terminal_.isTty(), terminalRows_); }
  void mirrorCell(int row, int column);
  void mirrorRow(int row);
  void mirrorCursor();
  void sendMirror();
  std::string pending_;
  int mirrorAttr_ = -1;  // attribute the terminal has, -1 unknown
  int mirrorRow_ = -1;   // where the terminal's cursor is, -1 unknown
  int mirrorColumn_ = -1;
  // The terminal's size as last asked (by DetectVideo); 0 when unknown.
  int terminalRows_ = 0;
  int terminalColumns_ = 0;
  void askTerminalSize();
};

}  // namespace talvoren

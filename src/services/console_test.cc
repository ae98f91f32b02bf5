/*
 * Checks the console's screen model and the bytes it sends to a terminal. The tests give a Console
 * a FakeTerminal and print through moveTo, MessageLine and ShowCentred. They then compare the
 * model through rowText, cell and dump, or look at the bytes the fake has recorded. A default fake
 * behaves as a pipe, where drawing changes just the model until writeFinalScreen; terminalWindow
 * makes one that can be drawn live. Live bytes are also played into a small imitation of a
 * terminal, whose picture must match the model cell by cell. Rows and columns count from 1.
 */
#include "services/console.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "fixture/fake_host.h"
#include "platform/ansi.h"

namespace talvoren {
namespace {

using testing::FakeTerminal;

// Forty characters with the blanks at both ends, so centred it runs from column 20 to column 59.
const std::string kTitle = " TALVOREN version 1.13 for Wildcat! 4.x ";

// A framed row: the vertical lines in columns 1 and 79, `text` from `column`.
std::string framedRow(const std::string& text = "", int column = 2) {
  // Index 0 of the 77 blanks is column 2, hence column - 2. The text must be ASCII and end by
  // column 78: replace puts in the whole text, so a longer one would push the right line out of
  // column 79.
  std::string inner(77, ' ');
  inner.replace(static_cast<std::size_t>(column - 2), text.size(), text);
  return "\u2551" + inner + "\u2551";
}

std::string horizontals() {
  // Fills columns 2 to 78 between two corners. Each glyph takes three bytes in UTF-8, so 77
  // columns make 231 bytes.
  std::string line;
  for (int i = 0; i < 77; ++i) line += "\u2550";
  return line;
}

// A terminal window of `rows` by `columns` that shows colour or not.
FakeTerminal terminalWindow(int rows, int columns, bool colour) {
  FakeTerminal terminal;
  terminal.tty = true;
  terminal.rows = rows;
  terminal.columns = columns;
  terminal.colour = colour;
  return terminal;
}

// The bytes of a text column by column: "0123456789" repeated.
std::string digits(std::size_t length) {
  // Each digit tells its distance from the start, so a cut or a shift shows: digits(76) ends in 5
  // and digits(77) in 6.
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('0' + i % 10);
  return text;
}

TEST(TitleScreen, FrameTitlesAndSeparator) {
  FakeTerminal terminal;
  Console console(terminal);
  console.titleLines[0] = kTitle;
  console.titleLines[1] = "Free-file listings";
  console.titleLines[2] = "for the callers";
  console.DrawTitleScreen();

  EXPECT_EQ(console.rowCount(), 25);
  EXPECT_EQ(console.rowText(1), "\u2554" + horizontals() + "\u2557");
  // A title is centred like a message: its first column is 40 - length/2 in whole numbers. The 18
  // characters on row 3 start at 40 - 9 = 31, the 15 on row 4 at 40 - 7 = 33.
  EXPECT_EQ(console.rowText(2), framedRow(kTitle, 20));
  EXPECT_EQ(console.rowText(3), framedRow("Free-file listings", 31));
  EXPECT_EQ(console.rowText(4), framedRow("for the callers", 33));
  EXPECT_EQ(console.rowText(5), "\u2560" + horizontals() + "\u2563");
  // The separator follows the last title: the frame takes row 1 and the three titles rows 2 to 4,
  // which leaves row 5.
  EXPECT_EQ(console.separatorRow, 5);
  for (int row = 6; row < 25; ++row) EXPECT_EQ(console.rowText(row), framedRow()) << row;
  EXPECT_EQ(console.rowText(25), "\u255A" + horizontals() + "\u255D");
  // Column 80 is never written.
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(console.cell(row, 80).ch, ' ') << row;
}

TEST(TitleScreen, TwoTitleLinesPutTheSeparatorOnRow4) {
  FakeTerminal terminal;
  Console console(terminal);
  console.titleLines[0] = kTitle;
  console.titleLines[1] = "credits";
  console.DrawTitleScreen();
  // The third title is left empty and takes no row, so the separator moves up by one.
  EXPECT_EQ(console.separatorRow, 4);
  EXPECT_EQ(console.rowText(4), "\u2560" + horizontals() + "\u2563");
  EXPECT_EQ(console.rowText(5), framedRow());
}

TEST(TitleScreen, DumpIsThePlainFinalScreen) {
  FakeTerminal terminal;
  Console console(terminal);
  console.titleLines[0] = "TITLE";
  console.titleLines[1] = "ab";
  console.DrawTitleScreen();
  // ShowCentred keeps the cursor's row but picks the column itself, so the 1 does not decide where
  // the text lands.
  console.moveTo(6, 1);
  console.MessageLine = "\x01\x03\x7f";  // bytes shown as the PC's glyphs
  console.ShowCentred();
  console.restore();

  // A dumped row is 79 columns and a line end, without the blank column 80. Row 6 holds three
  // glyphs from column 40 - 3/2 = 39, and the loop below adds rows 7 to 24.
  const std::string empty = "║" + std::string(77, ' ') + "║\n";
  std::string expected =
      "╔═════════════════════════════════════════════════════════════════════════════╗\n"
      "║                                    TITLE                                    ║\n"
      "║                                     ab                                      ║\n"
      "╠═════════════════════════════════════════════════════════════════════════════╣\n" +
      empty + "║                                     ☺♥⌂                                     ║\n";
  for (int row = 7; row < 25; ++row) expected += empty;
  expected += "╚═════════════════════════════════════════════════════════════════════════════╝\n";
  std::ostringstream out;
  console.dump(out);
  EXPECT_EQ(out.str(), expected);
}

// A terminal of fewer than 25 rows cannot show the PC screen: nothing is
// drawn live, and the final 25-row screen is written at the end as on a pipe.
TEST(TitleScreen, ATerminalOfFewerThan25RowsGetsTheFinalScreenAtTheEnd) {
  struct Case {
    int height;
    bool live;
  };
  // The limit lies between 24 and 25 rows. From 25 on the model takes the window's height, so 40
  // rows give a rowCount of 40, while the shorter windows here get a model of 25.
  for (const Case c :
       {Case{1, false}, Case{20, false}, Case{24, false}, Case{25, true}, Case{40, true}}) {
    SCOPED_TRACE(c.height);
    FakeTerminal terminal = terminalWindow(c.height, 80, false);
    Console console(terminal);
    console.titleLines[0] = "TITLE";
    console.DrawTitleScreen();
    console.moveTo(23, 1);
    console.MessageLine = "LAST REPORT ROW";
    console.ShowCentred();
    console.restore();
    EXPECT_EQ(console.rowCount(), c.live ? c.height : 25);
    EXPECT_EQ(terminal.written.empty(), !c.live);
    const std::string drawn = terminal.written;
    console.writeFinalScreen();
    if (c.live) {
      EXPECT_EQ(terminal.written, drawn);  // the screen is already there
    } else {
      std::ostringstream expected;
      console.dump(expected);
      EXPECT_EQ(terminal.written, expected.str());
      // Row 23 lies below the bottom of a window of 1 or 20 rows, so finding its text shows that
      // the model kept what was never drawn.
      EXPECT_NE(terminal.written.find("LAST REPORT ROW"), std::string::npos);
      EXPECT_EQ(terminal.written.find('\x1b'), std::string::npos);
    }
  }
}

TEST(TitleScreen, FinalScreenGoesToAPipeOnlyAndWithoutSequences) {
  FakeTerminal terminal;
  Console console(terminal);
  console.titleLines[0] = "TITLE";
  console.DrawTitleScreen();
  console.restore();
  EXPECT_EQ(terminal.written, "");  // nothing is drawn live on a pipe
  console.writeFinalScreen();
  std::ostringstream expected;
  console.dump(expected);
  EXPECT_EQ(terminal.written, expected.str());
  EXPECT_EQ(terminal.written.find('\x1b'), std::string::npos);

  FakeTerminal tty = terminalWindow(25, 80, false);
  Console live(tty);
  live.DrawTitleScreen();
  const std::size_t drawn = tty.written.size();
  live.writeFinalScreen();
  EXPECT_EQ(tty.written.size(), drawn);  // on a terminal the screen is already there
}

TEST(ShowCentred, PlacesAndCutsTheMessage) {
  struct Case {
    std::size_t length;
    int firstColumn;  // 0: nothing printed
    int lastColumn;
    std::size_t lengthAfter;
  };
  // The first column is 40 - length/2 and the last is first + length - 1: 75 characters give 40 -
  // 37 = 3 and 77. A text over 76 is cut to 76, which fills columns 2 to 77 and keeps column 78
  // blank before the frame's right line.
  const Case cases[] = {
      {0, 0, 0, 0},    {1, 40, 40, 1},  {2, 39, 40, 2},   {75, 3, 77, 75},
      {76, 2, 77, 76}, {77, 2, 77, 76}, {120, 2, 77, 76},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    FakeTerminal terminal;
    Console console(terminal);
    console.DetectVideo();
    console.moveTo(12, 5);
    console.MessageLine = digits(c.length);
    console.ShowCentred();
    EXPECT_EQ(console.MessageLine, digits(c.lengthAfter));  // the shared text stays cut
    EXPECT_EQ(console.cursorRow(), 12);
    if (c.firstColumn == 0) {
      // An empty message prints nothing, yet the cursor still goes to the centre, 40 - 0/2 = 40.
      EXPECT_EQ(console.cursorColumn(), 40);
      EXPECT_EQ(console.rowText(12), "");
      continue;
    }
    // No frame is drawn in this test, so the cells beside the text are blank even in column 1.
    EXPECT_EQ(console.cell(12, c.firstColumn - 1).ch, ' ');
    EXPECT_EQ(console.cell(12, c.firstColumn).ch, '0');
    // For 77 characters this expects 5, the last digit of the cut text; uncut it would end in 6.
    EXPECT_EQ(console.cell(12, c.lastColumn).ch, digits(c.lengthAfter).back());
    EXPECT_EQ(console.cell(12, c.lastColumn + 1).ch, ' ');
    EXPECT_EQ(console.cursorColumn(), c.lastColumn + 1);
  }
}

TEST(ClearRows, BlanksInsideTheFrameOnly) {
  FakeTerminal terminal;
  Console console(terminal);
  console.DrawTitleScreen();
  // Fills one row more at each end than is cleared, so a range off by one shows in row 19 or 24.
  for (int row = 19; row <= 24; ++row) {
    console.moveTo(row, 1);
    console.MessageLine = digits(76);
    console.ShowCentred();
  }
  console.ClearRows(20, 23);
  EXPECT_EQ(console.rowText(19), framedRow(digits(76), 2));
  for (int row = 20; row <= 23; ++row) EXPECT_EQ(console.rowText(row), framedRow()) << row;
  EXPECT_EQ(console.rowText(24), framedRow(digits(76), 2));
  // The blanks cover columns 2 to 78, which leaves the cursor on the right line of the last row
  // cleared.
  EXPECT_EQ(console.cursorRow(), 23);
  EXPECT_EQ(console.cursorColumn(), 79);
}

TEST(ClearRows, DetectsTheDisplayAndStopsAtTheLastRow) {
  FakeTerminal terminal;
  Console console(terminal);
  ASSERT_EQ(console.rowCount(), 0);
  console.moveTo(25, 1);
  console.print("x");
  // The range runs past the window. It must end at row 25 without a scroll, or the x would leave
  // that row.
  console.ClearRows(24, 40);
  EXPECT_EQ(console.rowCount(), 25);
  EXPECT_EQ(console.rowText(25), "x");  // column 1 is left alone
  EXPECT_EQ(console.cursorRow(), 25);
}

TEST(SetTextColour, MapsForTheDisplay) {
  struct Case {
    bool colour;
    int foreground;
    int background;
    std::uint8_t attribute;
  };
  // In an attribute the low four bits are the foreground, bits 4 to 6 the background and bit 7
  // blinking. In colour, background 0 becomes blue, and on it 7 turns into 0x0B and 15 into 0x0E.
  // So 31, which is 16 + 15, gives 0x80 + 0x10 + 0x0E = 0x9E. On another background the foreground
  // stays: 23 on 3 is 0x80 + 0x30 + 7 = 0xB7.
  const Case cases[] = {
      // Monochrome: dim or bright, and reverse video from background 7 on.
      {false, 7, 0, 0x07},
      {false, 11, 0, 0x0F},
      {false, 15, 0, 0x0F},
      {false, 3, 2, 0x07},
      {false, 31, 0, 0x0F},
      {false, 7, 7, 0x70},
      {false, 15, 9, 0x70},
      // Colour: the system's colours on blue.
      {true, 7, 0, 0x1B},
      {true, 15, 0, 0x1E},
      {true, 11, 0, 0x1B},
      {true, 31, 0, 0x9E},
      {true, 4, 2, 0x24},
      {true, 23, 3, 0xB7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.colour << " " << c.foreground << " on " << c.background);
    FakeTerminal terminal;
    terminal.colour = c.colour;
    Console console(terminal);
    console.SetTextColour(c.foreground, c.background);
    EXPECT_EQ(console.attribute(), c.attribute);
    // The mapped attribute must also reach the cell, not just the console's own state.
    console.moveTo(3, 3);
    console.print("x");
    EXPECT_EQ(console.cell(3, 3).attr, c.attribute);
  }
  FakeTerminal terminal;
  terminal.colour = true;
  Console console(terminal);
  console.setColourDirect(7, 0);  // no mapping
  EXPECT_EQ(console.attribute(), 0x07);
}

// A terminal that does not tell its height.
TEST(SetTextColour, TooFewRowsBecome24) {
  for (int height : {0}) {
    FakeTerminal terminal = terminalWindow(height, 0, false);
    Console console(terminal);
    // DetectVideo passes on the 0 that the terminal gave. The model still gets 24 rows, and the
    // frame's bottom line moves to row 24 with it.
    EXPECT_EQ(console.DetectVideo().rows, height);
    console.SetTextColour(7, 0);
    EXPECT_EQ(console.rowCount(), 24);
    console.DrawTitleScreen();
    EXPECT_EQ(console.rowText(24), "\u255A" + horizontals() + "\u255D");
  }
}

TEST(Console, PrintingPastTheBottomScrollsTheWindow) {
  FakeTerminal terminal;
  Console console(terminal);
  console.DetectVideo();
  // "first" goes on row 24 and "second" on row 25. The line end after "second" scrolls the window
  // by one, so they finish on rows 23 and 24 with row 25 blank.
  console.moveTo(24, 1);
  console.printLine("first");
  console.printLine("second");
  EXPECT_EQ(console.rowText(23), "first");
  EXPECT_EQ(console.rowText(24), "second");
  EXPECT_EQ(console.rowText(25), "");
  EXPECT_EQ(console.cursorRow(), 25);
  // Past column 80 the text goes on at the start of the next row.
  console.moveTo(10, 79);
  console.print("abcd");
  EXPECT_EQ(console.cell(10, 80).ch, 'b');
  EXPECT_EQ(console.rowText(11), "cd");
}

TEST(Console, RestoreLeavesTheFinalScreenAndGivesGreyOnBlack) {
  FakeTerminal terminal = terminalWindow(25, 80, true);
  Console console(terminal);
  console.titleLines[0] = kTitle;
  console.DrawTitleScreen();
  // Drops the bytes of the title screen, so the last comparison covers what restore alone writes.
  terminal.written.clear();
  console.restore();
  EXPECT_EQ(console.attribute(), 0x07);
  EXPECT_EQ(console.rowText(25), "\u255A" + horizontals() + "\u255D");  // not scrolled away
  // The cursor goes to the frame's lower right corner before the colours change, and the line end
  // comes last, so later output starts below the picture in grey on black.
  EXPECT_EQ(terminal.written, "\x1b[25;79H\x1b[0;37;40m\r\n");
}

// The live picture: positions, colours and glyphs, never a raw control byte.
TEST(LiveMirror, DrawsTheModelWithAnsiSequences) {
  FakeTerminal terminal = terminalWindow(25, 80, true);
  Console console(terminal);
  console.titleLines[0] = kTitle;
  console.DrawTitleScreen();
  console.moveTo(20, 1);
  // Sent raw, these bytes would ring the bell, clear the screen and move the cursor. Each control
  // byte must appear as its glyph, while the printable [2J stays as it is.
  console.MessageLine = "data \x07\x1b[2J\x0d\x0a\x08\x7f end";
  console.ShowCentred();

  const std::string& out = terminal.written;
  EXPECT_NE(out.find("\x1b[0;96;44m"), std::string::npos);  // light cyan on blue
  EXPECT_NE(out.find("\x1b[1;1H╔═══"), std::string::npos);
  EXPECT_NE(out.find(kTitle), std::string::npos);
  EXPECT_NE(out.find("data •←[2J♪◙◘⌂ end"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos);  // no alternate screen

  // Take out the sequences the console writes; what is left is text only.
  const std::string text =
      std::regex_replace(out, std::regex("\x1b\\[[0-9;]*[HJm]"), std::string());
  // Bytes from 0x80 up are allowed because they make up the UTF-8 glyphs. CR and LF fail as well,
  // so the console has to reach its rows by position.
  for (unsigned char byte : text) {
    EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << "raw byte " << static_cast<int>(byte);
  }
}

// What a terminal shows after the bytes the console wrote: just enough of a
// terminal for the sequences the console uses.
struct TerminalPicture {
  // A cell keeps the last colour sequence whole rather than parsed, so a test can compare it with
  // ansiSgr as a string.
  struct Shown {
    std::string glyph = " ";
    std::string sgr;
  };
  explicit TerminalPicture(int rows)
      : screen(static_cast<std::size_t>(rows), std::vector<Shown>(80)) {}

  // Plays the bytes from the current position. There is no wrap, scroll or range check, so the
  // text has to stay inside the grid.
  void play(const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const unsigned char byte = static_cast<unsigned char>(bytes[i]);
      if (byte == 0x1b) {
        const std::size_t end = bytes.find_first_of("HJm", i);
        const std::string sequence = bytes.substr(i, end - i + 1);
        // Drops ESC and [ in front and the final letter: "\x1b[25;79H" has 8 bytes, and the 5 from
        // index 2 are "25;79".
        const std::string arguments = sequence.substr(2, sequence.size() - 3);
        if (sequence.back() == 'H') {
          row = std::stoi(arguments.substr(0, arguments.find(';')));
          column = std::stoi(arguments.substr(arguments.find(';') + 1));
        } else if (sequence.back() == 'J') {
          // Erased cells take the colours in force, and the cursor stays where it was.
          for (auto& line : screen) line.assign(80, Shown{" ", sgr});
        } else {
          sgr = sequence;
        }
        i = end + 1;
      } else if (byte == '\r') {
        column = 1;
        ++i;
      } else if (byte == '\n') {
        ++row;
        ++i;
      } else {
        // The lead byte gives the length in UTF-8. Three bytes are the most handled here, enough
        // for the box lines.
        const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : 3;
        Shown& cell =
            screen[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
        cell.glyph = bytes.substr(i, length);
        cell.sgr = sgr;
        ++column;
        i += length;
      }
    }
  }

  std::vector<std::vector<Shown>> screen;
  int row = 1;
  int column = 1;
  std::string sgr;
};

TEST(LiveMirror, TerminalShowsWhatTheModelHolds) {
  FakeTerminal terminal = terminalWindow(25, 80, true);
  Console console(terminal);
  console.titleLines[0] = kTitle;
  console.titleLines[1] = "credits";
  console.DrawTitleScreen();
  console.SetTextColour(15, 0);
  console.moveTo(7, 1);
  console.MessageLine = "Reading Configuration File";
  console.ShowCentred();
  console.SetTextColour(31, 4);
  console.moveTo(22, 1);
  console.MessageLine = std::string("\x01\x02\x03 blinking ") + "\xB0\xB1\xB2";
  console.ShowCentred();
  // Row 7 was printed above, so its blanks must reach the terminal and not just the model.
  console.ClearRows(7, 7);
  console.moveTo(24, 70);
  // From column 70, eleven characters fit on row 24 and the other nine go on row 25; the line end
  // then scrolls. The picture cannot scroll by itself, so the moved rows have to arrive redrawn.
  console.printLine("scrolls the frame up");  // past the window's bottom

  TerminalPicture picture(25);
  picture.play(terminal.written);
  for (int row = 1; row <= 25; ++row) {
    std::string shown;
    for (int column = 1; column <= 80; ++column) {
      const auto& cell =
          picture.screen[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
      shown += cell.glyph;
      EXPECT_EQ(cell.sgr, ansiSgr(console.cell(row, column).attr)) << row << "," << column;
    }
    // rowText drops trailing blanks, so the same is done here. For a blank row the search gives
    // npos, and npos + 1 is 0, which erases it all.
    shown.erase(shown.find_last_not_of(' ') + 1);
    EXPECT_EQ(shown, console.rowText(row)) << row;
  }
  EXPECT_EQ(picture.row, console.cursorRow());
  EXPECT_EQ(picture.column, console.cursorColumn());
}

TEST(LiveMirror, NothingBeyondTheTerminalsWidth) {
  FakeTerminal terminal = terminalWindow(25, 40, false);
  Console console(terminal);
  console.DrawTitleScreen();
  const std::string& out = terminal.written;
  EXPECT_EQ(out.find("╗"), std::string::npos);  // column 79 lies beyond
  EXPECT_NE(out.find("╔"), std::string::npos);
  std::smatch move;
  std::string rest = out;
  // Each pass keeps just what follows the match, so the loop ends after the last move. Column 40
  // itself is still inside the window.
  while (std::regex_search(rest, move, std::regex("\x1b\\[([0-9]+);([0-9]+)H"))) {
    EXPECT_LE(std::stoi(move[2].str()), 40);
    rest = move.suffix();
  }
}

}  // namespace
}  // namespace talvoren

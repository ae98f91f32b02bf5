// Whole runs with the OUTFILE= options /NEW=N and /TOTALS: which files a
// listing of new files holds and in what form, the notes a sysop gets for a
// slip, and the totals, summed here on their own.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixture/bbs_fixture.h"

namespace talvoren::testing {
namespace {

// 15 January 2025, 00:00:00 UTC, as SOURCE_DATE_EPOCH gives it; the file
// database counts that day as day 45670.
constexpr const char* kEpoch = "1736899200";
constexpr int kToday = 45670;

// One byte of double rule as the listing files hold it. Title underlines and the rules of area
// headings are made of it, and unitsOf knows a heading by it.
const std::string kDouble = "\xCD";

// A count of zero or less gives an empty string.
std::string repeat(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// Cuts at each CR LF and drops the pair. Text after the last pair becomes a line of its own, but a
// listing that ends in CR LF gets no empty line at its end: "a\r\nb" gives a and b, "a\r\n" gives
// only a.
std::vector<std::string> linesOf(const std::string& listing) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < listing.size()) {
    const std::size_t end = listing.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(listing.substr(start));
      break;
    }
    lines.push_back(listing.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Undoes linesOf for a listing whose last line is ended. An unended last line would gain a CR LF
// here, so comparing against this also checks that the listing ends properly.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// A line as the BBS shows it: without its "@XY@" colour codes.
std::string shown(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Only two hexadecimal digits between the signs make a colour code, so @PAUSE@ and @ENTER@
    // stay in the text: P is no such digit, and neither is the N after the E.
    if (line[i] == '@' && i + 3 < line.size() &&
        std::isxdigit(static_cast<unsigned char>(line[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(line[i + 2])) && line[i + 3] == '@') {
      // With the loop's own step this passes all four characters of the code.
      i += 3;
      continue;
    }
    out += line[i];
  }
  return out;
}

// Takes off blanks only; a text of nothing but blanks becomes empty.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A number with thousands commas, as a sysop writes it.
std::string grouped(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits from it to the end are a multiple of three: in
    // 14422 that is at index 2, with three left, giving 14,422. The test for i > 0 keeps 129990
    // from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// One free file on the dated board.
struct DatedFile {
  std::string name;
  int area;
  // 65535 stands for a file without a date.
  int dayNumber;
  std::int32_t size;
};

// A board of free files dated today and 1 to 40 days before, in three
// areas, their names in another order than their dates, some descriptions
// long enough to be split; beside them one file dated five days ahead, one
// without a date, and files dated today that are never listed (not free, a
// password).
struct DatedBoard {
  // runBoard puts the configuration on a copy, so one board serves many runs unchanged.
  BbsFiles files;
  std::vector<DatedFile> listed;  // the free files every full listing holds

  DatedBoard() {
    files.makewild.bbsName = "Dated BBS";
    // Present for the runs that are not by area too, because the same board also serves
    // BYAREA=TRUE, which ends the run when FILEAREA.DAT is not there.
    files.areas = bbs_writer::FileAreaFile{};
    files.areas->areaCount = 100;
    files.areas->names = {{1, "Games"}, {2, "Utilities"}, {3, "Text"}};
    for (int before = 0; before <= 40; ++before) {
      // Stepping the letter by 11 separates name order from date order: ages 0, 1, 2 and 3 give
      // A0, L1, W2 and H3. The age in the name keeps it unique when the letters come round again
      // after 26 files.
      const std::string name = std::string(1, static_cast<char>('A' + (before * 11) % 26)) +
                               std::to_string(before) + ".ZIP";
      // Ages divisible by four get the long text, so both split and unsplit descriptions occur
      // among the files kept by /NEW=3 as well as by /NEW=10.
      const std::string description =
          before % 4 == 0 ? "A long description that goes on past forty-four characters " +
                                std::to_string(before)
                          : "File " + std::to_string(before);
      // Areas go round 1, 2, 3 with the age, so neighbouring days fall in different areas. Each
      // size is different too (age 1 has 13,345 bytes), which lets the totals show when a wrong
      // file was counted.
      add(name, before % 3 + 1, kToday - before, 1000 + before * 12345, description);
    }
    // A date ahead of today counts as new for every number of days, since only the oldest day is
    // limited.
    add("FUTURE.ZIP", 2, kToday + 5, 77, "Dated ahead");
    add("NODATE.ZIP", 1, 65535, 88, "No date at all");
    // These two go straight into the records and not through add, so they are missing from listed
    // and no expected listing or total includes them.
    bbs_writer::DatabaseRecord notFree = freeFile(1, "PAID.ZIP", 500, "Not free");
    notFree.dayNumber = kToday;
    notFree.flags = 0;
    bbs_writer::DatabaseRecord secret = freeFile(1, "SECRET.ZIP", 500, "With a password");
    secret.dayNumber = kToday;
    secret.password = "PW";
    files.database.records.push_back(notFree);
    files.database.records.push_back(secret);
  }

  // Puts the file into the database and into listed together, so that the expected results stay in
  // step with what the program reads. Area and day must fit sixteen bits, which the 65535 of an
  // undated file just does.
  void add(const std::string& name, int area, int day, std::int32_t size,
           const std::string& description) {
    bbs_writer::DatabaseRecord record =
        freeFile(static_cast<std::uint16_t>(area), name, size, description);
    record.dayNumber = static_cast<std::uint16_t>(day);
    files.database.records.push_back(record);
    listed.push_back({name, area, day, size});
  }

  std::set<std::string> newNames(int days) const {
    std::set<std::string> names;
    for (const DatedFile& file : listed) {
      // The oldest day is included: ten days reach back to day 45660, which makes eleven dated
      // files and the one ahead. The undated file needs its own test because 65535 as a number
      // lies after today.
      if (file.dayNumber != 65535 && file.dayNumber >= kToday - days) names.insert(file.name);
    }
    return names;
  }
};

// The host stays beside the result because the listings are read from its drive after the run.
struct BoardRun {
  WholeRun run;
  FakeHost host;
};

// Runs `config` (the lines after the board's own settings) on the board.
void runBoard(BoardRun& board, const DatedBoard& dated, const std::string& settings,
              const std::string& outfiles) {
  BbsFiles files = dated.files;
  files.config = settings + outfiles;
  board.host.environment.variables["SOURCE_DATE_EPOCH"] = kEpoch;
  installBbs(board.host, files);
  board.run = runWhole(board.host);
}

// The full listing cut into its header (box, blank, title, underline,
// blank) and its units: an area heading (three lines) or one file's lines.
struct ListingUnits {
  std::vector<std::string> header;
  struct Unit {
    bool heading = false;
    std::string name;  // of a file
    std::vector<std::string> lines;
  };
  std::vector<Unit> units;
};

// Works on listings in the program's own layout. The listing must have at least the seven header
// lines, and its form must be given, since the lines themselves do not say how many belong to a
// file.
ListingUnits unitsOf(const std::string& listing, bool singleColumn) {
  const std::vector<std::string> lines = linesOf(listing);
  ListingUnits cut;
  cut.header.assign(lines.begin(), lines.begin() + 7);
  for (std::size_t at = 7; at < lines.size();) {
    ListingUnits::Unit unit;
    // Colour codes are taken off first, because in a .BBS listing one may stand before the rule.
    unit.heading = shown(lines[at]).starts_with(kDouble);
    // A heading is rule, name and rule. A file is two lines and a blank in the two-line form, and
    // a single line otherwise.
    const std::size_t size = unit.heading || !singleColumn ? 3 : 1;
    // A name with its extension takes at most twelve columns and is filled up with blanks, so
    // "L1.ZIP" followed by six blanks becomes L1.ZIP.
    if (!unit.heading) unit.name = trimmed(shown(lines[at]).substr(0, 12));
    // The end is held to the last line, so a final unit that is cut short does not run past the
    // vector.
    unit.lines.assign(
        lines.begin() + static_cast<std::ptrdiff_t>(at),
        lines.begin() + static_cast<std::ptrdiff_t>(std::min(at + size, lines.size())));
    cut.units.push_back(unit);
    at += size;
  }
  return cut;
}

// The full listing with only the files named in `keep`, an area heading
// only where a kept file follows it, and `title` in place of the full
// listing's.
std::string filtered(const std::string& full, bool singleColumn, const std::set<std::string>& keep,
                     const std::vector<std::string>& title) {
  // The expected listing of new files is cut out of the full listing rather than built anew, so
  // every kept line must match the full one byte for byte, order included.
  const ListingUnits cut = unitsOf(full, singleColumn);
  // The box and the blank line under it are kept; the old title, underline and blank are replaced
  // by the new ones.
  std::vector<std::string> lines(cut.header.begin(), cut.header.begin() + 4);
  lines.insert(lines.end(), title.begin(), title.end());
  lines.push_back(" ");
  const std::vector<std::string>* heading = nullptr;
  for (const ListingUnits::Unit& unit : cut.units) {
    if (unit.heading) {
      // Held back until a kept file follows. The next heading takes its place, so an area without
      // kept files leaves none behind. The pointer stays good because cut does not change during
      // the loop.
      heading = &unit.lines;
      continue;
    }
    if (keep.count(unit.name) == 0) continue;
    if (heading != nullptr) lines.insert(lines.end(), heading->begin(), heading->end());
    // Cleared so that the heading stands once, before the first kept file of its area.
    heading = nullptr;
    lines.insert(lines.end(), unit.lines.begin(), unit.lines.end());
  }
  return joined(lines);
}

std::vector<std::string> titleLines(const std::string& title, bool codes) {
  // Centred by the title's length without its colour code, which takes no column on the screen: 34
  // characters give a margin of 23. The title must not be longer than 80, as the subtraction is
  // unsigned.
  const std::string indent((80 - title.size()) / 2, ' ');
  return {indent + (codes ? "@0E@" : "") + title,
          indent + (codes ? "@0C@" : "") + repeat(kDouble, static_cast<int>(title.size()))};
}

// Goes through by area or not, one-line or two-line, and plain or with colour codes. For each form
// the full listing of a run on its own is the yardstick for a second run that writes it next to
// two listings of new files.
TEST(NewFiles, HoldTheFilesOfTheLastDaysInTheFullListingsOrderAndForm) {
  const DatedBoard dated;
  const struct {
    bool byArea;
    bool singleColumn;
    std::string extension;
  } forms[] = {
      {false, false, "TXT"}, {false, true, "TXT"}, {true, false, "TXT"}, {true, true, "TXT"},
      {false, false, "BBS"}, {false, true, "BBS"}, {true, false, "BBS"}, {true, true, "BBS"},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(std::string(form.byArea ? "by area, " : "") +
                 (form.singleColumn ? "one-line, " : "two-line, ") + form.extension);
    std::string settings;
    if (form.byArea) settings += "BYAREA=TRUE\r\n";
    if (form.singleColumn) settings += "FORMAT=SINGLE\r\n";
    const std::string ext = form.extension;
    const bool codes = ext == "BBS";

    BoardRun alone;
    runBoard(alone, dated, settings, "OUTFILE=C:\\OUT\\FULL." + ext + "\r\n");
    ASSERT_EQ(alone.run.status, 0) << alone.run.messages;

    BoardRun both;
    // The second option is in small letters on purpose: both spellings have to work.
    runBoard(both, dated, settings,
             "OUTFILE=C:\\OUT\\FULL." + ext + "\r\nOUTFILE=C:\\OUT\\NEW10." + ext +
                 " /NEW=10\r\nOUTFILE=C:\\OUT\\NEW3." + ext + " /new=3\r\n");
    ASSERT_EQ(both.run.status, 0) << both.run.messages;
    EXPECT_EQ(both.run.messages, "");

    const std::string full = alone.host.drive.read("OUT/FULL." + ext);
    // The full listing is what it is without the new files beside it.
    EXPECT_EQ(both.host.drive.read("OUT/FULL." + ext), full);
    ASSERT_EQ(dated.newNames(10).size(), 12u);  // days 0 to 10 and the one ahead
    EXPECT_EQ(both.host.drive.read("OUT/NEW10." + ext),
              filtered(full, form.singleColumn, dated.newNames(10),
                       titleLines("New Free Files of the Last 10 Days", codes)));
    // Three days keep five files: ages 0 to 3 and the one dated ahead.
    EXPECT_EQ(both.host.drive.read("OUT/NEW3." + ext),
              filtered(full, form.singleColumn, dated.newNames(3),
                       titleLines("New Free Files of the Last 3 Days", codes)));
  }
}

TEST(NewFiles, TodayAndTheDayBeforeAndTheHostsOwnDate) {
  const DatedBoard dated;
  BoardRun board;
  // The last line has no blank between its two options, and both must still be read.
  runBoard(board, dated, "",
           "OUTFILE=C:\\OUT\\FULL.TXT\r\nOUTFILE=C:\\OUT\\TODAY.TXT /NEW=0\r\n"
           "OUTFILE=C:\\OUT\\TWO.TXT /NEW=1/TOTALS\r\n");
  ASSERT_EQ(board.run.status, 0) << board.run.messages;
  const std::string full = board.host.drive.read("OUT/FULL.TXT");
  // Pins the helper itself, so that a mistake in newNames cannot pass as the expected result.
  ASSERT_EQ(dated.newNames(0), (std::set<std::string>{"A0.ZIP", "FUTURE.ZIP"}));
  EXPECT_EQ(board.host.drive.read("OUT/TODAY.TXT"),
            filtered(full, false, dated.newNames(0), titleLines("New Free Files of Today", false)));
  const std::string two = board.host.drive.read("OUT/TWO.TXT");
  // Only the beginning is compared here, because the totals follow the files.
  EXPECT_TRUE(two.starts_with(filtered(full, false, dated.newNames(1),
                                       titleLines("New Free Files of Today and Yesterday", false))))
      << two;
  // A0, L1 and FUTURE: 1,000 + 13,345 + 77 bytes.
  EXPECT_TRUE(two.ends_with(" \r\n3 files, 14,422 bytes\r\n")) << two;

  // Without SOURCE_DATE_EPOCH, today is the host's local date: two days
  // after the board's today, /NEW=0 holds only the file dated ahead.
  BoardRun later;
  later.host.clock.today = CivilDate{2025, 1, 17};
  // Set up by hand, as runBoard would set SOURCE_DATE_EPOCH. Today is now day 45672: A0.ZIP, on
  // day 45670, is too old for /NEW=0, while FUTURE.ZIP, on day 45675, is still ahead.
  BbsFiles files = dated.files;
  files.config = "OUTFILE=C:\\OUT\\TODAY.TXT /NEW=0\r\n";
  installBbs(later.host, files);
  later.run = runWhole(later.host);
  ASSERT_EQ(later.run.status, 0) << later.run.messages;
  const std::string onlyAhead = later.host.drive.read("OUT/TODAY.TXT");
  EXPECT_NE(onlyAhead.find("FUTURE.ZIP"), std::string::npos) << onlyAhead;
  EXPECT_EQ(onlyAhead.find("A0.ZIP"), std::string::npos) << onlyAhead;
}

TEST(NewFiles, ABoardWithoutNewFilesSaysSo) {
  BbsFiles files;
  files.makewild.bbsName = "Quiet BBS";
  // Eleven days is one more than /NEW=10 takes, so the nearest file misses by a single day.
  for (int before : {11, 30, 400}) {
    bbs_writer::DatabaseRecord record =
        freeFile(1, "OLD" + std::to_string(before) + ".ZIP", 100, "Old");
    record.dayNumber = static_cast<std::uint16_t>(kToday - before);
    files.database.records.push_back(record);
  }
  files.config =
      "OUTFILE=C:\\OUT\\NEW.TXT /NEW=10\r\nOUTFILE=C:\\OUT\\NEW.BBS /NEW=10 /TOTALS /PAUSE\r\n"
      "OUTFILE=C:\\OUT\\TODAY.TXT /NEW=0\r\n";
  FakeHost host;
  host.environment.variables["SOURCE_DATE_EPOCH"] = kEpoch;
  installBbs(host, files);
  const WholeRun run = runWhole(host);
  ASSERT_EQ(run.status, 0) << run.messages;
  EXPECT_EQ(run.messages, "");

  // The name with a blank on each side is 11 wide, and (80 - 11) / 2 is 34.
  const std::string margin(34, ' ');
  const std::vector<std::string> box = {
      margin + "\xC9" + repeat(kDouble, 11) + "\xBB",
      margin + "\xBA Quiet BBS \xBA",
      margin + "\xC8" + repeat(kDouble, 11) + "\xBC",
  };
  std::vector<std::string> plain = box;
  plain.insert(plain.end(),
               {" ", std::string(23, ' ') + "New Free Files of the Last 10 Days",
                std::string(23, ' ') + repeat(kDouble, 34), " ",
                std::string(16, ' ') + "There are no new free files of the last 10 days."});
  EXPECT_EQ(host.drive.read("OUT/NEW.TXT"), joined(plain));

  std::vector<std::string> coded;
  for (const std::string& line : box) {
    // The box colour begins after the margin and is set back at the end of the line, so only the
    // box itself is coloured.
    coded.push_back("@07@" + line.substr(0, 34) + "@1F@" + line.substr(34) + "@07@");
  }
  // The totals line stands even when nothing is listed, with 0 taking the plural, and comes after
  // the message and before @PAUSE@.
  coded.insert(coded.end(),
               {" ", std::string(23, ' ') + "@0E@New Free Files of the Last 10 Days",
                std::string(23, ' ') + "@0C@" + repeat(kDouble, 34), " ",
                std::string(16, ' ') + "@0E@There are no new free files of the last 10 days.", " ",
                "@0E@0 files, 0 bytes", "@PAUSE@"});
  EXPECT_EQ(host.drive.read("OUT/NEW.BBS"), joined(coded));

  const std::vector<std::string> today = linesOf(host.drive.read("OUT/TODAY.TXT"));
  // Seven header lines and the message, with nothing after it.
  ASSERT_EQ(today.size(), 8u);
  EXPECT_EQ(today[4], std::string(28, ' ') + "New Free Files of Today");
  EXPECT_EQ(today[7], std::string(23, ' ') + "There are no new free files today.");
}

// A slip in the number must not cost the sysop the listing: the run completes, one note names the
// line and the option as written, and the file is the full listing. The cases cover a missing,
// negative, non-numeric and too large number, a letter O for a zero, a missing equals sign and a
// control byte, which the note shows as \x01.
TEST(NewFiles, ABadNumberOfDaysIsANoteAndTheListingIsAFullOne) {
  const DatedBoard dated;
  const struct {
    std::string option;  // as written after the name
    std::string shown;   // as the note shows it
  } cases[] = {
      {"/NEW=", "/NEW="},         {"/NEW=-1", "/NEW=-1"},
      {"/NEW=X", "/NEW=X"},       {"/NEW=99999", "/NEW=99999"},
      {"/NEW=3651", "/NEW=3651"}, {"/NEW=1O", "/NEW=1O"},
      {"/NEW /PAUSE", "/NEW"},    {"/NEW=7\x01/PAUSE", "/NEW=7\\x01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    BoardRun board;
    runBoard(board, dated, "",
             "OUTFILE=C:\\OUT\\FULL.TXT\r\nOUTFILE=C:\\OUT\\NEW.TXT " + c.option + "\r\n");
    ASSERT_EQ(board.run.status, 0) << board.run.messages;
    EXPECT_EQ(board.run.messages, "talvoren: note: C:\\WILDCAT\\TALVOREN.CFG line 2: " + c.shown +
                                      " is not a number of days from 0 to 3650 (such as /NEW=7); "
                                      "C:\\OUT\\NEW.TXT is written as a full listing\n");
    std::string full = board.host.drive.read("OUT/FULL.TXT");
    // The other option on the same line still takes effect, even after the bad one.
    if (c.option.find("/PAUSE") != std::string::npos) full += "@PAUSE@\r\n";
    EXPECT_EQ(board.host.drive.read("OUT/NEW.TXT"), full);
  }

  // The largest number of days and a longer word than /NEW are no slip.
  BoardRun board;
  runBoard(board, dated, "",
           "OUTFILE=C:\\OUT\\FULL.TXT\r\nOUTFILE=C:\\OUT\\NEWS.TXT /NEWS\r\n"
           "OUTFILE=C:\\OUT\\ALL.TXT /NEW=3650\r\n");
  ASSERT_EQ(board.run.status, 0) << board.run.messages;
  EXPECT_EQ(board.run.messages, "");
  const std::string full = board.host.drive.read("OUT/FULL.TXT");
  EXPECT_EQ(board.host.drive.read("OUT/NEWS.TXT"), full);
  // 3650 days reach far past the oldest file, so of the 43 listed files only the undated one is
  // missing.
  const std::set<std::string> all = dated.newNames(3650);
  EXPECT_EQ(all.size(), dated.listed.size() - 1) << "all but the file without a date";
  EXPECT_EQ(board.host.drive.read("OUT/ALL.TXT"),
            filtered(full, false, all, titleLines("New Free Files of the Last 3650 Days", false)));
}

// The totals lines of a listing as (count, bytes) texts, in order.
std::vector<std::string> totalsLines(const std::string& listing) {
  std::vector<std::string> found;
  for (const std::string& line : linesOf(listing)) {
    const std::string text = shown(line);
    // The comma after the word is what marks a totals line; descriptions on this board such as
    // "File 3" have none and are not picked up.
    if (text.find(" file, ") != std::string::npos || text.find(" files, ") != std::string::npos) {
      found.push_back(text);
    }
  }
  return found;
}

std::string totalsOf(const std::vector<DatedFile>& files) {
  // Added in 64 bits, so the expected sum itself cannot wrap. Exactly one file gives "1 file, ";
  // every other count, zero included, takes the plural.
  std::uint64_t bytes = 0;
  for (const DatedFile& file : files) bytes += static_cast<std::uint64_t>(file.size);
  return grouped(files.size()) + (files.size() == 1 ? " file, " : " files, ") + grouped(bytes) +
         " bytes";
}

// Expected totals are added up from listed and not taken from the program. The first run covers
// whole listings in both forms, the second the line after each area.
TEST(Totals, OfTheWholeListingOfEachAreaAndOfTheNewFiles) {
  const DatedBoard dated;
  for (const bool singleColumn : {false, true}) {
    SCOPED_TRACE(singleColumn ? "one-line" : "two-line");
    const std::string form = singleColumn ? "FORMAT=SINGLE\r\n" : "";
    BoardRun whole;
    runBoard(whole, dated, form,
             "OUTFILE=C:\\OUT\\FULL.TXT\r\nOUTFILE=C:\\OUT\\SUM.TXT /TOTALS\r\n"
             "OUTFILE=C:\\OUT\\SUM.BBS /ENTER /TOTALS /PAUSE\r\n"
             "OUTFILE=C:\\OUT\\NEW.TXT /TOTALS /NEW=10\r\n");
    ASSERT_EQ(whole.run.status, 0) << whole.run.messages;
    const std::string full = whole.host.drive.read("OUT/FULL.TXT");
    const std::string total = totalsOf(dated.listed);
    // The full listing, a blank line where it does not end in one, the line.
    EXPECT_EQ(whole.host.drive.read("OUT/SUM.TXT"),
              full + (singleColumn ? " \r\n" : "") + total + "\r\n");
    // The closing order is fixed, whatever the order of the options: they are given as /ENTER
    // /TOTALS /PAUSE, yet the totals come first, then @PAUSE@, then @ENTER@.
    const std::string coded = whole.host.drive.read("OUT/SUM.BBS");
    EXPECT_TRUE(coded.ends_with(" \r\n@0E@" + total + "\r\n@PAUSE@\r\n@ENTER@\r\n")) << coded;

    std::vector<DatedFile> newFiles;
    for (const DatedFile& file : dated.listed) {
      if (dated.newNames(10).count(file.name)) newFiles.push_back(file);
    }
    EXPECT_EQ(totalsLines(whole.host.drive.read("OUT/NEW.TXT")),
              std::vector<std::string>{totalsOf(newFiles)});

    // By area: each area's line after its files, then the whole.
    BoardRun byArea;
    runBoard(byArea, dated, form + "BYAREA=TRUE\r\n",
             "OUTFILE=C:\\OUT\\SUM.TXT /TOTALS\r\nOUTFILE=C:\\OUT\\NEW.TXT /TOTALS /NEW=3\r\n");
    ASSERT_EQ(byArea.run.status, 0) << byArea.run.messages;
    // Here -1 stands for the full listing and 3 for the one with /NEW=3.
    for (const int days : {-1, 3}) {
      std::map<int, std::vector<DatedFile>> areas;
      std::vector<DatedFile> all;
      for (const DatedFile& file : dated.listed) {
        if (days >= 0 && dated.newNames(days).count(file.name) == 0) continue;
        areas[file.area].push_back(file);
        all.push_back(file);
      }
      std::vector<std::string> expected;
      // The map goes through the areas in rising number, as the listing does. For three days this
      // gives 2 files with 39,035 bytes, 2 files with 13,422 and 1 file with 25,690; the whole is
      // 5 files with 78,147 bytes.
      for (const auto& [area, files] : areas) expected.push_back(totalsOf(files));
      expected.push_back(totalsOf(all));
      const std::string listing = byArea.host.drive.read(days < 0 ? "OUT/SUM.TXT" : "OUT/NEW.TXT");
      EXPECT_EQ(totalsLines(listing), expected) << listing;
      // Each area's line stands right before the next area's rule, after a
      // blank line.
      const std::vector<std::string> lines = linesOf(listing);
      for (std::size_t i = 9; i + 1 < lines.size(); ++i) {
        if (lines[i].starts_with(kDouble) && lines[i + 1].find("File Area") != std::string::npos &&
            lines[i - 1].find("File Area") == std::string::npos) {
          EXPECT_NE(lines[i - 1].find(" bytes"), std::string::npos) << i;
          EXPECT_EQ(lines[i - 2], " ") << i;
        }
      }
    }
  }
}

TEST(Totals, OfABoardWhoseBytesPassFourGigabytes) {
  // 12,999 files fill the store of the test host's capacity (13,000) to the
  // last element; their sizes up to 2,147,483,647 add up far past 2^32.
  BbsFiles files;
  // 170 bytes still hold the area number at offset 162; a record of 100 bytes would end the run
  // with an error.
  files.database.recordLength = 170;
  std::uint64_t bytes = 0;
  std::uint32_t seed = 12345;
  for (int i = 0; i < 12999; ++i) {
    seed = seed * 1103515245u + 12345u;
    // The shift leaves 31 bits, so a size is never negative, and the fixed seed gives the same
    // sizes in every run. The first file has the largest size a record can hold.
    const std::int32_t size = i == 0 ? 2147483647 : static_cast<std::int32_t>(seed >> 1);
    bytes += static_cast<std::uint64_t>(size);
    bbs_writer::DatabaseRecord record = freeFile(1, "F" + std::to_string(i) + ".ZIP", size, "");
    record.dayNumber = static_cast<std::uint16_t>(kToday - i % 20);
    files.database.records.push_back(record);
  }
  // Makes sure the board does what the test is for: a smaller sum would also come out right in 32
  // bits.
  ASSERT_GT(bytes, std::uint64_t{1} << 32);
  files.config = "OUTFILE=C:\\OUT\\SUM.TXT /TOTALS\r\nFORMAT=SINGLE\r\n";
  FakeHost host;
  installBbs(host, files);
  const WholeRun run = runWhole(host);
  ASSERT_EQ(run.status, 0) << run.messages;
  EXPECT_EQ(run.messages, "");
  EXPECT_EQ(totalsLines(host.drive.read("OUT/SUM.TXT")),
            std::vector<std::string>{"12,999 files, " + grouped(bytes) + " bytes"});
}

TEST(Totals, PastTheCapacityTheNotesSayWhatIsMissing) {
  // 13,010 free files: the store takes 12,999, the last 11 are past it, dated
  // today (the first 5) and 30 days before.
  BbsFiles files;
  files.database.recordLength = 170;
  for (int i = 0; i < 13010; ++i) {
    bbs_writer::DatabaseRecord record = freeFile(1, "F" + std::to_string(i) + ".ZIP", 10, "");
    // Of the files past the store, numbers 12999 to 13003 are dated today and 13004 to 13009
    // thirty days back. So /NEW=10 misses five of them and /NEW=40 all eleven.
    record.dayNumber = static_cast<std::uint16_t>(i < 13004 ? kToday : kToday - 30);
    files.database.records.push_back(record);
  }
  // NEW.TXT asks for both options and gets two notes, OLD.TXT and SUM.TXT get one each, and
  // FULL.TXT gets none of its own.
  files.config =
      "OUTFILE=C:\\OUT\\NEW.TXT /NEW=10 /TOTALS\r\nOUTFILE=C:\\OUT\\OLD.TXT /NEW=40\r\n"
      "OUTFILE=C:\\OUT\\SUM.TXT /TOTALS\r\nOUTFILE=C:\\OUT\\FULL.TXT\r\nFORMAT=SINGLE\r\n";
  FakeHost host;
  host.environment.variables["SOURCE_DATE_EPOCH"] = kEpoch;
  installBbs(host, files);
  const WholeRun run = runWhole(host);
  ASSERT_EQ(run.status, 0) << run.messages;
  // The note about the whole run comes first, then those of the listings in the order of their
  // OUTFILE= lines.
  EXPECT_EQ(run.messages,
            "talvoren: note: 11 free files past the capacity of 13000 files were not listed\n"
            "talvoren: note: 5 new free files lie past the capacity and are not in "
            "C:\\OUT\\NEW.TXT\n"
            "talvoren: note: the totals of C:\\OUT\\NEW.TXT leave out the 5 free files past the "
            "capacity\n"
            "talvoren: note: 11 new free files lie past the capacity and are not in "
            "C:\\OUT\\OLD.TXT\n"
            "talvoren: note: the totals of C:\\OUT\\SUM.TXT leave out the 11 free files past the "
            "capacity\n");
  // 12,999 files of 10 bytes each: the totals count what is listed, not what the board holds.
  EXPECT_EQ(totalsLines(host.drive.read("OUT/SUM.TXT")),
            std::vector<std::string>{"12,999 files, 129,990 bytes"});
}

}  // namespace
}  // namespace talvoren::testing

// seed_corpus OUTDIR
//
// Writes the starting inputs of every fuzz target, OUTDIR/<target>/<seed>,
// made with the same writers of BBS file bytes that the tests use, so that
// each fuzzer starts from well-formed files and the odd cases the readers
// must take (over-long texts, short records, a record length over 32767).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bbs_writer/database_writer.h"
#include "bbs_writer/filearea_writer.h"
#include "bbs_writer/makewild_writer.h"

namespace {

namespace writer = talvoren::bbs_writer;
namespace fs = std::filesystem;

// Set once by main before the first writer runs. seed reads it on each call, so a seed written
// earlier would land relative to the current directory.
fs::path outDir;

// Names must be unique within a target, because a second seed of the same name replaces the first.
// The first write error seen here ends the whole program with status 1, so callers check nothing.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  const fs::path dir = outDir / target;
  fs::create_directories(dir);
  // Binary mode keeps carriage returns, line feeds, zero bytes and byte 26 as given; truncation
  // lets a second run over the same OUTDIR replace a longer old seed entirely.
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::cerr << "seed_corpus: cannot write " << (dir / name) << "\n";
    std::exit(1);
  }
}

// Low byte first, as the scan and run targets put the number together again: 40 gives 28 00 and
// 40000 gives 40 9C in hex. Bits above the sixteenth are dropped.
std::string u16(unsigned value) {
  return std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

constexpr std::uint8_t kFree = writer::kFreeFlag;
constexpr std::uint8_t kOffline = writer::kOfflineFlag;

// A small board: free and not free, password and offline files, a long
// description, equal names in several areas, sizes and dates at their ends.
std::vector<writer::DatabaseRecord> boardFiles() {
  // The order matters: recordSeeds numbers its seeds by position and picks entries 0 and 2 by
  // index. The highest area, 40, is the same number that board, boardAreas and most of the
  // prefixes give as the last area.
  return {
      writer::fileRecord(1, "ARJ241A.EXE", 214813, 34305, 1877, "ARJ archiver 2.41a", kFree),
      writer::fileRecord(1, "PAK251.EXE", 118304, 33995, 214,
                         "PAK archiver (registered callers only)", 0),
      writer::fileRecord(2, "TELIX322.ZIP", 612358, 33890, 3402,
                         "Telix 3.22 communications program, the shareware edition for callers",
                         kFree),
      writer::fileRecord(3, "NODEMON.ZIP", 51002, 34337, 61, "Multi-node monitor", kFree, "SECRET"),
      writer::fileRecord(1, "ZOO210.ZIP", 92177, 33418, 122, "Zoo 2.10 archiver", kFree | kOffline),
      writer::fileRecord(5, "README.TXT", 0, 59, 0, "", kFree),
      writer::fileRecord(7, "README.TXT", 2147483647, 65534, 65535, std::string(75, 'x'), kFree),
      writer::fileRecord(12, "README.TXT", 999, 65535, 9,
                         "A description of exactly forty-four chars..", kFree),
      writer::fileRecord(40, "LAST.ZIP", 12345678, 36583, 1000, "The last area", kFree),
  };
}

// A fresh copy each time, which callers alter for their own case. The database path is
// C:\WILDCAT\, where the run target puts ALLFILES.DAT.
writer::MakewildFile board() {
  writer::MakewildFile m;
  m.bbsName = "Lakeside Harbour BBS";
  m.fileDbPath = "C:\\WILDCAT\\";
  m.maxFileAreas = 40;
  m.maxConferences = 12;
  return m;
}

// The records stay the same whatever the length; only the room each one gets changes, so the scan
// seeds can ask for 164 or 100 bytes instead of 192.
std::string boardDatabase(std::uint16_t recordLength = 192) {
  writer::DatabaseFile db;
  db.recordLength = recordLength;
  db.records = boardFiles();
  return writer::databaseBytes(db);
}

std::string boardAreas() {
  writer::FileAreaFile areas;
  areas.areaCount = 40;
  areas.names = {{1, "Archivers"},
                 {2, "Communications"},
                 {3, "BBS Doors"},
                 {5, "Games"},
                 {7, std::string(30, 'N')}};
  // Area 12 has no name in the list above but gets a length byte of 31, one more than the longest
  // name written here, the 30 characters of area 7.
  areas.lengthBytes = {{12, 31}};
  return writer::fileAreaBytes(areas);
}

// Seeds are numbered by position, and runSeeds takes entries 0 and 1 by index, so new texts belong
// at the end. Each entry is turned into a string from a plain pointer and therefore ends at its
// first zero byte.
const char* const kConfigurations[] = {
    "OUTFILE=C:\\OUT\\FREE.BBS /CLS /PAUSE\r\nOUTFILE=C:\\OUT\\FREE.RIP /CLS\r\n"
    "OUTFILE=C:\\OUT\\FREE.TXT\r\nBYAREA=TRUE\r\nEXCLUDE=33\r\nPASSWORD=NO\r\nOFFLINE=NO\r\n",
    "outfile=c:\\out\\free.txt\nformat=single\npassword=yes\noffline=yesterday\n",
    "GROUP= SYSOP \r\nOUTFILE=C:\\OUT\\A.BBS /ENTER/PAUSE\r\nEXCLUDE=1, 2,,5-7\r\n"
    "EXCLUDE= ,\r\n",
    "OUTFILE=\\NO\\DRIVE.TXT\r\n",
    "EXCLUDE=7-5\r\nOUTFILE=C:\\OUT\\X.TXT\r\n",
    "OUTFILE=C:\\OUT\\X.TXT\r\nEXCLUDE=1e3-1.5D3, 32760, abc, 12abc\r\n\x1aOUTFILE=C:\\Y\r\n",
    // Lines that look like settings and are none, and a last line ended by
    // byte 26.
    "EXLCUDE=33\r\n OUTFILE=C:\\OUT\\A.TXT\r\nOUTFILE = C:\\OUT\\B.TXT\r\nBYAREA=YES\r\n"
    "FORMAT=SINGEL\r\nOUTFILE=C:\\LISTINGS\\FREEFILES.TXT\r\nOUTFILE=C:\\OUT\\A.B.C\r\n"
    "; remark\r\n\r\nOUTFILE=BYAREA=TRUE\r\nOUTFILE=C:\\OUT\\LAST.TXT\x1a",
    "EXCLUDE=0-7,8-15, 16 - 32760,9-9\r\nOUTFILE=C:\\X.TXT\r\n",
};

void configurationSeeds() {
  int n = 0;
  for (const char* cfg : kConfigurations) seed("configuration", "cfg-" + std::to_string(++n), cfg);
  std::string eleven;
  for (int i = 1; i <= 11; ++i) eleven += "OUTFILE=C:\\OUT\\L" + std::to_string(i) + ".TXT\r\n";
  seed("configuration", "eleven-outfiles", eleven);
}

void makewildSeeds() {
  writer::MakewildFile m = board();
  seed("makewild", "layout4", writer::makewildBytes(m));
  m.layout = 3;
  m.versionText = "3.30";
  m.maxFileAreas = 1000;
  seed("makewild", "layout3", writer::makewildBytes(m));
  // Starting again from board keeps layout 3, its version text and the 1000 areas out of the next
  // seed.
  m = board();
  m.length = 1000;
  seed("makewild", "layout4-short", writer::makewildBytes(m));
  m = board();
  m.versionText = "5.0";
  seed("makewild", "unsupported", writer::makewildBytes(m));
  m = board();
  m.maxFileAreas = 32761;
  m.maxConferences = 0;
  seed("makewild", "no-numbers", writer::makewildBytes(m));
  seed("makewild", "empty", "");
}

void recordSeeds() {
  const std::string areas = u16(40);
  int n = 0;
  for (const writer::DatabaseRecord& r : boardFiles()) {
    seed("record", "record-" + std::to_string(++n), areas + writer::recordBytes(r, 192));
  }
  writer::DatabaseRecord odd = writer::fileRecord(1, "ODD.ZIP", -1, 0, 1, "odd lengths", kFree);
  // The lengths claim more than the texts hold: 13 for the 7 characters of ODD.ZIP, 76 for a
  // description of 11, and 15 for a password that was not given.
  odd.nameLength = 13;
  odd.descriptionLength = 76;
  odd.passwordLength = 15;
  seed("record", "over-long-lengths", areas + writer::recordBytes(odd, 192));
  seed("record", "short", areas + writer::recordBytes(boardFiles()[0], 100));
  seed("record", "fields-only", areas + writer::recordBytes(boardFiles()[2], 164));
}

void ripSeeds() {
  seed("rip_template", "crlf", "!|*|Kc|w0000001G2710|c0F|Y00000100\r\n!|c07|@1402Listing\r\n");
  seed("rip_template", "lf-only", "!|line one\n!|line two\n\r\n");
  // The explicit length carries the text past its zero byte, where a plain literal would end. By
  // the target's own check the lines must hold "!|a" and "!|bc", and nothing from byte 26 on.
  seed("rip_template", "eof-byte", std::string("!|a\r\n\r\n!|b\0c\r\n\x1a!|after\r\n", 23));
  std::string lines;
  for (int i = 0; i < 101; ++i) lines += "!|" + std::to_string(i) + "\r\n";
  seed("rip_template", "101-lines", lines);
}

// The scan target's four leading bytes: settings, highest area, capacity.
std::string scanPrefix(std::uint8_t settings, unsigned areas, std::uint8_t capacity) {
  // Must stay four bytes long, the prefix the scan target strips. Capacity byte 255 gives 13 + 51
  // x 255 = 13018, cut to 13000; byte 0 gives 13, which leaves room for 12 entries.
  return std::string(1, static_cast<char>(settings)) + u16(areas) +
         std::string(1, static_cast<char>(capacity));
}

void scanSeeds() {
  seed("scan", "board", scanPrefix(0, 40, 255) + boardDatabase());
  // 0x0F sets all four bits: password and offline files are included, the listing is by area, and
  // excluding 1-9,20 leaves only the board's areas 12 and 40.
  seed("scan", "board-by-area-all", scanPrefix(0x0F, 40, 255) + boardDatabase());
  seed("scan", "board-164", scanPrefix(8, 40, 0) + boardDatabase(164));
  seed("scan", "board-short-records", scanPrefix(0, 40, 255) + boardDatabase(100));
  writer::DatabaseFile db;
  db.recordLength = 192;
  seed("scan", "header-only", scanPrefix(0, 40, 255) + writer::databaseBytes(db));
  db.records = boardFiles();
  db.trailing = std::string(50, '\x01');
  seed("scan", "partial-record", scanPrefix(0, 40, 255) + writer::databaseBytes(db));
  // Clears the records and the 50 trailing bytes of the seed before, so that this one differs only
  // by its record length.
  db = {};
  db.recordLength = 40000;
  seed("scan", "record-length-over-32767", scanPrefix(0, 40, 255) + writer::databaseBytes(db));
  db = {};
  db.recordLength = 164;
  // Forty files of one name, spread over areas 1, 2, 3, 1 and so on, against a capacity of 13: 12
  // can be stored, and the others exercise the count past the capacity.
  for (int i = 0; i < 40; ++i) {
    db.records.push_back(writer::fileRecord(1 + i % 3, "SAME.ZIP", i, 100, 1, "equal keys", kFree));
  }
  seed("scan", "equal-keys", scanPrefix(8, 3, 0) + writer::databaseBytes(db));
}

// The run target's files: tag, 16-bit length, bytes.
std::string section(char tag, const std::string& bytes) {
  // The contents must stay within 65535 bytes. At 70000 the length would wrap to 4464, and
  // splitFiles would read the remaining bytes as further parts.
  return std::string(1, tag) + u16(static_cast<unsigned>(bytes.size())) + bytes;
}

void runSeeds() {
  const std::string makewild = section('M', writer::makewildBytes(board()));
  const std::string database = section('A', boardDatabase());
  const std::string areas = section('F', boardAreas());
  const std::string rip = section('R', "!|*|Kc|c0F|@2B01Free files\r\n!|c07\r\n");
  int n = 0;
  for (const char* cfg : kConfigurations) {
    seed("run", "board-" + std::to_string(++n),
         makewild + database + areas + rip + section('C', cfg));
  }
  // Without FILEAREA.DAT and the RIP template, since a part not given is a file that does not
  // exist.
  seed("run", "no-filearea", makewild + database + section('C', kConfigurations[0]));
  // GROUP=SYSOP with its database, a listing that names ALLFILES.DAT, a
  // named configuration, and PATH.
  seed("run", "group",
       makewild + database + areas + section('G', boardDatabase()) +
           section('C',
                   "GROUP=SYSOP\r\nOUTFILE=C:\\OUT\\FREE.TXT\r\n"
                   "OUTFILE=C:\\WILDCAT\\ALLFILES.DAT\r\n"));
  // Listing names that DOS reads without their trailing dot and blank.
  seed("run", "trailing-dots",
       makewild + database + areas +
           section('C', "OUTFILE=C:\\OUT\\FREE.\r\nOUTFILE=C:\\OUT\\NEW.TXT. /CLS\r\n"));
  seed("run", "command-line-and-path",
       makewild + database + areas + rip + section('C', kConfigurations[0]) +
           section('L', "/CFG=TALVOREN.CFG") + section('P', "C:\\WILDCAT;C:\\OUT"));
  // Each input in turn a FIFO, a link to a device, a directory and another
  // user's link to a secret.
  const std::string whole = makewild + database + areas + rip + section('C', kConfigurations[0]);
  for (int kind = 1; kind <= 4; ++kind) {
    // Five positions, in the order M A F C R; the sixth, SYSOP.DAT, is not in these seeds, and
    // replaceInputs passes over a file that was not given.
    for (int input = 0; input < 5; ++input) {
      std::string kinds(5, '\0');
      // The other positions stay 0, the file itself. So kind-2-1 turns only ALLFILES.DAT into a
      // link to /dev/zero.
      kinds[static_cast<std::size_t>(input)] = static_cast<char>(kind);
      seed("run", "kind-" + std::to_string(kind) + "-" + std::to_string(input),
           whole + section('K', kinds));
    }
  }
  writer::MakewildFile layout3 = board();
  layout3.layout = 3;
  layout3.versionText = "3.30";
  seed("run", "layout3",
       section('M', writer::makewildBytes(layout3)) + database + areas +
           section('C', kConfigurations[1]));
}

}  // namespace

// The tree of case variants, FIFOs and links whole (every bit set), then
// DOS names for the drive map, or a name and PATH for FindOnPath.
void nameSeeds() {
  const std::string everything(3, '\xFF');
  seed("drives", "siblings",
       everything + "C:\\BBS\\WILDCAT\\TALVOREN.CFG\nTALVOREN.CFG\n\\bbs\\wildcat\\MAKEWILD.DAT\n");
  seed("drives", "links",
       everything + "C:\\BBS\\LOOP\\X\nC:\\BBS\\UP\\UP\\BBS\nBACK\\WILDCAT\\ALLFILES.DAT\n");
  // Zero bytes inside a path, in place of a drive letter and at the end of a name; the length of
  // 27 keeps them all in the string.
  seed("drives", "nul", everything + std::string("C:\\BBS\0\\X\n\0:\\BBS\nC:\\BBS\\W\0\n", 27));
  seed("find_on_path", "host-path", everything + "TALVOREN.CFG\nnowhere:PATH1:path1:bbs/wildcat");
  // The same search with a DOS path, split by semicolons and with drive letters, where the seed
  // before has host directories split by colons.
  seed("find_on_path", "dos-path",
       everything + "TALVOREN.CFG\nC:\\PATH1;C:\\BBS\\LOOP;C:\\BBS\\WILDCAT");
  seed("find_on_path", "fifo", everything + "MAKEWILD.DAT\nbbs/wildcat:BBS/WILDCAT");
}

// Exit status 2 means wrong usage, 1 a seed that could not be written. The writers share no
// changing data, so their order is free once outDir is set.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: seed_corpus OUTDIR\n";
    return 2;
  }
  outDir = argv[1];
  configurationSeeds();
  makewildSeeds();
  recordSeeds();
  ripSeeds();
  scanSeeds();
  runSeeds();
  nameSeeds();
  return 0;
}

// A generated BBS for the benchmark: a file database of N records of which S
// are free and selected, spread evenly through it, 200 named file areas, a
// RIP template and a configuration with ten listings (or the three kinds
// once each) grouped by area in the two-line form. With equal names, every selected file is
// SAME.ZIP in area 1.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bbs_writer/database_writer.h"
#include "bbs_writer/filearea_writer.h"
#include "bbs_writer/makewild_writer.h"
#include "fixture/fake_host.h"

namespace talvoren::bench {

namespace fs = std::filesystem;
namespace writer = talvoren::bbs_writer;

inline constexpr int kAreas = 200;

// The selected share of 15,000 records: one short of the capacity of 13,000.
inline int selectedOf(int records) {
  return static_cast<int>((static_cast<long long>(records) * 12999 + 7500) / 15000);
}

// Deterministic pseudo-random numbers, so that every run measures the same
// board.
class Random {
 public:
  explicit Random(std::uint32_t seed) : state_(seed) {}
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }

 private:
  std::uint32_t state_;
};

struct Board {
  fs::path root;  // drive C:
  int records = 0;
  int selected = 0;

  fs::path home() const { return root / "WILDCAT"; }
  fs::path listings() const { return root / "LISTINGS"; }
};

// The three different kinds of listing once each: display, RIP and text.
inline const std::vector<std::string>& threeListingSpecs() {
  static const std::vector<std::string> specs = {"FREE.BBS /CLS", "FREE.RIP /CLS", "FREE.TXT"};
  return specs;
}

// The ten listings: display, RIP and text files with their options.
inline const std::vector<std::string>& listingSpecs() {
  static const std::vector<std::string> specs = {"FREE.BBS /CLS /PAUSE",
                                                 "FREE.RIP /CLS",
                                                 "FREE.TXT",
                                                 "NEW.BBS /ENTER",
                                                 "NEW.TXT",
                                                 "NODE2.BBS",
                                                 "NODE2.RIP",
                                                 "NODE3.TXT",
                                                 "ALL.BBS /CLS",
                                                 "ALL.TXT"};
  return specs;
}

inline Board makeBoard(const fs::path& root, int records, int selectedCount,
                       bool equalNames = false,
                       const std::vector<std::string>& specs = listingSpecs()) {
  Board board;
  board.root = root;
  board.records = records;
  board.selected = selectedCount;
  Random random(20240601u + static_cast<std::uint32_t>(records));

  writer::MakewildFile makewild;
  makewild.bbsName = "Benchmark Harbour BBS";
  makewild.fileDbPath = "C:\\WILDCAT\\";
  makewild.maxFileAreas = kAreas;
  makewild.maxConferences = 20;
  testing::writeFile(board.home() / "MAKEWILD.DAT", writer::makewildBytes(makewild));

  static const char* const kWords[] = {"archive", "door",  "game",    "utility", "shareware",
                                       "text",    "modem", "version", "update",  "callers",
                                       "the",     "for",   "with",    "and",     "DOS"};
  writer::DatabaseFile database;
  database.recordLength = 192;
  database.records.reserve(static_cast<std::size_t>(records));
  for (int i = 0; i < records; ++i) {
    writer::DatabaseRecord record;
    std::string name;
    for (int k = 0; k < 8; ++k) name += static_cast<char>('A' + random.below(26));
    name += ".ZIP";
    record.name = name;
    record.area = static_cast<std::uint16_t>(1 + random.below(kAreas));
    record.size = static_cast<std::int32_t>(random.next() % 5000000u);
    record.dayNumber = static_cast<std::uint16_t>(30000 + random.below(10000));
    record.downloads = static_cast<std::uint16_t>(random.below(65536));
    std::string description;
    const std::size_t length = static_cast<std::size_t>(10 + random.below(66));
    while (description.size() < length) {
      if (!description.empty()) description += ' ';
      description += kWords[random.below(15)];
    }
    description.resize(length);
    record.description = description;
    // Selected records are spread evenly through the database.
    const bool selected = (static_cast<long long>(i + 1) * board.selected) / records >
                          (static_cast<long long>(i) * board.selected) / records;
    record.flags = selected ? writer::kFreeFlag : 0;
    if (selected && equalNames) {
      record.name = "SAME.ZIP";
      record.area = 1;
    }
    database.records.push_back(std::move(record));
  }
  testing::writeFile(board.home() / "ALLFILES.DAT", writer::databaseBytes(database));

  writer::FileAreaFile areas;
  areas.areaCount = kAreas;
  for (int area = 1; area <= kAreas; ++area) {
    areas.names[area] = "File area number " + std::to_string(area);
  }
  testing::writeFile(board.home() / "FILEAREA.DAT", writer::fileAreaBytes(areas));

  std::string configuration = "BYAREA=TRUE\r\n";
  for (const std::string& spec : specs) {
    configuration += "OUTFILE=C:\\LISTINGS\\" + spec + "\r\n";
  }
  testing::writeFile(board.home() / "TALVOREN.CFG", configuration);
  testing::writeFile(board.home() / "TALVOREN.RIP",
                     "!|*|Kc|w0000001G2710|c0F|Y00000100|@2B01Benchmark Harbour BBS\r\n"
                     "!|c07|@1402The listing follows in text below.\r\n");
  fs::create_directories(board.listings());
  return board;
}

// The inputs a run reads.
inline std::vector<fs::path> inputFiles(const Board& board) {
  return {board.home() / "TALVOREN.CFG", board.home() / "MAKEWILD.DAT",
          board.home() / "FILEAREA.DAT", board.home() / "ALLFILES.DAT",
          board.home() / "TALVOREN.RIP"};
}

}  // namespace talvoren::bench

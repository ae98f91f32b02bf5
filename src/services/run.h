// The shared records of one run, held in one object that the routines
// receive: the run's state, its settings, the BBS's configuration, ECode, the
// console, the file services and the trap in force.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/host.h"
#include "services/console.h"
#include "services/diagnostics.h"
#include "services/file_services.h"

namespace talvoren {

class ListingFile;

enum class StorePool { kNone, kConventional, kExpanded };

// What a listing of new files or with totals needs of a listed file beyond
// its entry: the date as a day number and the exact size in bytes.
struct EntryFacts {
  std::uint16_t dayNumber = 0;
  std::uint32_t size = 0;
};

struct RunState {
  std::int16_t capacity = 0;
  std::int16_t entryIndex = 1;  // shown as "Element" by the ECode report
  std::int32_t recordNumber = 0;
  std::int16_t shareMode = 0;
  std::string errorContext;
  std::string ripTemplateName = "TALVOREN.RIP";
  StorePool storePool = StorePool::kNone;
  // Kept by the scan for the listing writer.
  std::int16_t entryCount = 0;
  std::int16_t maxEntryLength = 0;
  // Free files past the capacity, counted after a scan that filled the store;
  // 0 when everything was listed.
  std::int32_t notListedCount = 0;
  // Kept by the scan only when a listing picks new files or gives totals:
  // the facts of each stored entry in the order stored (entry i at i - 1),
  // and the day numbers of the free files past the capacity.
  bool keepEntryFacts = false;
  std::vector<EntryFacts> entryFacts;
  std::vector<std::uint16_t> notListedDays;
  // Today's day number, for the listings of new files.
  std::int64_t today = 0;
};

// Empty (nothing excluded) or 4096 bytes, one bit per area 0 to 32767.
struct ExcludedAreaMap {
  std::vector<std::uint8_t> bytes;
  bool empty() const { return bytes.empty(); }
};

// False for an empty map and for areas outside 0..32767.
bool isAreaExcluded(const ExcludedAreaMap& map, int area);

struct RunSettings {
  std::string configPath;
  std::string databaseName = "ALLFILES.DAT";
  bool includePasswordFiles = false;
  bool includeOfflineFiles = false;
  std::vector<std::string> outputFiles;  // OutputFileSpec texts, at most 10
  std::vector<int> outputFileLines;      // the configuration line of each, from 1
  ExcludedAreaMap excludedAreas;
  bool byArea = false;
  bool singleColumn = false;
};

struct BbsConfig {
  std::string homePath;  // such as C:\WILDCAT\, one trailing backslash
  std::string bbsName;
  std::string fileDbPath;
  int maxFileAreas = 0;
  int maxConferences = 0;
  int layoutVersion = 0;
};

enum class TrapState { kNone, kConfiguration, kData, kDisarmed };

struct Run {
  Run(Host& host, DriveMap drives);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  Host& host;
  DriveMap drives;
  std::int16_t ecode = 0;  // ECode
  Console console;
  FileServices files;

  RunState state;
  RunSettings settings;
  BbsConfig bbs;

  // What the run was doing and what it met, for the lines on standard error.
  Diagnosis diagnosis;

  TrapState trap = TrapState::kNone;
  std::int16_t errorNumber = 0;  // ErrorNumber of the traceback

  // Handles of the file database and FILEAREA.DAT; 0 when closed.
  std::int16_t databaseHandle = 0;
  std::int16_t areaHandle = 0;

  // The listing being written, if any; abandoned when text files are closed
  // by a report.
  ListingFile* openListing = nullptr;
  // Gives the entry store back; set once the store exists.
  std::function<void()> releaseStore;

  // "Close all open text files": an unfinished listing is abandoned, so the
  // previous listing stays as it was.
  void closeTextFiles() noexcept;
};

// Decimal with one leading blank when zero or positive, "-" when negative.
std::string formatNumber(long value);

}  // namespace talvoren

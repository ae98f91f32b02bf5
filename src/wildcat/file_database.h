// The BBS file database (ALLFILES.DAT or a GROUP= database).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/run.h"
#include "wildcat/bytes.h"
#include "wildcat/record_read_ahead.h"

namespace talvoren {

struct FileDatabase {
  FileDatabase() = default;
  FileDatabase(FileDatabase&&) = default;
  FileDatabase& operator=(FileDatabase&&) = default;
  // `record` may point into the database's own storage: never copied.
  FileDatabase(const FileDatabase&) = delete;
  FileDatabase& operator=(const FileDatabase&) = delete;

  bool noRecords = false;  // the file is shorter than its header
  std::int16_t recordLength = 0;
  // The record last read, where it lies: in the read-ahead buffer, or in
  // `storage` when it was read on its own. Good until the next read.
  Bytes record;
  std::vector<std::uint8_t> storage;  // a record read on its own, reused
  RecordReadAhead readAhead;          // the records come through it
  std::int64_t sizeAtOpen = -1;       // the file's size when it was opened
};

// The decoded fields of one live record.
struct FileRecord {
  std::string name;  // 0..12 characters; empty when the stored length exceeds 12
  bool hasPassword = false;
  std::uint16_t dayNumber = 0;  // the date (dayNumberToDate gives mm/dd/yy)
  int area = 0;                 // 1..maxFileAreas
  int downloads = 0;            // 0..65535
  std::int32_t size = 0;        // never negative
  std::string description;      // 0..75 characters
  bool free = false;
  bool offline = false;
};

// kReadFailed only from readRecord: a positive ECode is left in run.ecode.
enum class RecordRead { kEndOfData, kNotLive, kLive, kReadFailed };

// Opens bbs.fileDbPath + settings.databaseName into run.databaseHandle and
// reads the header. A file shorter than the header opens with no records; a
// record length above 32767 raises RunError 6.
FileDatabase openFileDatabase(Run& run);

// Reads record run.state.recordNumber into database.record. An offset beyond
// the reach of 32 bits raises RunError 6; a record too short for its status
// raises RunError 9.
RecordRead readNextRecord(Run& run, FileDatabase& database);
// The same, but a read error gives kReadFailed instead of the ECode report.
RecordRead readRecord(Run& run, FileDatabase& database);

// Decodes one record into `decoded` (every field reset first, the texts'
// storage kept). False when the record cannot be selected: no name, or an
// area outside 1..maxFileAreas. A field beyond the record's bytes raises
// RunError 9.
bool decodeRecord(Bytes record, int maxFileAreas, FileRecord& decoded);

// What decides whether a record's file is listed.
struct SelectionKeys {
  bool named = false;    // a name of 1 to 12 characters
  bool inRange = false;  // the area lies in 1..maxFileAreas
  int area = 0;
  bool hasPassword = false;
  bool free = false;
  bool offline = false;
  std::uint16_t dayNumber = 0;  // the date, for a file counted but not listed
};

// The keys of a record that holds every field, read from the few bytes that
// hold them; decoding such a record cannot fail, so a file the rules turn
// down needs no decoding. nullopt for a shorter record, which must be
// decoded field by field to fail where it fails.
std::optional<SelectionKeys> peekSelectionKeys(Bytes record, int maxFileAreas);
// The fields of a record that holds every field and whose keys peekSelectionKeys
// read, seen where they lie in its bytes: what decodeRecord would take out
// of it for a file that is listed.
struct RecordFields {
  int area = 0;
  std::string_view name;
  std::int32_t size = 0;  // never negative
  std::uint16_t dayNumber = 0;
  int downloads = 0;
  std::string_view description;
};
RecordFields fieldsOf(Bytes record, const SelectionKeys& keys);
// True for a record that holds every field and is not free, which no rule
// lists: on a large board most records, known by one byte.
bool notFreeAtAGlance(Bytes record);

// Day number (day 59 is 1 March 1900) -> mm/dd/yy; 65535 gives "00/00/00".
std::string dayNumberToDate(std::uint16_t dayNumber);

// 0..4294967295 with thousands commas, right-justified in 13 characters.
std::string groupThousands(std::uint32_t value);

}  // namespace talvoren

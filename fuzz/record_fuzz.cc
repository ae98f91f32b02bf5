// The file database record decoder on arbitrary bytes, and the listing entry
// built from what it decodes. The first two bytes are the BBS's highest file
// area; the rest is one record of that length. A record too short for a field
// it reaches raises run error 9; nothing else may go wrong.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_host.h"
#include "listing/free_file_entry.h"
#include "services/errors.h"
#include "wildcat/file_database.h"
#include "wildcat/selection.h"

using talvoren::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int maxFileAreas = data[0] | (data[1] << 8);
  const talvoren::Bytes record(data + 2, size - 2);
  talvoren::FileRecord file;
  bool selectable = false;
  const std::optional<talvoren::SelectionKeys> keys =
      talvoren::peekSelectionKeys(record, maxFileAreas);
  try {
    selectable = talvoren::decodeRecord(record, maxFileAreas, file);
  } catch (const talvoren::RunError& error) {
    require(error.number == talvoren::kSubscriptOutOfRange, "a short record raises run error 9");
    require(!keys, "a record whose keys can be peeked decodes without failing");
    return 0;
  }
  // The keys read without decoding say what decoding says.
  if (keys) {
    if (selectable) {
      require(keys->named == !file.name.empty() && keys->inRange && keys->area == file.area &&
                  keys->hasPassword == file.hasPassword && keys->free == file.free &&
                  keys->offline == file.offline,
              "the peeked keys are the decoded ones");
    } else {
      require(!keys->named || !keys->inRange, "a record decoding turns down has no name or area");
    }
  }
  if (!selectable) return 0;
  using talvoren::FreeFileEntry;
  require(file.name.size() <= FreeFileEntry::kName.width, "a name has at most 12 characters");
  require(file.description.size() <= FreeFileEntry::kDescriptionWidth,
          "a description has at most 75 characters");
  const std::string date = talvoren::dayNumberToDate(file.dayNumber);
  require(date.size() == 8 && date[2] == '/' && date[5] == '/', "a date is mm/dd/yy");
  require(file.area >= 1 && file.area <= maxFileAreas, "the area lies in 1..maxFileAreas");
  require(file.size >= 0, "a size is never negative");
  require(file.downloads >= 0 && file.downloads <= 65535, "downloads fit 16 bits");
  if (file.name.empty()) return 0;
  const std::string entry = talvoren::buildFreeFileEntry(file);
  require(entry.size() >= FreeFileEntry::kShortest && entry.size() <= FreeFileEntry::kLongest,
          "an entry has 40 to 115 characters");
  // Bytes below 32 stand as blanks, one for one.
  std::string name = file.name;
  std::string description = file.description;
  talvoren::blankControlBytes(name);
  talvoren::blankControlBytes(description);
  const FreeFileEntry::View fields(entry);
  require(fields.name().substr(0, name.size()) == name, "the name stands at column 6");
  require(fields.description() == description, "the description stands from column 41");
  for (char ch : entry) {
    require(static_cast<unsigned char>(ch) >= 32, "no byte below 32 in an entry");
  }
  return 0;
}

// The file database record decoder on arbitrary bytes, and the listing entry
// built from what it decodes. The first two bytes are the BBS's highest file
// area; the rest is one record of that length. A record too short for a field
// it reaches raises run error 9; nothing else may go wrong.
//
// The same bytes also give the fields of a record that the BBS writer of the
// test fixtures lays out; decoding what it wrote must give each field back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "bbs_writer/database_writer.h"
#include "fuzz_host.h"
#include "listing/free_file_entry.h"
#include "services/errors.h"
#include "wildcat/file_database.h"
#include "wildcat/selection.h"

using talvoren::fuzzing::require;

namespace {

// The fuzzer's bytes taken one field at a time; zeros once they run out.
class FieldSource {
 public:
  FieldSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
  std::int32_t s32() {
    const std::uint32_t low = u16();
    return static_cast<std::int32_t>(low | (static_cast<std::uint32_t>(u16()) << 16));
  }
  // A text of 0..most bytes, any byte but none of the length's own choosing.
  std::string text(std::size_t most) {
    std::string out(byte() % (most + 1), '\0');
    for (char& c : out) c = static_cast<char>(byte());
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A record the writer lays out from the fuzzer's bytes, decoded again.
void decodeWhatTheWriterWrote(const std::uint8_t* data, std::size_t size) {
  FieldSource source(data, size);
  const int maxFileAreas = source.u16();
  talvoren::bbs_writer::DatabaseRecord written;
  written.name = source.text(12);
  written.password = source.text(14);
  written.description = source.text(75);
  written.dayNumber = source.u16();
  written.area = source.u16();
  written.downloads = source.u16();
  written.size = source.s32();
  written.flags = source.byte();
  const std::size_t recordLength = talvoren::bbs_writer::kRecordFieldBytes + source.byte() % 64;
  const std::string bytes = talvoren::bbs_writer::recordBytes(written, recordLength);
  const talvoren::Bytes record(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());

  talvoren::FileRecord file;
  const bool selectable = talvoren::decodeRecord(record, maxFileAreas, file);
  const bool inRange = written.area >= 1 && written.area <= maxFileAreas;
  require(selectable == (!written.name.empty() && inRange),
          "a written record is selectable when it is named and its area is in range");
  const std::optional<talvoren::SelectionKeys> keys =
      talvoren::peekSelectionKeys(record, maxFileAreas);
  require(keys.has_value(), "a record with every field has keys to peek");
  require(keys->named == !written.name.empty() && keys->inRange == inRange &&
              keys->area == written.area && keys->hasPassword == !written.password.empty() &&
              keys->free == ((written.flags & talvoren::bbs_writer::kFreeFlag) != 0) &&
              keys->offline == ((written.flags & talvoren::bbs_writer::kOfflineFlag) != 0),
          "the peeked keys are the written ones");
  if (!selectable) return;
  require(file.name == written.name, "the name is read back as written");
  require(file.description == written.description, "the description is read back as written");
  require(file.hasPassword == !written.password.empty(), "a password is seen where written");
  require(file.dayNumber == written.dayNumber, "the day number is read back as written");
  require(file.area == written.area, "the area is read back as written");
  require(file.downloads == written.downloads, "the download count is read back as written");
  require(file.size == std::max<std::int32_t>(written.size, 0),
          "the size is read back as written, a negative one as 0");
  require(file.free == ((written.flags & talvoren::bbs_writer::kFreeFlag) != 0),
          "the free flag is read back as written");
  require(file.offline == ((written.flags & talvoren::bbs_writer::kOfflineFlag) != 0),
          "the offline flag is read back as written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  decodeWhatTheWriterWrote(data, size);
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

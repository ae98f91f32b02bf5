// An existing text file read from its start in chunks of a fixed size, so
// that the size of the file never sets the memory a reader takes. Failures
// raise RunError with the numbers of the text files (53 file not found, 76
// path not found, 70 permission denied, 75 a directory, 57 I/O error, ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/drives.h"

namespace talvoren {

class TextFileReader {
 public:
  static constexpr std::size_t kChunkBytes = 64 * 1024;

  TextFileReader(const DriveMap& drives, std::string_view dosName);
  ~TextFileReader();
  TextFileReader(const TextFileReader&) = delete;
  TextFileReader& operator=(const TextFileReader&) = delete;

  // The next bytes of the file, at most kChunkBytes of them; empty at its
  // end. Valid until the next call.
  std::string_view next();

 private:
  int descriptor_ = -1;
  std::int64_t offset_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;
};

}  // namespace talvoren

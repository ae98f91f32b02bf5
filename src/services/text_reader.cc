/*
 * Opens an existing file once and gives out its bytes through one buffer, which each call of
 * next() fills again. The position is kept here and passed to every read.
 */
#include "services/text_reader.h"

#include "platform/host_errors.h"
#include "platform/host_files.h"
#include "services/errors.h"

namespace talvoren {

TextFileReader::TextFileReader(const DriveMap& drives, std::string_view dosName) {
  const DriveMap::Resolution resolved = drives.resolve(dosName);
  if (!resolved.ok()) {
    throw RunError{resolved.runError(), resolved.hostError};
  }
  if (int error = hostfs::openExisting(resolved.hostPath, 0, descriptor_); error != 0) {
    throw RunError{runErrorOf(error), error};
  }
  // Not cleared: a short file leaves most of its pages untouched.
  buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kChunkBytes);
}

TextFileReader::~TextFileReader() {
  // The descriptor is still -1 if nothing was opened. A close error is dropped, as a destructor
  // should not throw.
  if (descriptor_ >= 0) (void)hostfs::closeFile(descriptor_);
}

std::string_view TextFileReader::next() {
  std::size_t got = 0;
  if (int error = hostfs::readFullAt(descriptor_, offset_, {buffer_.get(), kChunkBytes}, got);
      error != 0) {
    throw RunError{runErrorOf(error), error};
  }
  // Moves only after a read that succeeded. A file of 70000 bytes comes as 65536, then 4464, then
  // an empty piece that marks the end.
  offset_ += static_cast<std::int64_t>(got);
  return {reinterpret_cast<const char*>(buffer_.get()), got};
}

}  // namespace talvoren

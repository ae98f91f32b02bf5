// Sequential text files: the configuration file and the RIP template are read
// whole, listings are written line by line. Failures raise RunError with the
// numbers an operator knows (53 file not found, 76 path not found, 70
// permission denied, 75 path/file access error, 61 disk full, 57 I/O error).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/drives.h"

namespace talvoren {

// The bytes of an existing text file.
std::string readTextFile(const DriveMap& drives, std::string_view dosName);

// A listing being written. The lines go to a temporary file in the target's
// directory; commit() renames it over the target, so that a reader never sees
// a half-written listing and a failed run leaves the previous one untouched.
class ListingFile {
 public:
  static std::unique_ptr<ListingFile> create(const DriveMap& drives, std::string_view dosName);
  ~ListingFile();  // abandons an uncommitted file
  ListingFile(const ListingFile&) = delete;
  ListingFile& operator=(const ListingFile&) = delete;

  // The bytes followed by carriage return and line feed.
  void writeLine(std::string_view bytes);
  // Flushes, syncs and closes the temporary file: the listing is complete
  // but the target is not touched yet.
  void finish();
  // Renames the finished temporary file over the target.
  void install();
  // finish() and install().
  void commit();
  // Closes and removes the temporary file; the target stays as it was.
  void abandon() noexcept;

  const std::string& targetPath() const { return targetPath_; }

 private:
  ListingFile() = default;
  // Hands pending_ to the host; a failure abandons the file and raises.
  void flushPending();
  // Abandons the file and raises the run error for a host errno value.
  [[noreturn]] void failWith(int hostError);
  // The run error for a file that can no longer be written.
  [[noreturn]] void refuse() const;

  int fd_ = -1;
  bool finished_ = false;
  bool committed_ = false;
  int failure_ = 0;  // the run error that ended the file, 0 while it is sound
  std::string targetPath_;
  std::string temporaryPath_;
  std::string pending_;  // bytes not yet handed to the host
};

}  // namespace talvoren

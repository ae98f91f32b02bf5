// A listing that talvoren wrote, opened to be read back as a stream: by the
// viewer and by the web page, whatever the file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/drives.h"
#include "platform/host.h"

namespace talvoren {

// Where the names of listings are looked up: the working directory for host
// paths, the drive map for DOS names.
struct ListingPlace {
  std::string workingDirectory;
  DriveMap drives;
  bool onMappedDrive = false;  // the working directory lies on a mapped drive

  static ListingPlace of(const Host& host);
};

class ListingSource {
 public:
  // The most bytes that one read gives.
  static constexpr std::size_t kChunkBytes = 64 * 1024;

  // Opens `name`: a host path (absolute, or relative to the working
  // directory) when one exists, so that a name typed in the shell means what
  // the shell means; else a DOS name through the drive map, as the BBS's own
  // names are written.
  ListingSource(const std::string& name, const ListingPlace& place);
  ~ListingSource();
  ListingSource(const ListingSource&) = delete;
  ListingSource& operator=(const ListingSource&) = delete;

  // Empty while the file can be read; else why not ("not found", "is a
  // directory", "permission denied", ...).
  const std::string& failure() const { return failure_; }

  // The next bytes of the file into `chunk` (replacing what it held); false
  // at the end of the file or after a failure.
  bool read(std::string& chunk);

  // When the file was last written, in seconds since the epoch; 0 when not
  // known.
  std::int64_t modified() const { return modified_; }

 private:
  void openHostPath(const std::string& path, const std::string& name);
  // Takes what the reader tells of the file just opened.
  void noteOpened();
  void close();

  int descriptor_ = -1;
  std::int64_t offset_ = 0;
  std::int64_t modified_ = 0;
  std::string name_;
  std::string failure_;
};

// Why a listing or a page could not be read or written, in a sysop's words,
// for a run error number met on `name` ("not found", "permission denied",
// "disk full", ...).
std::string reasonOf(int runError, std::string_view name);

// A name as it may reach a terminal or a message: no control byte of it goes
// out raw.
std::string printableName(std::string_view name);
// The name as a message on standard error shows it: each control byte
// escaped ("\x1B").
std::string messageName(std::string_view name);

}  // namespace talvoren

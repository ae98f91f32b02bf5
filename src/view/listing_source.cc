/*
 * Opens a listing by name, hands its bytes out chunk by chunk and puts errors into words. The
 * constructor tries the name as a host path, then through the drive map, and either way a
 * successful open ends in noteOpened(). read() goes forward by its own offset and closes the
 * descriptor at the end or on an error. Since it returns false for both, a caller looks at
 * failure() after opening and again after the last read.
 */
#include "view/listing_source.h"

#include <cerrno>
#include <span>

#include "platform/dos_names.h"
#include "platform/host_errors.h"
#include "platform/host_files.h"
#include "platform/run_errors.h"
#include "services/diagnostics.h"

namespace talvoren {
namespace {

using dos::hasDriveLetter;

// Why a listing cannot be read, for a host errno value or talvoren's own.
std::string sourceReason(int hostError, std::string_view name) {
  switch (hostError) {
    case kHostNotRegularFile:
      return "not a regular file";
    case kHostDirectoryNotFile:
      return "is a directory";
    case kHostUntrustedLink:
      return hostfs::lastRefusedLink();
    default:
      return reasonOf(runErrorOf(hostError), name);
  }
}

}  // namespace

std::string reasonOf(int runError, std::string_view name) {
  switch (runError) {
    case kFileNotFound:
    case kPathNotFound:
      return "not found";
    case kPermissionDenied:
      return "permission denied";
    case kPathFileAccessError:
      return "is a directory";
    case kDeviceUnavailable:
      if (hasDriveLetter(name)) {
        // The variable is named in upper case however the name was typed: for "c:" the message
        // speaks of drive C and TALVOREN_DRIVE_C.
        const char letter = static_cast<char>(DriveMap::upperCase(name.substr(0, 1))[0]);
        return std::string("drive ") + letter + ": is not mapped (TALVOREN_DRIVE_" + letter +
               " is not set)";
      }
      return "no such drive";
    case kBadFileName:
      return "name too long";
    case kTooManyFiles:
      return "too many open files";
    case kDeviceIoError:
      return "read error";
    case kDiskFull:
      return "disk full";
    default:
      return "run error " + std::to_string(runError);
  }
}

ListingPlace ListingPlace::of(const Host& host) {
  ListingPlace place{host.environment.workingDirectory(),
                     DriveMap::fromEnvironment(host.environment), false};
  // This also changes the drive map, so it must come before any name is resolved through it.
  place.onMappedDrive =
      !place.workingDirectory.empty() && place.drives.setWorkingDirectory(place.workingDirectory);
  return place;
}

ListingSource::ListingSource(const std::string& name, const ListingPlace& place) : name_(name) {
  // A relative name with no known working directory gives an empty path, which leaves only the
  // drive map to try.
  const std::string hostPath = !name.empty() && name.front() == '/' ? name
                               : place.workingDirectory.empty()
                                   ? std::string()
                                   : place.workingDirectory + "/" + name;
  if (!hostPath.empty()) {
    // Opened at once: what is judged is the file that was opened.
    const int error = hostfs::openExisting(hostPath, 0, descriptor_);
    if (error == 0) {
      noteOpened();
      return;
    }
    descriptor_ = -1;
    // Only these two errors let the name be tried as a DOS name. Any other is final, so that a
    // host file that cannot be opened is reported and not passed over for another file.
    if (error != ENOENT && error != ENOTDIR) {
      failure_ = sourceReason(error, name);
      return;
    }
  }

  // A name relative to a working directory that lies on no drive has no DOS
  // meaning; one with its own drive letter still has.
  if (!place.onMappedDrive && !hasDriveLetter(name)) {
    failure_ = "not found";
    return;
  }
  const DriveMap::Resolution resolved = place.drives.resolve(name);
  if (!resolved.ok()) {
    failure_ = reasonOf(resolved.runError(), name);
    return;
  }
  openHostPath(resolved.hostPath, name);
}

ListingSource::~ListingSource() { close(); }

void ListingSource::openHostPath(const std::string& path, const std::string& name) {
  if (const int error = hostfs::openExisting(path, 0, descriptor_); error != 0) {
    descriptor_ = -1;
    failure_ = sourceReason(error, name);
    return;
  }
  noteOpened();
}

void ListingSource::noteOpened() {
  // Of the file that was opened, not of whatever has the name now.
  hostfs::FileInfo info;
  // If this fails, the time stays 0 and the listing can still be read.
  if (hostfs::infoOf(descriptor_, info) == 0) modified_ = info.modified;
}

void ListingSource::close() {
  if (descriptor_ >= 0) hostfs::closeFile(descriptor_);
  // read() may close before the destructor does; -1 makes the second call do nothing.
  descriptor_ = -1;
}

bool ListingSource::read(std::string& chunk) {
  chunk.resize(kChunkBytes);
  if (descriptor_ < 0) {
    chunk.clear();
    return false;
  }
  std::size_t got = 0;
  const int error = hostfs::readFullAt(
      descriptor_, offset_,
      std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(chunk.data()), chunk.size()), got);
  chunk.resize(got);
  offset_ += static_cast<std::int64_t>(got);
  if (error != 0) {
    failure_ = reasonOf(runErrorOf(error), name_);
    close();
    return false;
  }
  // A file of 70000 bytes comes as 65536, then 4464; the third read gets 0, closes and returns
  // false.
  if (got == 0) close();
  return got > 0;
}

std::string printableName(std::string_view name) {
  std::string text(name);
  for (char& c : text) {
    // Where char is signed, bytes from 128 up would be negative and count as control bytes without
    // this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  return text;
}

std::string messageName(std::string_view name) {
  // A line end in a name is escaped too: the name stands on one line.
  return escapedText(name, name.size());
}

}  // namespace talvoren

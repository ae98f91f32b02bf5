#include "services/text_file.h"

#include <cerrno>

#include "platform/cleanup.h"
#include "platform/host_errors.h"
#include "platform/host_files.h"
#include "platform/interrupt.h"
#include "services/errors.h"

namespace talvoren {

namespace {

// Lines are handed to the host in chunks of about this size.
constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr std::string_view kTemporaryPrefix = ".TALVOREN-";
constexpr std::string_view kTemporarySuffix = ".TMP";
constexpr std::string_view kLineEnd = "\r\n";

int runErrorFor(const DriveMap::Resolution& resolution) {
  if (resolution.dosError == kDosInvalidDrive) return kDeviceUnavailable;
  return runErrorOf(resolution.hostError);
}

std::string directoryOf(const std::string& hostPath) {
  const std::size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return hostPath.substr(0, slash);
}

}  // namespace

std::string readTextFile(const DriveMap& drives, std::string_view dosName) {
  const DriveMap::Resolution resolved = drives.resolve(dosName);
  if (!resolved.ok()) throw RunError{runErrorFor(resolved), resolved.hostError};
  std::string bytes;
  if (int error = hostfs::readWholeFile(resolved.hostPath, bytes); error != 0) {
    throw RunError{runErrorOf(error), error};
  }
  return bytes;
}

std::unique_ptr<ListingFile> ListingFile::create(const DriveMap& drives, std::string_view dosName) {
  const DriveMap::Resolution resolved = drives.resolveForCreate(dosName);
  if (!resolved.ok()) throw RunError{runErrorFor(resolved), resolved.hostError};

  std::string target = resolved.hostPath;
  hostfs::FileInfo info;
  if (hostfs::lstatPath(target, info) == 0) {
    // A listing reached through a link is replaced where the link points,
    // so that the link stays.
    if (info.symbolicLink) {
      if (std::string real = hostfs::canonicalPath(target); !real.empty()) target = std::move(real);
    }
    if (hostfs::statPath(target, info) == 0) {
      if (info.kind == hostfs::Kind::kDirectory) throw RunError{kPathFileAccessError, EISDIR};
      // A listing the sysop made read-only stays as it is.
      if (!hostfs::mayWrite(target)) throw RunError{kPermissionDenied, EACCES};
    }
  }

  std::unique_ptr<ListingFile> file(new ListingFile());
  file->targetPath_ = target;
  int descriptor = -1;
  std::string temporary;
  {
    // Ctrl-C waits until the new temporary is registered for removal.
    InterruptsHeld held;
    if (int error = hostfs::createTemporary(directoryOf(target), kTemporaryPrefix,
                                            kTemporarySuffix, temporary, descriptor);
        error != 0) {
      // The directory went away since it was found.
      throw RunError{error == ENOENT ? kPathNotFound : runErrorOf(error), error};
    }
    file->fd_ = descriptor;
    file->temporaryPath_ = std::move(temporary);
    registerTemporaryFile(file->temporaryPath_);
  }
  file->pending_.reserve(kChunkBytes + 512);
  return file;
}

ListingFile::~ListingFile() {
  if (!committed_) abandon();
}

void ListingFile::refuse() const {
  throw RunError{failure_ != 0 ? failure_ : kPathFileAccessError};
}

void ListingFile::failWith(int hostError) {
  failure_ = runErrorOf(hostError);
  abandon();
  throw RunError{failure_, hostError};
}

void ListingFile::writeLine(std::string_view bytes) {
  if (fd_ < 0) refuse();
  pending_.append(bytes);
  pending_.append(kLineEnd);
  if (pending_.size() >= kChunkBytes) flushPending();
}

void ListingFile::flushPending() {
  if (pending_.empty()) return;
  if (int error = hostfs::writeAll(fd_, pending_); error != 0) failWith(error);
  pending_.clear();
}

void ListingFile::finish() {
  if (fd_ < 0) refuse();
  flushPending();

  // The new listing takes the old one's permissions (and group, where the
  // host allows it); a new one gets what any new file would.
  unsigned mode = 0666 & ~hostfs::creationMask();
  hostfs::FileInfo old;
  const bool replacing = hostfs::statPath(targetPath_, old) == 0;
  if (replacing) {
    if (old.kind == hostfs::Kind::kDirectory) failWith(EISDIR);
    mode = old.mode & 0777;
  }
  if (int error = hostfs::setPermissions(fd_, mode); error != 0) failWith(error);
  if (replacing) (void)hostfs::setGroup(fd_, old.group);

  if (int error = hostfs::syncFile(fd_); error != 0) failWith(error);
  const int descriptor = fd_;
  fd_ = -1;
  if (int error = hostfs::closeFile(descriptor); error != 0) failWith(error);
  finished_ = true;
}

void ListingFile::install() {
  if (!finished_ || committed_) refuse();
  if (int error = hostfs::renamePath(temporaryPath_, targetPath_); error != 0) failWith(error);
  forgetTemporaryFile(temporaryPath_);
  temporaryPath_.clear();
  committed_ = true;
  hostfs::syncDirectory(directoryOf(targetPath_));
}

void ListingFile::commit() {
  finish();
  install();
}

void ListingFile::abandon() noexcept {
  if (fd_ >= 0) {
    (void)hostfs::closeFile(fd_);
    fd_ = -1;
  }
  if (!temporaryPath_.empty()) {
    (void)hostfs::removeFile(temporaryPath_);
    forgetTemporaryFile(temporaryPath_);
    temporaryPath_.clear();
  }
  pending_.clear();
}

}  // namespace talvoren

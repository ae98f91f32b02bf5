#include "platform/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace talvoren::hostfs {

namespace {

void fill(const struct stat& st, FileInfo& info) {
  if (S_ISREG(st.st_mode)) {
    info.kind = Kind::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = Kind::kDirectory;
  } else {
    info.kind = Kind::kOther;
  }
  info.symbolicLink = S_ISLNK(st.st_mode);
  info.size = static_cast<std::int64_t>(st.st_size);
  info.modified = static_cast<std::int64_t>(st.st_mtime);
  info.mode = static_cast<unsigned>(st.st_mode & 07777);
  info.group = static_cast<unsigned>(st.st_gid);
}

}  // namespace

int statPath(const std::string& path, FileInfo& info) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  fill(st, info);
  return 0;
}

bool sameFile(const std::string& first, const std::string& second) {
  struct stat a {};
  struct stat b {};
  if (::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int lstatPath(const std::string& path, FileInfo& info) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  fill(st, info);
  return 0;
}

int listDirectory(const std::string& path, std::vector<std::string>& names) {
  DIR* directory = ::opendir(path.c_str());
  if (directory == nullptr) return errno;
  names.clear();
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(directory);
  return error;
}

int openExisting(const std::string& path, int access, int& descriptor) {
  // Look before opening, so that a FIFO or a device is never opened.
  FileInfo info;
  if (int error = statPath(path, info); error != 0) return error;
  if (info.kind == Kind::kDirectory) return EISDIR;
  if (info.kind != Kind::kRegular) return EACCES;
  int flags = O_RDONLY;
  if (access == 1) flags = O_WRONLY;
  if (access == 2) flags = O_RDWR;
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
    ::close(fd);
    return error;
  }
  descriptor = fd;
  return 0;
}

int readFullAt(int descriptor, std::int64_t offset, std::span<std::uint8_t> buffer,
               std::size_t& got) {
  std::size_t done = 0;
  int error = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::pread(descriptor, buffer.data() + done, buffer.size() - done,
                              static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  got = done;
  return error;
}

int seekTo(int descriptor, std::int64_t offset, int whence, std::int64_t& reached) {
  const off_t position =
      ::lseek(descriptor, static_cast<off_t>(offset), whence == 2 ? SEEK_END : SEEK_SET);
  if (position < 0) return errno;
  reached = static_cast<std::int64_t>(position);
  return 0;
}

int closeFile(int descriptor) {
  // The descriptor is gone even when close reports an error; never retry.
  if (::close(descriptor) != 0 && errno != EINTR) return errno;
  return 0;
}

int readWholeFile(const std::string& path, std::string& bytes) {
  int fd = -1;
  if (int error = openExisting(path, 0, fd); error != 0) return error;
  std::string content;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  bytes = std::move(content);
  return 0;
}

int createTemporary(const std::string& directory, std::string_view prefix, std::string_view suffix,
                    std::string& path, int& descriptor) {
  std::string name = directory;
  if (name.empty() || name.back() != '/') name += '/';
  name.append(prefix);
  name.append("XXXXXX");
  name.append(suffix);
  const int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return errno;
  path = std::move(name);
  descriptor = fd;
  return 0;
}

int writeAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(descriptor, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int syncFile(int descriptor) {
  if (::fsync(descriptor) != 0) {
    // A file system that cannot sync (a pipe-like special file) still has
    // the bytes.
    if (errno == EINVAL || errno == EROFS) return 0;
    return errno;
  }
  return 0;
}

int setPermissions(int descriptor, unsigned mode) {
  if (::fchmod(descriptor, static_cast<mode_t>(mode)) != 0) return errno;
  return 0;
}

int setGroup(int descriptor, unsigned group) {
  if (::fchown(descriptor, static_cast<uid_t>(-1), static_cast<gid_t>(group)) != 0) return errno;
  return 0;
}

bool mayWrite(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

int renamePath(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errno;
  return 0;
}

int removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return errno;
  return 0;
}

void syncDirectory(const std::string& directory) noexcept {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

unsigned creationMask() {
  // The mask can only be read by setting it; the run has no other threads.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return static_cast<unsigned>(mask);
}

std::string canonicalPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string result = resolved;
  std::free(resolved);
  return result;
}

LocalTime localTimeOf(std::int64_t secondsSinceEpoch) {
  const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm parts{};
  LocalTime result;
  if (::localtime_r(&t, &parts) == nullptr) return result;
  result.year = parts.tm_year + 1900;
  result.month = parts.tm_mon + 1;
  result.day = parts.tm_mday;
  result.hour = parts.tm_hour;
  result.minute = parts.tm_min;
  result.second = parts.tm_sec;
  return result;
}

}  // namespace talvoren::hostfs

#include "platform/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <vector>

#include "platform/host_errors.h"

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
  info.owner = static_cast<unsigned>(st.st_uid);
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
}

std::atomic<bool> gUnnamedFiles{true};

// Why the walk last refused a symbolic link, for the words of the report.
thread_local std::string tRefusedLink;

std::string userName(uid_t user) {
  std::string text = "user " + std::to_string(user);
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(4096);
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    text += std::string(" (") + found->pw_name + ")";
  }
  return text;
}

// Whether the walk may follow the link `link` (its lstat) that stands in the
// directory `directory`; when not, says why in tRefusedLink. A link is
// followed only when it belongs to this user or to root, has one name only
// (a hard link to root's link is still another user's doing), and is not
// another user's link in a sticky world-writable directory.
bool trustedLink(int directory, const std::string& path, const struct stat& link, uid_t self) {
  std::string why;
  if (link.st_uid != self && link.st_uid != 0) {
    why = "only links of root or of the user running talvoren are followed";
  } else if (link.st_nlink > 1) {
    why = "it has " + std::to_string(link.st_nlink) +
          " names, and another user may have made one of them";
  } else {
    struct stat holder {};
    if (::fstat(directory, &holder) == 0 && (holder.st_mode & S_ISVTX) != 0 &&
        (holder.st_mode & S_IWOTH) != 0 && link.st_uid != self && link.st_uid != holder.st_uid) {
      why = "it lies in a sticky world-writable directory of " + userName(holder.st_uid) +
            " and belongs neither to that user nor to the user running talvoren";
    }
  }
  if (why.empty()) return true;
  tRefusedLink =
      "the symbolic link " + path + " of " + userName(link.st_uid) + " is not followed: " + why;
  return false;
}

// The components of a path, "." and empty ones left out; ".." stays, for the
// host to take back from the directory actually reached.
void appendComponents(std::string_view path, std::deque<std::string>& into, bool atFront) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  if (atFront) {
    into.insert(into.begin(), parts.begin(), parts.end());
  } else {
    into.insert(into.end(), parts.begin(), parts.end());
  }
}

// Whether the host resolves a whole path refusing every symbolic link on
// the way in one call (Linux 5.6 on); set false the first time it cannot,
// or by allowWholePathWalk.
std::atomic<bool> gWholePathWalk{true};

// The walk below in one call, for the common path that has no link and no
// ".." on it: `directory` := the readable directory holding the last
// component, `name` := that component, which is no link. False, with
// nothing open, whenever the path is anything else or the call fails; the
// walk proper then finds the way or the error.
bool openContainingDirectoryAtOnce(const std::deque<std::string>& parts, int& directory,
                                   std::string& name) {
  if (parts.empty() || !gWholePathWalk.load(std::memory_order_relaxed)) return false;
  std::string holder(1, '/');
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "..") return false;
    if (i > 0) holder += '/';
    holder += parts[i];
  }
  const std::string& last = parts.back();
  if (last == "..") return false;
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, holder.c_str(), &how, sizeof how);
  if (fd < 0) {
    if (errno == ENOSYS) gWholePathWalk.store(false, std::memory_order_relaxed);
    return false;
  }
  struct stat st {};
  const bool plain = ::fstatat(static_cast<int>(fd), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                         ? !S_ISLNK(st.st_mode)
                         : errno == ENOENT;
  if (!plain) {
    ::close(static_cast<int>(fd));
    return false;
  }
  directory = static_cast<int>(fd);
  name = last;
  return true;
}

int openRoot(int& descriptor) {
  const int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  descriptor = fd;
  return 0;
}

}  // namespace

int statPath(const std::string& path, FileInfo& info) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  fill(st, info);
  return 0;
}

int lstatPath(const std::string& path, FileInfo& info) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  fill(st, info);
  return 0;
}

namespace {

// Hands each name of an open directory stream but "." and ".." to `visit`,
// then closes the stream.
int visitStream(DIR* stream, const std::function<void(std::string_view)>& visit) {
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    visit(name);
  }
  ::closedir(stream);
  return error;
}

}  // namespace

int visitDirectory(const std::string& path, const std::function<void(std::string_view)>& visit) {
  DIR* directory = ::opendir(path.c_str());
  if (directory == nullptr) return errno;
  return visitStream(directory, visit);
}

int listDirectory(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  return visitDirectory(path, [&names](std::string_view name) { names.emplace_back(name); });
}

int openExisting(const std::string& path, int access, int& descriptor) {
  int flags = O_RDONLY;
  if (access == 1) flags = O_WRONLY;
  if (access == 2) flags = O_RDWR;
  // Walked like a listing, so that no link another user planted leads the
  // open anywhere; never blocking, so that a FIFO or a device swapped in
  // after the walk cannot hang the run; judged on what was opened.
  constexpr int kAttempts = 3;
  int error = ELOOP;
  for (int attempt = 0; attempt < kAttempts && error == ELOOP; ++attempt) {
    int directory = -1;
    std::string name;
    if (error = openContainingDirectory(path, directory, name); error != 0) {
      return error == EISDIR ? kHostDirectoryNotFile : error;
    }
    int fd;
    do {
      fd =
          ::openat(directory, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // ELOOP: the name became a link since the walk looked; walk again.
    error = fd < 0 ? errno : 0;
    ::close(directory);
    if (error == EISDIR) return kHostDirectoryNotFile;
    if (error != 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      error = errno;
    } else if (S_ISDIR(st.st_mode)) {
      error = kHostDirectoryNotFile;
    } else if (!S_ISREG(st.st_mode)) {
      error = kHostNotRegularFile;
    } else if (const int status = ::fcntl(fd, F_GETFL);
               status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
      error = errno;
    }
    if (error != 0) {
      ::close(fd);
      return error;
    }
    descriptor = fd;
    return 0;
  }
  return error;
}

int infoOf(int descriptor, FileInfo& info) {
  struct stat st {};
  if (::fstat(descriptor, &st) != 0) return errno;
  fill(st, info);
  return 0;
}

std::string lastRefusedLink() { return tRefusedLink; }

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

int writeAllGathered(int descriptor, std::span<const std::string_view> runs) {
  // The file system takes one long write faster than the same bytes in many
  // short ones.
  constexpr std::size_t kMostRuns = 64;
  std::size_t next = 0;
  std::size_t done = 0;  // bytes of runs[next] written already
  while (next < runs.size()) {
    if (runs[next].size() == done) {
      ++next;
      done = 0;
      continue;
    }
    std::array<iovec, kMostRuns> vectors{};
    std::size_t count = 0;
    for (std::size_t k = next; k < runs.size() && count < kMostRuns; ++k) {
      const std::string_view run = k == next ? runs[k].substr(done) : runs[k];
      if (run.empty()) continue;
      vectors[count].iov_base = const_cast<char*>(run.data());
      vectors[count].iov_len = run.size();
      ++count;
    }
    const ssize_t n = ::writev(descriptor, vectors.data(), static_cast<int>(count));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return ENOSPC;
    for (auto left = static_cast<std::size_t>(n); left > 0;) {
      const std::size_t rest = runs[next].size() - done;
      if (left < rest) {
        done += left;
        break;
      }
      left -= rest;
      ++next;
      done = 0;
    }
  }
  return 0;
}

int copyRange(int from, std::int64_t offset, std::int64_t length, int to) {
  // In the kernel while it can; through a buffer where it cannot (another
  // file system on an older kernel, a file system without the call).
  bool inKernel = true;
  std::vector<char> buffer;
  while (length > 0) {
    if (inKernel) {
      off_t at = static_cast<off_t>(offset);
      const ssize_t n =
          ::copy_file_range(from, &at, to, nullptr, static_cast<std::size_t>(length), 0);
      if (n > 0) {
        offset += n;
        length -= n;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
          errno != EBADF) {
        return errno;
      }
      inKernel = false;
      buffer.resize(1 << 16);
    }
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(length, static_cast<std::int64_t>(buffer.size())));
    const ssize_t n = ::pread(from, buffer.data(), want, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    if (int error = writeAll(to, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        error != 0) {
      return error;
    }
    offset += n;
    length -= n;
  }
  return 0;
}

void startWriteback(int descriptor) noexcept {
  // Only a hint: a file system without it syncs everything later.
  (void)::sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void startWritebackOf(int descriptor, std::int64_t offset, std::int64_t length) noexcept {
  (void)::sync_file_range(descriptor, static_cast<off_t>(offset), static_cast<off_t>(length),
                          SYNC_FILE_RANGE_WRITE);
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

int setOwner(int descriptor, unsigned owner, unsigned group) {
  // Only root can give a file away; anyone may keep a group they are in.
  const uid_t user = ::geteuid() == 0 ? static_cast<uid_t>(owner) : static_cast<uid_t>(-1);
  if (::fchown(descriptor, user, static_cast<gid_t>(group)) != 0) return errno;
  return 0;
}

int lockDirectory(int directory, int waitMilliseconds) {
  // Polled rather than blocking, so that the wait has its bound and Ctrl-C
  // is seen while it lasts.
  constexpr int kPollMilliseconds = 20;
  int waited = 0;
  for (;;) {
    if (::flock(directory, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    if (waited >= waitMilliseconds) return EWOULDBLOCK;
    const timespec pause{0, kPollMilliseconds * 1000L * 1000L};
    ::nanosleep(&pause, nullptr);
    waited += kPollMilliseconds;
  }
}

int openContainingDirectory(const std::string& hostPath, int& directory, std::string& name) {
  constexpr int kLinkLimit = 40;
  std::deque<std::string> pending;
  appendComponents(hostPath, pending, false);
  if (openContainingDirectoryAtOnce(pending, directory, name)) return 0;
  int fd = -1;
  if (int error = openRoot(fd); error != 0) return error;
  if (pending.empty()) {
    ::close(fd);
    return EISDIR;
  }
  const uid_t self = ::geteuid();
  int links = 0;
  auto fail = [&fd](int error) {
    ::close(fd);
    return error;
  };
  // The host path walked so far, for the words of a refusal.
  std::string walked;
  while (!pending.empty()) {
    const std::string part = std::move(pending.front());
    pending.pop_front();
    const bool last = pending.empty();
    struct stat st {};
    if (part != ".." && ::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && last) {
        name = part;  // a new file
        break;
      }
      return fail(errno == ENOENT ? ENOTDIR : errno);
    }
    if (part != ".." && S_ISLNK(st.st_mode)) {
      // A link another user planted must lead no file anywhere.
      if (!trustedLink(fd, walked + "/" + part, st, self)) return fail(kHostUntrustedLink);
      if (++links > kLinkLimit) return fail(ELOOP);
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlinkat(fd, part.c_str(), target.data(), target.size());
      if (n < 0) return fail(errno);
      if (n == 0) return fail(ENOENT);
      target.resize(static_cast<std::size_t>(n));
      if (target.front() == '/') {
        ::close(fd);
        if (int error = openRoot(fd); error != 0) return error;
        walked.clear();
      }
      appendComponents(target, pending, true);
      // A link to "." or "/" leads to a directory where a file is wanted.
      if (pending.empty()) return fail(EISDIR);
      continue;
    }
    if (last) {
      if (part == "..") return fail(EISDIR);
      name = part;
      break;
    }
    if (part != ".." && !S_ISDIR(st.st_mode)) return fail(ENOTDIR);
    const int next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return fail(errno == ELOOP || errno == ENOENT ? ENOTDIR : errno);
    ::close(fd);
    fd = next;
    if (part == "..") {
      walked.erase(std::min(walked.size(), walked.rfind('/')));
    } else {
      walked += "/" + part;
    }
  }
  // Readable where the user may read it, so that it can be listed and synced.
  if (const int readable = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); readable >= 0) {
    ::close(fd);
    fd = readable;
  }
  directory = fd;
  return 0;
}

int statAt(int directory, const std::string& name, FileInfo& info) {
  struct stat st {};
  if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  fill(st, info);
  return 0;
}

int createUnnamedAt(int directory, int& descriptor) {
  if (!gUnnamedFiles.load()) return EOPNOTSUPP;
  int fd;
  do {
    fd = ::openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  descriptor = fd;
  return 0;
}

int createNamedAt(int directory, const std::string& name, int& descriptor) {
  int fd;
  do {
    fd = ::openat(directory, name.c_str(),
                  O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  descriptor = fd;
  return 0;
}

int reopenForReading(int descriptor, int directory, const std::string& name, int& reading) {
  int fd;
  do {
    fd = ::openat(directory, name.c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat open {
  }, named{};
  if (::fstat(descriptor, &open) != 0 || ::fstat(fd, &named) != 0 || open.st_dev != named.st_dev ||
      open.st_ino != named.st_ino) {
    ::close(fd);
    return ESTALE;
  }
  reading = fd;
  return 0;
}

int dropCachedPages(int directory, const std::string& name, const FileInfo& expected) {
  // A descriptor that only names the file: opening it touches nothing.
  const int named = ::openat(directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (named < 0) return errno;
  struct stat info {};
  int error = 0;
  if (::fstat(named, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode) || info.st_dev != expected.device ||
             info.st_ino != expected.inode) {
    error = ESTALE;
  } else {
    // The very file it names, opened through it: no other file can have
    // taken the name in between.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", named);
    const int reading = ::open(self, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (reading < 0) {
      error = errno;
    } else {
      error = ::posix_fadvise(reading, 0, 0, POSIX_FADV_DONTNEED);
      ::close(reading);
    }
  }
  ::close(named);
  return error;
}

int nameUnnamedAt(int descriptor, int directory, const std::string& name) {
  // AT_EMPTY_PATH needs a privilege; the /proc name of the descriptor does not.
  if (::linkat(descriptor, "", directory, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", descriptor);
  if (::linkat(AT_FDCWD, self, directory, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
  return 0;
}

int renameAt(int directory, const std::string& from, const std::string& to, int mode) {
  unsigned flags = 0;
  if (mode == 1) flags = RENAME_NOREPLACE;
  if (mode == 2) flags = RENAME_EXCHANGE;
  if (::renameat2(directory, from.c_str(), directory, to.c_str(), flags) != 0) {
    return errno == EOPNOTSUPP ? EINVAL : errno;
  }
  return 0;
}

namespace {

// Whether new names may be made in (and taken out of) the directory `name`
// in `at`, as the kernel judges it with this process's own identity.
int canCreateInAt(int at, const char* name) {
  return ::faccessat(at, name, W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

}  // namespace

int canCreateIn(int directory) { return canCreateInAt(directory, "."); }

int canCreateIn(const std::string& path) { return canCreateInAt(AT_FDCWD, path.c_str()); }

int linkAt(int directory, const std::string& from, const std::string& to) {
  if (::linkat(directory, from.c_str(), directory, to.c_str(), 0) != 0) return errno;
  return 0;
}

int removeAt(int directory, const std::string& name) {
  if (::unlinkat(directory, name.c_str(), 0) != 0) return errno;
  return 0;
}

int listDirectoryAt(int directory, std::vector<std::string>& names) {
  const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  names.clear();
  return visitStream(stream, [&names](std::string_view name) { names.emplace_back(name); });
}

void syncDescriptor(int descriptor) noexcept { (void)::fsync(descriptor); }

void allowUnnamedFiles(bool allowed) { gUnnamedFiles.store(allowed); }

void allowWholePathWalk(bool allowed) { gWholePathWalk.store(allowed); }

int processId() { return static_cast<int>(::getpid()); }

bool processGone(int pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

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

// A thin layer over the host's file calls, so that the layers above make no
// system call of their own. Every call returns 0 or the host's errno value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvoren::hostfs {

enum class Kind { kRegular, kDirectory, kOther };

struct FileInfo {
  Kind kind = Kind::kOther;
  bool symbolicLink = false;  // lstat only: the entry itself is a link
  std::int64_t size = 0;
  std::int64_t modified = 0;  // seconds since the epoch
  unsigned mode = 0;          // permission bits
  unsigned group = 0;
  unsigned owner = 0;
  std::uint64_t device = 0;  // with `inode`, which file it is
  std::uint64_t inode = 0;
};

// stat (follows links) / lstat (the entry itself).
int statPath(const std::string& path, FileInfo& info);
int lstatPath(const std::string& path, FileInfo& info);

// Each name in a directory, "." and ".." left out, in no particular order,
// handed to `visit` as it is read; 0 or the host's errno value.
int visitDirectory(const std::string& path, const std::function<void(std::string_view)>& visit);
// The names in a directory, "." and ".." left out, in no particular order.
int listDirectory(const std::string& path, std::vector<std::string>& names);

// Opens an existing regular file; access 0 read, 1 write, 2 read and write.
// The path is walked as openContainingDirectory walks it (kHostUntrustedLink
// for a link it does not follow); the open never blocks and the kind is
// judged on the open file: a directory gives kHostDirectoryNotFile, any
// other kind of file kHostNotRegularFile.
int openExisting(const std::string& path, int access, int& descriptor);
// fstat of the open file.
int infoOf(int descriptor, FileInfo& info);
// Why the last walk of this thread refused a symbolic link, in words that
// name the link and its owner.
std::string lastRefusedLink();

// Reads from `offset` until `buffer` is full or the file ends, without using
// or moving the descriptor's own position; `got` := the bytes read, also when
// a failure ends the reading.
int readFullAt(int descriptor, std::int64_t offset, std::span<std::uint8_t> buffer,
               std::size_t& got);
// lseek; `whence` 0 from the start, 2 from the end.
int seekTo(int descriptor, std::int64_t offset, int whence, std::int64_t& reached);
int closeFile(int descriptor);

int writeAll(int descriptor, std::string_view bytes);
// The runs of bytes one after another, as writeAll() would write them in
// turn, handed over in as few calls as the host takes.
int writeAllGathered(int descriptor, std::span<const std::string_view> runs);
// Appends `length` bytes of `from`, starting at `offset`, at the position of
// `to` (the kernel copies them where it can); `from`'s own position stays.
// A source that ends early is EIO.
int copyRange(int from, std::int64_t offset, std::int64_t length, int to);
// Starts writing the file's dirty pages to the disk without waiting for
// them; the sync that makes them durable comes later. Changes nothing else.
void startWriteback(int descriptor) noexcept;
// The same for the bytes from `offset` on, `length` of them.
void startWritebackOf(int descriptor, std::int64_t offset, std::int64_t length) noexcept;
int syncFile(int descriptor);
int setPermissions(int descriptor, unsigned mode);
// Gives the file the owner (only when running as root) and the group.
int setOwner(int descriptor, unsigned owner, unsigned group);
// An advisory lock on a directory held open, kept until the descriptor is
// closed; EWOULDBLOCK when another process still holds it after
// `waitMilliseconds` (0: one try).
int lockDirectory(int directory, int waitMilliseconds);

// The process's file creation mask.
unsigned creationMask();
// The canonical absolute form of an existing path; empty when it has none.
std::string canonicalPath(const std::string& path);

// Names looked up in a directory held open, so that a directory on the way
// cannot be swapped for a link between the look and the use. Descriptors are
// the host's; every name is one component.

// Opens the directory that holds the last component of the absolute path
// `hostPath`, walking it from the root one component at a time. A symbolic
// link on the way, the last component included, is followed only when it
// belongs to this process's user or to root, has one name only and is not
// another user's link in a sticky world-writable directory
// (kHostUntrustedLink otherwise), at most 40 of them (ELOOP). `directory` := the descriptor (the
// caller closes it), `name` := the last component as the links lead to it, which need not exist. A
// missing or non-directory component on the way is ENOTDIR; a path that ends in the root, EISDIR.
int openContainingDirectory(const std::string& hostPath, int& directory, std::string& name);
// lstat of `name` in `directory`.
int statAt(int directory, const std::string& name, FileInfo& info);
// A new file in `directory` that has no name yet (O_TMPFILE, mode 0600,
// open for reading and writing);
// EOPNOTSUPP when the file system (or the switch below) has none.
int createUnnamedAt(int directory, int& descriptor);
// A new file `name` in `directory` (O_EXCL, never through a link, mode 0600,
// open for reading and writing).
int createNamedAt(int directory, const std::string& name, int& descriptor);
// The named file `name` in `directory` opened anew for reading (never
// through a link), when it is the very file open as `descriptor`; ESTALE when
// another file has that name.
int reopenForReading(int descriptor, int directory, const std::string& name, int& reading);
// Lets the host's cache drop the pages of the file `name` in `directory`,
// when it is still the regular file `expected` (same device and inode): the
// file's later removal then only gives back its blocks. It opens no FIFO or
// device and follows no link; ESTALE when another file has the name.
int dropCachedPages(int directory, const std::string& name, const FileInfo& expected);
// Gives the unnamed file `descriptor` the new name `name` in `directory`.
int nameUnnamedAt(int descriptor, int directory, const std::string& name);
// rename within `directory`; `mode` 0 replaces, 1 fails with EEXIST when `to`
// exists, 2 swaps the two existing names. EINVAL or ENOSYS: the file system
// cannot do modes 1 and 2.
int renameAt(int directory, const std::string& from, const std::string& to, int mode);
// A second name `to` in `directory` for the file `from` (never through a
// link); EPERM, EOPNOTSUPP, EMLINK ... where the file system or the kernel's
// rules allow none.
int linkAt(int directory, const std::string& from, const std::string& to);
int removeAt(int directory, const std::string& name);
// Whether this process may create a file in `directory` (write and search
// permission for its effective user, a file system that is not read-only);
// 0 or the host's errno value. Creates nothing.
int canCreateIn(int directory);
// The same for the directory at `path`.
int canCreateIn(const std::string& path);
int listDirectoryAt(int directory, std::vector<std::string>& names);
// fsync of a directory; failures do not matter to callers.
void syncDescriptor(int descriptor) noexcept;

// Off, new files always get a name at once, as on a file system without
// unnamed files (for tests of that way).
void allowUnnamedFiles(bool allowed);
// Off, every path is walked one component at a time, as on a host that
// cannot refuse links across a whole path in one call (for tests of that way).
void allowWholePathWalk(bool allowed);

int processId();
// Whether no process `pid` exists any more.
bool processGone(int pid);

struct LocalTime {
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
LocalTime localTimeOf(std::int64_t secondsSinceEpoch);

}  // namespace talvoren::hostfs

// A thin layer over the host's file calls, so that the layers above make no
// system call of their own. Every call returns 0 or the host's errno value.
#pragma once

#include <cstddef>
#include <cstdint>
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
};

// stat (follows links) / lstat (the entry itself).
int statPath(const std::string& path, FileInfo& info);
int lstatPath(const std::string& path, FileInfo& info);

// The names in a directory, "." and ".." left out, in no particular order.
int listDirectory(const std::string& path, std::vector<std::string>& names);

// Opens an existing regular file; access 0 read, 1 write, 2 read and write.
// A directory gives EISDIR, any other kind of file EACCES.
int openExisting(const std::string& path, int access, int& descriptor);

// Reads from `offset` until `buffer` is full or the file ends, without using
// or moving the descriptor's own position; `got` := the bytes read, also when
// a failure ends the reading.
int readFullAt(int descriptor, std::int64_t offset, std::span<std::uint8_t> buffer,
               std::size_t& got);
// lseek; `whence` 0 from the start, 2 from the end.
int seekTo(int descriptor, std::int64_t offset, int whence, std::int64_t& reached);
int closeFile(int descriptor);

// The whole content of an existing regular file.
int readWholeFile(const std::string& path, std::string& bytes);

// Creates a new file `directory`/`prefix`XXXXXX`suffix` (O_EXCL, mode 0600);
// `path` := its name.
int createTemporary(const std::string& directory, std::string_view prefix, std::string_view suffix,
                    std::string& path, int& descriptor);
int writeAll(int descriptor, std::string_view bytes);
int syncFile(int descriptor);
int setPermissions(int descriptor, unsigned mode);
int setGroup(int descriptor, unsigned group);
// Whether this process may write the existing file (access W_OK).
bool mayWrite(const std::string& path);
int renamePath(const std::string& from, const std::string& to);
int removeFile(const std::string& path);
// Makes a rename in `directory` durable; failures do not matter to callers.
void syncDirectory(const std::string& directory) noexcept;

// The process's file creation mask.
unsigned creationMask();
// The canonical absolute form of an existing path; empty when it has none.
std::string canonicalPath(const std::string& path);
// Whether two existing paths are one file (the same device and inode).
bool sameFile(const std::string& first, const std::string& second);

struct LocalTime {
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
LocalTime localTimeOf(std::int64_t secondsSinceEpoch);

}  // namespace talvoren::hostfs

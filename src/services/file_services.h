// The DOS file, directory and memory services, with their results in ECode.
// Every call writes ECode: 0 for success, 256 + the DOS error number for a
// refused request (258 file not found, 259 path not found, 260 too many open
// files, 261 access denied, 262 invalid handle, 286 read fault), named in
// services/ecodes.h.
// A name may carry a trailing NUL; it ends the name. A NUL anywhere else is
// part of the name, and names nothing that exists. Text results go into the
// caller's blank-filled text, followed by a NUL.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/drives.h"
#include "services/diagnostics.h"

namespace talvoren {

class FileServices {
 public:
  FileServices(const DriveMap& drives, const Environment& environment, std::int16_t& ecode);
  ~FileServices();
  FileServices(const FileServices&) = delete;
  FileServices& operator=(const FileServices&) = delete;

  // op 1: the current directory of `drive` (0 = the current drive) into
  // `path`, without drive and leading backslash; nothing is asked when `path`
  // is empty. `drive` := the current drive's number (1 = A:).
  void DirectoryOp(int op, int& drive, std::string& path);

  // Looks for `name` as named, then in each PATH directory in order; an empty
  // entry ends the search. Found: `directory` := the PATH entry as written
  // (empty when found as named). Not found: 258, `directory` untouched.
  void FindOnPath(const std::string& name, int attribute, std::string& directory);

  // An empty `name` closes `handle`; op 0 or 2 opens `name` with the DOS mode
  // byte (access in bits 0-2, sharing in bits 4-6) into `handle`.
  void OpenCloseFile(int op, const std::string& name, int mode, int attribute,
                     std::int16_t& handle);

  // The DOS mode byte's values that talvoren uses: reading only, and
  // sharing that lets the BBS's nodes go on reading and writing meanwhile.
  // Sharing modes exist from DOS 3.00 (DosVersion 300) on.
  static constexpr int kReadAccess = 0;
  static constexpr int kDenyNoneSharing = 64;
  static constexpr int kSharingFromDosVersion = 300;

  // The op numbers that talvoren asks the routines for; the named uses below
  // stand for them at every call site.
  static constexpr int kOpenOp = 0;              // OpenCloseFile: open (or close)
  static constexpr int kCurrentDirectoryOp = 1;  // DirectoryOp
  static constexpr int kReadOp = 0;              // BlockTransfer
  static constexpr int kFindFirstOp = 1;         // FindEntry

  // OpenCloseFile's two uses: `name` opened for reading with `shareMode`,
  // and `handle` closed.
  void openForReading(const std::string& name, int shareMode, std::int16_t& handle) {
    OpenCloseFile(kOpenOp, name, kReadAccess + shareMode, 0, handle);
  }
  void closeHandle(std::int16_t& handle) { OpenCloseFile(kOpenOp, "", 0, 0, handle); }

  // DirectoryOp's use: the current directory of `drive`, as op 1 above.
  void currentDirectory(int& drive, std::string& path) {
    DirectoryOp(kCurrentDirectoryOp, drive, path);
  }

  // BlockTransfer's use: reading, as op 0 below.
  void readBlock(std::int16_t handle, std::int32_t position, std::span<std::uint8_t> buffer,
                 std::int16_t& count) {
    BlockTransfer(handle, kReadOp, position, buffer, count);
  }

  // FindEntry's use: the first entry matching `pattern`, as op 1 below.
  void findFirstEntry(int& attribute, std::string& time, std::string& date, std::int32_t& size,
                      const std::string& pattern, std::string& foundName) {
    FindEntry(attribute, time, date, size, pattern, foundName, kFindFirstOp);
  }

  // `size` := the file's length; leaves the file positioned at its start.
  void FileSizeRewind(std::int16_t handle, std::int32_t& size);

  // op 0: reads up to `count` bytes (at most buffer.size()) into `buffer`, at
  // `position`, or from the current position when `position` is 0.
  // `count` := the bytes transferred; end of file is not an error.
  void BlockTransfer(std::int16_t handle, int op, std::int32_t position,
                     std::span<std::uint8_t> buffer, std::int16_t& count);

  // op 1: the first entry matching `pattern` and `attribute`; its size, name,
  // time and date into the other arguments.
  void FindEntry(int& attribute, std::string& time, std::string& date, std::int32_t& size,
                 const std::string& pattern, std::string& foundName, int op);

  // Entries matching `pattern`, every kind but a volume label. No ECode.
  int CountMatchingFiles(const std::string& pattern);

  // major * 100 + minor. No ECode.
  int DosVersion();

  // op 0: expanded memory's page counts; -1 when there is no manager.
  void ExpandedMemoryQuery(int op, int& frame, int& totalPages, int& freePages, int& handle);

  // The size of an open file as the host sees it now (no ECode); -1 when the
  // handle is not open or the host cannot say.
  std::int64_t currentSize(std::int16_t handle);

  // The host descriptor of an open handle (no ECode), -1 when it is not
  // open: for positioned reads on other threads while it stays open, which
  // change nothing that these services keep.
  int descriptorOf(std::int16_t handle) const;

  // The file and the host's error of the last call that set ECode, when it
  // failed; operation kNone after a call that succeeded.
  const FileFacts& lastFailure() const { return lastFailure_; }

  // Closes every handle still open (the end of the run).
  void closeAll();

  // Whether a DOS name pattern (with * and ?) matches a file name, letters
  // a to z folded; "NAME.*" also matches "NAME".
  static bool matchesPattern(std::string_view pattern, std::string_view name);

 private:
  struct Entry;
  // Find-first for a name without its terminator: 0 and `entry` filled, or
  // the DOS error number.
  int findFirst(std::string_view pattern, int attribute, Entry& entry) const;
  // Whether `pattern` names at least one entry matching `attribute`.
  bool exists(std::string_view pattern, int attribute) const;
  // An open file: the host descriptor and the position the next read at
  // position 0 continues from (reads are positioned, so the host's own
  // position is not used).
  struct OpenFile {
    int descriptor = -1;
    std::int64_t position = 0;
    std::string dosName;
    std::string hostPath;
  };
  void fail(int dosError);
  // ECode := 0, and the facts of this call kept for a failure.
  void begin(FileOperation operation, std::string_view dosName = {}, std::string hostPath = {});
  // A refusal by the host: the DOS error for errno, and errno kept.
  void failHost(int hostError);
  OpenFile* openFileOf(std::int16_t handle);

  // A search along PATH that found nothing, with the stamps of every
  // directory its answer was taken from.
  struct PathMiss {
    std::optional<std::string> path;
    std::string name;
    int attribute = 0;
    std::vector<std::pair<std::string, DirectoryCache::Stamp>> stamps;
    // Null when some directory cannot vouch for the answer.
    static std::unique_ptr<PathMiss> of(const std::optional<std::string>& path,
                                        std::string_view name, int attribute,
                                        std::vector<std::string> directories);
    bool unchanged() const;
  };

  const DriveMap& drives_;
  const Environment& environment_;
  std::int16_t& ecode_;
  std::map<std::int16_t, OpenFile> handles_;  // by DOS handle
  FileFacts call_;                            // the call in progress
  FileFacts lastFailure_;                     // the call that failed, if the last one did
  std::unique_ptr<PathMiss> lastMiss_;        // the last search along PATH, if it found nothing
};

}  // namespace talvoren

// A listing being written. Its lines go to a new file in the directory of
// the listing it replaces, a file without a name where the host has such
// files; the old listing is touched only when the whole set of a run is put
// in place, so that a reader never sees a half-written listing and a failed
// run leaves every previous one as it was. Failures raise RunError (76 path
// not found, 70 permission denied, 75 a directory in the way, 61 disk full,
// 57 I/O error, ...).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/drives.h"
#include "platform/helper_threads.h"
#include "platform/host_files.h"

namespace talvoren {

// Whether a name's extension marks a program, a batch file or a data file
// (".EXE .COM .OVR .OBJ .OVL .BAT .SYS .DAT"): the text from the first full
// stop of its last component, when at least three characters follow the
// stop, occurs in that list (upper case, as configuration lines give names).
bool isProgramOrDataName(std::string_view name);

class ListingLocks;

class ListingFile {
 public:
  // Work on a listing (or on the part of one) at least this long is worth a
  // thread of its own: its copy into a further listing, its sync, the
  // removal of the old listing it replaced. For a shorter one, handing the
  // work over and back costs more than doing it in place.
  static constexpr std::int64_t kLongListingBytes = 256 * 1024;

  // Only a regular file that some permission bit lets be written is ever
  // replaced: anything else that stands under the name is refused (a
  // directory with 75, the rest with 70), and so is a symbolic link on the way
  // that this user should not follow. Old listings that killed runs left
  // aside in the directory are put back first, and their temporaries go;
  // with `locks`, the run's, only in a directory that none of the run's
  // listings was made in before (no other run writes there meanwhile).
  static std::unique_ptr<ListingFile> create(const DriveMap& drives, std::string_view dosName,
                                             ListingLocks* locks = nullptr);
  // The same for a file named by its host path (a web page of a listing).
  static std::unique_ptr<ListingFile> createAt(const std::string& hostPath,
                                               ListingLocks* locks = nullptr);

  // What create() would find under a listing's name, found without creating,
  // removing or writing anything: the same refusals, raised the same way,
  // and a directory that this user cannot create a file in (70, or the
  // host's error).
  struct Target {
    std::string hostPath;
    bool replacing = false;     // an existing listing would be replaced
    hostfs::FileInfo existing;  // that listing, when replacing
    // Whether the existing file is `other`.
    bool replaces(const hostfs::FileInfo& other) const {
      return replacing && other.device == existing.device && other.inode == existing.inode;
    }
  };
  static Target examine(const DriveMap& drives, std::string_view dosName);
  static Target examineAt(const std::string& hostPath);
  ~ListingFile();  // abandons an unfinished file, puts back one not released
  ListingFile(const ListingFile&) = delete;
  ListingFile& operator=(const ListingFile&) = delete;

  // The bytes followed by carriage return and line feed.
  void writeLine(std::string_view bytes);
  // The bytes as they are.
  void write(std::string_view bytes);
  // Each run of bytes as write() writes it, one after another.
  void writeEach(std::span<const std::string_view> runs);
  // Bytes of `source` (a listing of this run still open, its bytes from
  // `offset` handed to the host) appended as they are.
  void copyFrom(const ListingFile& source, std::int64_t offset, std::int64_t length);
  // Bytes written so far.
  std::int64_t position() const { return written_ + static_cast<std::int64_t>(pending_.size()); }
  // Flushes the new file, gives it the old listing's permissions and starts
  // writing it to the disk, and syncing it on a thread of its own that does
  // nothing else: the listing is complete but neither durable nor in place,
  // and the old one is not touched yet.
  void complete();
  // For a helper thread, while no other thread writes this file or abandons
  // `source`: copyFrom(), then each of `lines` as writeLine() writes it, then
  // complete(). A failure is only returned, as the host's errno value, and
  // the file left for failWith() on the run's thread.
  int copyAndComplete(const ListingFile& source, std::int64_t offset, std::int64_t length,
                      const std::vector<std::string_view>& lines) noexcept;
  // Abandons the file and raises the run error for a host errno value.
  [[noreturn]] void failWith(int hostError);
  // Waits until a completed file is synced (once); a failure abandons it and
  // raises.
  void makeDurable();
  // complete() and makeDurable().
  void finish();
  // Puts the finished listing in place under the old one's name, keeping the
  // old one aside until release() or putBack(); makes it durable first.
  void install();
  // The old listing back under its name (or no listing, where there was none).
  void putBack() noexcept;
  // The set is in place: the old listing kept aside goes. The directory is
  // synced unless the caller syncs it once for several listings
  // (syncDirectory()).
  void release(bool syncingDirectory = true) noexcept;
  void syncDirectory() noexcept;
  // No listing of the run is completed after this: the thread that syncs
  // them ends once it is done, and a listing completed later is synced
  // when it is made durable.
  static void endSyncThread() noexcept;
  // The length of the old listing that release() removes, 0 when none.
  std::int64_t releasedLength() const { return replacing_ && !released_ ? old_.size : 0; }
  // Whether the old listing waits aside under a name of its own (where the
  // file system cannot swap two names) since install().
  bool keepsOldAside() const;
  // Marks in the listing's directory that the run's whole set stands, before
  // the old listings set aside there go, so that a later run keeps the new
  // set of a run killed meanwhile; clearSetMark() removes the mark after
  // them. A mark that cannot be made is left out.
  void markSetInPlace() noexcept;
  void clearSetMark() noexcept;
  // finish(), install() and release().
  void commit();
  // Closes and removes the new file; the old listing stays as it was.
  void abandon() noexcept;

  // A sync that complete() hands to the thread that makes listings durable.
  struct Sync;

  // The host path the listing's DOS name resolves to.
  const std::string& targetPath() const { return targetPath_; }
  // Whether the listing would replace the existing file `other`.
  bool replaces(const hostfs::FileInfo& other) const;

 private:
  ListingFile() = default;
  // The rules every listing's target passes, for create() and examine():
  // opens the directory that holds it into `directory` (the caller closes
  // it, also after a refusal) and looks at what stands under its name;
  // with `recovering` (the listing being created), puts back first what dead
  // runs left aside there. examine() changes nothing.
  static void inspectTarget(const std::string& hostPath, int& directory, std::string& name,
                            Target& target, const ListingFile* recovering,
                            ListingLocks* locks = nullptr);
  // Hands pending_ to the host; a failure abandons the file and raises.
  void flushPending();
  // The same, and the ways of copyFrom() and complete(), with a failure
  // returned (errno) and nothing abandoned.
  int handPending() noexcept;
  int copyIn(const ListingFile& source, std::int64_t offset, std::int64_t length) noexcept;
  int completeFile() noexcept;
  // Sets the disk to work on what has been handed to the host since it last
  // was, once that is a long run.
  void keepDiskBusy() noexcept;
  // The run error for a file that can no longer be written.
  [[noreturn]] void refuse() const;
  // A free name for a temporary in directory_, made by `make`; 0 or the
  // host's errno value.
  template <typename Make>
  int withTemporaryName(std::string& name, Make make);
  // The same for a name that keeps the old listing aside.
  template <typename Make>
  int withAsideName(std::string& name, Make make);
  // Puts back the old listings that dead runs left aside and removes their
  // temporaries.
  void recoverDirectory() const;
  // Waits for the sync started by complete(), if any: its errno value or 0,
  // -1 when none was started. No other thread uses the descriptor then.
  int syncResult();
  // Lets the host's cache drop the old listing's pages, on a thread beside
  // while the new listing is made: its removal at the end of the run, when
  // the run waits for it, then only gives back its blocks.
  void dropOldPagesBeside() noexcept;

  int directory_ = -1;  // the listing's directory, held open
  std::string name_;    // the listing's name in it
  bool replacing_ = false;
  hostfs::FileInfo old_;  // the listing replaced, when replacing_
  int fd_ = -1;
  std::string temporaryName_;  // the new file's name while it has one
  std::string asideName_;      // where the old listing waits once installed
  std::string setMark_;        // the mark of the whole set in place, while it stands
  bool finished_ = false;
  bool durable_ = false;
  std::unique_ptr<Sync> sync_;    // the sync complete() started, until waited for
  std::int64_t written_ = 0;      // bytes handed to the host
  std::int64_t writtenBack_ = 0;  // bytes the disk was set to work on
  bool installed_ = false;
  bool released_ = false;
  int failure_ = 0;  // the run error that ended the file, 0 while it is sound
  std::string targetPath_;
  std::string pending_;            // bytes not yet handed to the host
  HelperThread droppingOldPages_;  // uses directory_ until joined
};

// Advisory locks on the directories of a run's listings, so that two runs
// never write one directory's set at once; held until this goes.
class ListingLocks {
 public:
  ListingLocks() = default;
  ~ListingLocks();
  ListingLocks(const ListingLocks&) = delete;
  ListingLocks& operator=(const ListingLocks&) = delete;

  // Locks the directory of each listing name that resolves, in one order
  // for every run (so two runs cannot wait for each other). While another run
  // holds one, `waiting` is told its host path once and the lock waited for,
  // at most `waitMilliseconds`. Returns the host path of a directory still
  // held by another run then, empty when every one is locked. A name that
  // does not resolve is left to the listing's own creation to report.
  std::string lock(const DriveMap& drives, const std::vector<std::string>& dosNames,
                   int waitMilliseconds, const std::function<void(const std::string&)>& waiting);

  // False when a listing of the run was made in the directory open as
  // `directory` before; notes that one is now.
  bool firstListingIn(int directory);

 private:
  std::vector<int> held_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> visited_;  // device, inode
};

}  // namespace talvoren

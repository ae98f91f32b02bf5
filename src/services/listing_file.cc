#include "services/listing_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/cleanup.h"
#include "platform/dos_names.h"
#include "platform/host_errors.h"
#include "platform/interrupt.h"
#include "services/errors.h"

namespace talvoren {

namespace {

// Lines are handed to the host in chunks of about this size.
constexpr std::size_t kChunkBytes = 64 * 1024;
// A long listing goes to the disk in runs of this many bytes while it is
// still being written, whole pages each.
constexpr std::int64_t kWritebackBytes = 512 * 1024;
constexpr std::int64_t kPageBytes = 4096;
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kRefusedExtensions = ".EXE .COM .OVR .OBJ .OVL .BAT .SYS .DAT";

// Every name of ours is ".TALVOREN-", the process id, "-", six letters or
// digits and a tail, so that a later run can tell whose it is and whether
// that run is still going. The tails:
// ".TMP", a new listing not yet in place;
constexpr std::string_view kTemporarySuffix = ".TMP";
// "-" + the listing's name + ".OLD", an old listing kept aside (a second name
// of it, or the file renamed aside) while its successor takes its name;
constexpr std::string_view kAsideSuffix = ".OLD";
// ".SET", made beside old listings kept aside once the run's whole set
// stands, before any of them goes: a run killed while removing them leaves
// its new set, which a later run keeps instead of putting some old listings
// back into it.
constexpr std::string_view kSetMarkSuffix = ".SET";
constexpr std::string_view kTemporaryPrefix = ".TALVOREN-";
constexpr std::size_t kUniqueLength = 6;
constexpr int kNameAttempts = 100;

constexpr int kReplace = 0;
constexpr int kNoReplace = 1;
constexpr int kExchange = 2;

bool cannotDo(int error) { return error == EINVAL || error == ENOSYS; }

// A file system that keeps no owners or modes (FAT, exFAT) refuses to set them.
bool keepsNoOwners(int error) {
  return error == ENOSYS || error == EPERM || error == ENOTSUP || error == EOPNOTSUPP;
}

// A new name of ours with `tail`.
std::string ourName(std::string_view tail) {
  static unsigned long counter = 0;
  constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned long long mix =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) *
          0x9E3779B97F4A7C15ULL +
      ++counter * 0xBF58476D1CE4E5B9ULL;
  std::string name(kTemporaryPrefix);
  name += std::to_string(hostfs::processId());
  name += '-';
  for (std::size_t i = 0; i < kUniqueLength; ++i) {
    name += kLetters[mix % kLetters.size()];
    mix /= kLetters.size();
  }
  name.append(tail);
  return name;
}

std::string temporaryName() { return ourName(kTemporarySuffix); }

std::string asideName(std::string_view listing) {
  std::string tail = "-";
  tail.append(listing);
  tail.append(kAsideSuffix);
  return ourName(tail);
}

// The process id in a name of ours, and its tail; 0 when the name is none.
int ownerOfName(std::string_view name, std::string_view& tail) {
  if (!name.starts_with(kTemporaryPrefix)) return 0;
  name.remove_prefix(kTemporaryPrefix.size());
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9 ||
      name.size() < dash + 1 + kUniqueLength) {
    return 0;
  }
  int pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  tail = name.substr(dash + 1 + kUniqueLength);
  return pid;
}

// The process id in a name of ours with exactly `suffix` as its tail.
int ownerWithTail(std::string_view name, std::string_view suffix) {
  std::string_view tail;
  const int pid = ownerOfName(name, tail);
  return tail == suffix ? pid : 0;
}

int ownerOfTemporary(std::string_view name) { return ownerWithTail(name, kTemporarySuffix); }

// The process id and the listing of an aside copy; pid 0 when the name is
// none.
int ownerOfAside(std::string_view name, std::string& listing) {
  std::string_view tail;
  const int pid = ownerOfName(name, tail);
  if (pid == 0 || !tail.starts_with('-') || !tail.ends_with(kAsideSuffix) ||
      tail.size() < 2 + kAsideSuffix.size()) {
    return 0;
  }
  listing = tail.substr(1, tail.size() - 1 - kAsideSuffix.size());
  return pid;
}

}  // namespace

struct ListingFile::Sync {
  int descriptor = -1;
  int error = 0;
  bool done = false;  // under the worker's mutex
};

namespace {

// The one thread that syncs completed listings, in the order they were
// completed, started with the first. It holds the ending signals: they are
// the run's thread's to take. It lives as long as the process, waiting for
// work.
class SyncWorker {
 public:
  // Queues the sync; false when no thread could be started for it, or the
  // thread has ended.
  static bool take(ListingFile::Sync& sync) {
    SyncWorker* worker = instance();
    if (worker == nullptr) return false;
    {
      const std::lock_guard<std::mutex> lock(worker->mutex_);
      if (worker->ending_) return false;
      worker->queue_.push_back(&sync);
    }
    worker->added_.notify_one();
    return true;
  }

  // The thread ends once the syncs queued are done; one never started is not
  // started for it.
  static void end() {
    SyncWorker* const worker = started_.load(std::memory_order_acquire);
    if (worker == nullptr) return;
    {
      const std::lock_guard<std::mutex> lock(worker->mutex_);
      worker->ending_ = true;
    }
    worker->added_.notify_one();
  }

  static void waitFor(ListingFile::Sync& sync) {
    SyncWorker* worker = instance();
    std::unique_lock<std::mutex> lock(worker->mutex_);
    worker->finished_.wait(lock, [&sync] { return sync.done; });
  }

 private:
  static SyncWorker* instance() {
    // Never destroyed: the thread may still wait on it while the process ends.
    static SyncWorker* const worker = start();
    return worker;
  }

  static SyncWorker* start() {
    auto* worker = new SyncWorker();
    InterruptsHeld held;  // the thread starts holding them
    try {
      std::thread(&SyncWorker::work, worker).detach();
    } catch (const std::system_error&) {
      delete worker;
      return nullptr;
    }
    started_.store(worker, std::memory_order_release);
    return worker;
  }

  void work() {
    for (;;) {
      ListingFile::Sync* sync = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        added_.wait(lock, [this] { return !queue_.empty() || ending_; });
        if (queue_.empty()) return;
        sync = queue_.front();
        queue_.pop_front();
      }
      const int error = hostfs::syncFile(sync->descriptor);
      passOnEndingSignals();
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        sync->error = error;
        sync->done = true;
      }
      finished_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable added_;
  std::condition_variable finished_;
  std::deque<ListingFile::Sync*> queue_;
  bool ending_ = false;  // no sync is taken after the ones queued
  static inline std::atomic<SyncWorker*> started_{nullptr};
};

}  // namespace

bool isProgramOrDataName(std::string_view name) {
  std::size_t start = 0;
  const std::size_t separator = name.find_last_of("\\/");
  if (separator != std::string_view::npos) {
    start = separator + 1;
  } else if (dos::hasDriveLetter(name)) {
    start = 2;
  }
  const std::string_view last = name.substr(start);
  const std::size_t stop = last.find('.');
  if (stop == std::string_view::npos || last.size() < stop + 4) return false;
  return kRefusedExtensions.find(last.substr(stop)) != std::string_view::npos;
}

std::unique_ptr<ListingFile> ListingFile::create(const DriveMap& drives, std::string_view dosName,
                                                 ListingLocks* locks) {
  const DriveMap::Resolution resolved = drives.resolveForCreate(dosName);
  if (!resolved.ok()) throw RunError{resolved.runError(), resolved.hostError};
  return createAt(resolved.hostPath, locks);
}

void ListingFile::inspectTarget(const std::string& hostPath, int& directory, std::string& name,
                                Target& target, const ListingFile* recovering,
                                ListingLocks* locks) {
  target.hostPath = hostPath;
  if (int error = hostfs::openContainingDirectory(hostPath, directory, name); error != 0) {
    throw RunError{runErrorOf(error), error};
  }
  // A run killed while its set was going in place left old listings aside:
  // they go back first, whatever this run then does.
  if (recovering != nullptr && (locks == nullptr || locks->firstListingIn(directory))) {
    recovering->recoverDirectory();
  }
  hostfs::FileInfo info;
  if (int error = hostfs::statAt(directory, name, info); error == 0) {
    if (info.kind == hostfs::Kind::kDirectory) throw RunError{kPathFileAccessError, EISDIR};
    // A FIFO, a device or a socket is no listing, and neither is a file the
    // sysop made read-only, whoever runs talvoren.
    if (info.kind != hostfs::Kind::kRegular || info.symbolicLink) {
      throw RunError{kPermissionDenied, 0,
                     "it is not a regular file (a FIFO, a device or a socket)"};
    }
    if ((info.mode & 0222) == 0) {
      throw RunError{kPermissionDenied, 0, "the listing is read-only (no write permission bit)"};
    }
    target.replacing = true;
    target.existing = info;
  } else if (error != ENOENT) {
    throw RunError{runErrorOf(error), error};
  }
}

ListingFile::Target ListingFile::examine(const DriveMap& drives, std::string_view dosName) {
  const DriveMap::Resolution resolved = drives.resolveForCreate(dosName);
  if (!resolved.ok()) throw RunError{resolved.runError(), resolved.hostError};
  return examineAt(resolved.hostPath);
}

ListingFile::Target ListingFile::examineAt(const std::string& hostPath) {
  Target target;
  int directory = -1;
  std::string name;
  struct Closer {
    int& descriptor;
    ~Closer() {
      if (descriptor >= 0) (void)hostfs::closeFile(descriptor);
    }
  } closer{directory};
  inspectTarget(hostPath, directory, name, target, nullptr);
  // The new listing is made in this directory, whether or not one is there.
  if (int error = hostfs::canCreateIn(directory); error != 0) {
    throw RunError{runErrorOf(error), error};
  }
  return target;
}

std::unique_ptr<ListingFile> ListingFile::createAt(const std::string& hostPath,
                                                   ListingLocks* locks) {
  std::unique_ptr<ListingFile> file(new ListingFile());
  Target target;
  inspectTarget(hostPath, file->directory_, file->name_, target, file.get(), locks);
  file->targetPath_ = hostPath;
  file->replacing_ = target.replacing;
  file->old_ = target.existing;

  {
    // Ctrl-C waits until a named temporary is registered for removal.
    InterruptsHeld held;
    int error = hostfs::createUnnamedAt(file->directory_, file->fd_);
    // A file system without unnamed files (a FAT drive) gets a named one.
    if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS) {
      std::string name;
      error = file->withTemporaryName(name, [&](const std::string& candidate) {
        return hostfs::createNamedAt(file->directory_, candidate, file->fd_);
      });
      if (error == 0) {
        file->temporaryName_ = name;
        registerTemporaryFile(file->directory_, name);
      }
    }
    // ENOENT: the directory went away since it was found.
    if (error != 0) throw RunError{error == ENOENT ? kPathNotFound : runErrorOf(error), error};
  }
  file->pending_.reserve(kChunkBytes + 512);
  if (file->replacing_ && file->old_.size >= kLongListingBytes) file->dropOldPagesBeside();
  return file;
}

void ListingFile::dropOldPagesBeside() noexcept {
  try {
    droppingOldPages_ = HelperThread([directory = directory_, name = name_, old = old_] {
      (void)hostfs::dropCachedPages(directory, name, old);
      passOnEndingSignals();
    });
  } catch (const std::system_error&) {
    // No thread to spare: the removal gives the pages back itself.
  } catch (const std::bad_alloc&) {
  }
}

template <typename Make>
int ListingFile::withTemporaryName(std::string& name, Make make) {
  int error = EEXIST;
  for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; ++attempt) {
    name = temporaryName();
    error = make(name);
  }
  return error;
}

template <typename Make>
int ListingFile::withAsideName(std::string& name, Make make) {
  int error = EEXIST;
  for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; ++attempt) {
    name = asideName(name_);
    error = make(name);
  }
  return error;
}

void ListingFile::recoverDirectory() const {
  std::vector<std::string> names;
  if (hostfs::listDirectoryAt(directory_, names) != 0) return;
  const int self = hostfs::processId();
  // Whether `name` is a regular file of a run that is gone (`info` := it).
  auto deadRunsFile = [&](const std::string& name, int pid, hostfs::FileInfo& info) {
    if (pid == 0 || pid == self || !hostfs::processGone(pid)) return false;
    return hostfs::statAt(directory_, name, info) == 0 && info.kind == hostfs::Kind::kRegular &&
           !info.symbolicLink;
  };
  hostfs::FileInfo info;
  // The dead runs whose whole set stood here.
  std::vector<int> setsInPlace;
  for (const std::string& name : names) {
    const int pid = ownerWithTail(name, kSetMarkSuffix);
    if (deadRunsFile(name, pid, info)) setsInPlace.push_back(pid);
  }
  auto setInPlace = [&](int pid) {
    return std::find(setsInPlace.begin(), setsInPlace.end(), pid) != setsInPlace.end();
  };
  // A dead run that never saw its whole set in place: each old listing it
  // left aside is the listing again, over any new one of that run. An aside
  // copy is removed only where the run's new set stood whole, so no listing
  // is lost and no set mixed.
  bool changed = false;
  for (const std::string& name : names) {
    std::string listing;
    const int pid = ownerOfAside(name, listing);
    if (!deadRunsFile(name, pid, info) || listing.find('/') != std::string::npos) continue;
    // Killed before its listing was replaced, the aside copy is a second name
    // of the listing itself.
    hostfs::FileInfo standing;
    const bool sameFile = hostfs::statAt(directory_, listing, standing) == 0 &&
                          info.device == standing.device && info.inode == standing.inode;
    const int error = setInPlace(pid) || sameFile
                          ? hostfs::removeAt(directory_, name)
                          : hostfs::renameAt(directory_, name, listing, kReplace);
    if (error == 0) changed = true;
  }
  if (changed) hostfs::syncDescriptor(directory_);
  // Its new files, never put in place, go, and then the marks.
  for (const std::string& name : names) {
    if (deadRunsFile(name, ownerOfTemporary(name), info)) (void)hostfs::removeAt(directory_, name);
  }
  for (const std::string& name : names) {
    if (deadRunsFile(name, ownerWithTail(name, kSetMarkSuffix), info)) {
      (void)hostfs::removeAt(directory_, name);
    }
  }
}

ListingFile::~ListingFile() {
  if (installed_ && !released_) putBack();
  abandon();
  if (directory_ >= 0) (void)hostfs::closeFile(directory_);
}

bool ListingFile::replaces(const hostfs::FileInfo& other) const {
  return Target{targetPath_, replacing_, old_}.replaces(other);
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
  if (fd_ < 0 || finished_) refuse();
  pending_.append(bytes);
  pending_.append(kLineEnd);
  if (pending_.size() >= kChunkBytes) flushPending();
}

void ListingFile::write(std::string_view bytes) {
  if (fd_ < 0 || finished_) refuse();
  if (pending_.size() + bytes.size() < kChunkBytes) {
    pending_.append(bytes);
    return;
  }
  // A long run of bytes goes to the host as it stands, after what waits.
  flushPending();
  if (bytes.size() < kChunkBytes) {
    pending_.append(bytes);
    return;
  }
  if (int error = hostfs::writeAll(fd_, bytes); error != 0) failWith(error);
  written_ += static_cast<std::int64_t>(bytes.size());
  keepDiskBusy();
}

void ListingFile::writeEach(std::span<const std::string_view> runs) {
  if (fd_ < 0 || finished_) refuse();
  flushPending();
  std::int64_t length = 0;
  for (const std::string_view run : runs) length += static_cast<std::int64_t>(run.size());
  if (int error = hostfs::writeAllGathered(fd_, runs); error != 0) failWith(error);
  written_ += length;
  keepDiskBusy();
}

void ListingFile::flushPending() {
  if (int error = handPending(); error != 0) failWith(error);
}

int ListingFile::handPending() noexcept {
  if (pending_.empty()) return 0;
  if (int error = hostfs::writeAll(fd_, pending_); error != 0) return error;
  written_ += static_cast<std::int64_t>(pending_.size());
  pending_.clear();
  keepDiskBusy();
  return 0;
}

void ListingFile::keepDiskBusy() noexcept {
  const std::int64_t end = written_ / kPageBytes * kPageBytes;
  if (end - writtenBack_ < kWritebackBytes) return;
  hostfs::startWritebackOf(fd_, writtenBack_, end - writtenBack_);
  writtenBack_ = end;
}

void ListingFile::copyFrom(const ListingFile& source, std::int64_t offset, std::int64_t length) {
  if (fd_ < 0 || finished_) refuse();
  if (source.fd_ < 0 || offset + length > source.written_) refuse();
  if (int error = copyIn(source, offset, length); error != 0) failWith(error);
}

int ListingFile::copyIn(const ListingFile& source, std::int64_t offset,
                        std::int64_t length) noexcept {
  if (int error = handPending(); error != 0) return error;
  // A FAT drive through FUSE does not read back reliably through the
  // descriptor a file is being written on (EPERM, short reads near its end);
  // a named file is read through a descriptor of its own.
  int reading = -1;
  if (!source.temporaryName_.empty()) {
    (void)hostfs::reopenForReading(source.fd_, source.directory_, source.temporaryName_, reading);
  }
  int error = 0;
  for (std::int64_t done = 0; done < length;) {
    const std::int64_t step = std::min(length - done, kWritebackBytes);
    error = hostfs::copyRange(reading >= 0 ? reading : source.fd_, offset + done, step, fd_);
    if (error != 0) break;
    done += step;
    written_ += step;
    keepDiskBusy();
  }
  if (reading >= 0) (void)hostfs::closeFile(reading);
  return error;
}

int ListingFile::copyAndComplete(const ListingFile& source, std::int64_t offset,
                                 std::int64_t length,
                                 const std::vector<std::string_view>& lines) noexcept {
  if (fd_ < 0 || finished_ || source.fd_ < 0 || offset + length > source.written_) return EBADF;
  if (int error = copyIn(source, offset, length); error != 0) return error;
  for (const std::string_view line : lines) pending_.append(line).append(kLineEnd);
  return completeFile();
}

void ListingFile::complete() {
  if (fd_ < 0 || finished_) refuse();
  if (int error = completeFile(); error != 0) failWith(error);
}

int ListingFile::completeFile() noexcept {
  if (int error = handPending(); error != 0) return error;

  // A replaced listing keeps its owner (when root runs talvoren), group and
  // permissions, so that the BBS can still read it and nobody new can
  // rewrite it; a new one gets what any new file would.
  const unsigned mode = replacing_ ? old_.mode & 0777 : 0666 & ~hostfs::creationMask();
  if (replacing_) {
    if (int error = hostfs::setOwner(fd_, old_.owner, old_.group);
        error != 0 && !keepsNoOwners(error)) {
      (void)hostfs::setOwner(fd_, static_cast<unsigned>(-1), old_.group);
    }
  }
  // After the owner: giving a file away may clear its set-id bits.
  if (int error = hostfs::setPermissions(fd_, mode); error != 0 && !keepsNoOwners(error)) {
    return error;
  }
  // The disk goes to work on it while the next listing is made, and the
  // wait for a long one to finish is spent on another thread. That thread
  // only syncs: every decision and every report stays on the run's thread,
  // and the descriptor stays open until the sync is waited for. A short
  // one is synced when it is made durable: handing it over and back costs
  // more than its wait.
  hostfs::startWriteback(fd_);
  finished_ = true;
  if (written_ < kLongListingBytes) return 0;
  sync_ = std::make_unique<Sync>();
  sync_->descriptor = fd_;
  if (!SyncWorker::take(*sync_)) sync_.reset();
  return 0;
}

int ListingFile::syncResult() {
  if (!sync_) return -1;
  SyncWorker::waitFor(*sync_);
  const int error = sync_->error;
  sync_.reset();
  return error;
}

void ListingFile::makeDurable() {
  if (!finished_ || fd_ < 0) refuse();
  if (durable_) return;
  int error = syncResult();
  if (error < 0) error = hostfs::syncFile(fd_);
  if (error != 0) failWith(error);
  durable_ = true;
}

void ListingFile::finish() {
  complete();
  makeDurable();
}

void ListingFile::install() {
  if (!finished_ || installed_ || fd_ < 0) refuse();
  droppingOldPages_.join();
  // Its bytes are on the disk before its name is.
  makeDurable();
  if (temporaryName_.empty()) {
    // The unnamed file gets a name beside the listing for the rename.
    std::string name;
    const int error = withTemporaryName(name, [&](const std::string& candidate) {
      return hostfs::nameUnnamedAt(fd_, directory_, candidate);
    });
    if (error != 0) failWith(error);
    temporaryName_ = name;
    registerTemporaryFile(directory_, name);
  }
  const int descriptor = fd_;
  fd_ = -1;
  if (int error = hostfs::closeFile(descriptor); error != 0) failWith(error);

  // What stands under the name now decides: an earlier listing of the same
  // run may have put a file there since this one was created.
  hostfs::FileInfo present;
  const int look = hostfs::statAt(directory_, name_, present);
  if (look != 0 && look != ENOENT) failWith(look);
  if (look == 0 && present.kind == hostfs::Kind::kDirectory) failWith(EISDIR);
  if (look == 0 && (present.kind != hostfs::Kind::kRegular || present.symbolicLink)) {
    failWith(EACCES);
  }
  if (look == 0) {
    // The old listing gets a second name of its own first, named for it, and
    // the new one then replaces it in one step: a reader never finds the
    // name missing, and a run killed after the step leaves the old listing
    // for the next run to put back.
    std::string aside;
    int error = withAsideName(aside, [&](const std::string& candidate) {
      return hostfs::linkAt(directory_, name_, candidate);
    });
    if (error == 0) {
      error = hostfs::renameAt(directory_, temporaryName_, name_, kReplace);
      if (error != 0) {
        (void)hostfs::removeAt(directory_, aside);
        failWith(error);
      }
      forgetTemporaryFile(directory_, temporaryName_);
      temporaryName_.clear();
      asideName_ = std::move(aside);
      installed_ = true;
      return;
    }
    // Without a second name (FAT, exFAT, another user's file): swapped in one
    // step, the old listing then under the temporary's name.
    error = hostfs::renameAt(directory_, temporaryName_, name_, kExchange);
    if (error == 0) {
      forgetTemporaryFile(directory_, temporaryName_);
      asideName_ = std::move(temporaryName_);
      temporaryName_.clear();
    } else if (cannotDo(error)) {
      // Without the swap, the old listing steps aside first.
      error = withAsideName(aside, [&](const std::string& candidate) {
        hostfs::FileInfo taken;
        return hostfs::statAt(directory_, candidate, taken) == 0
                   ? EEXIST
                   : hostfs::renameAt(directory_, name_, candidate, kReplace);
      });
      if (error != 0) failWith(error);
      error = hostfs::renameAt(directory_, temporaryName_, name_, kReplace);
      if (error != 0) {
        (void)hostfs::renameAt(directory_, aside, name_, kReplace);
        failWith(error);
      }
      forgetTemporaryFile(directory_, temporaryName_);
      temporaryName_.clear();
      asideName_ = std::move(aside);
    } else {
      failWith(error);
    }
  } else {
    int error = hostfs::renameAt(directory_, temporaryName_, name_, kNoReplace);
    if (cannotDo(error)) error = hostfs::renameAt(directory_, temporaryName_, name_, kReplace);
    if (error != 0) failWith(error);
    forgetTemporaryFile(directory_, temporaryName_);
    temporaryName_.clear();
  }
  installed_ = true;
}

void ListingFile::putBack() noexcept {
  if (!installed_ || released_) return;
  if (!asideName_.empty()) {
    (void)hostfs::renameAt(directory_, asideName_, name_, kReplace);
    asideName_.clear();
  } else {
    (void)hostfs::removeAt(directory_, name_);
  }
  installed_ = false;
  hostfs::syncDescriptor(directory_);
}

void ListingFile::release(bool syncingDirectory) noexcept {
  if (!installed_ || released_) return;
  if (!asideName_.empty()) {
    (void)hostfs::removeAt(directory_, asideName_);
    asideName_.clear();
  }
  released_ = true;
  if (syncingDirectory) syncDirectory();
}

void ListingFile::endSyncThread() noexcept { SyncWorker::end(); }

void ListingFile::syncDirectory() noexcept { hostfs::syncDescriptor(directory_); }

bool ListingFile::keepsOldAside() const { return installed_ && asideName_.ends_with(kAsideSuffix); }

void ListingFile::markSetInPlace() noexcept {
  int error = EEXIST;
  for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; ++attempt) {
    std::string mark = ourName(kSetMarkSuffix);
    int descriptor = -1;
    error = hostfs::createNamedAt(directory_, mark, descriptor);
    if (error == 0) {
      (void)hostfs::closeFile(descriptor);
      setMark_ = std::move(mark);
    }
  }
}

void ListingFile::clearSetMark() noexcept {
  if (setMark_.empty()) return;
  (void)hostfs::removeAt(directory_, setMark_);
  setMark_.clear();
}

void ListingFile::commit() {
  finish();
  install();
  release();
}

void ListingFile::abandon() noexcept {
  droppingOldPages_.join();
  (void)syncResult();
  if (fd_ >= 0) {
    (void)hostfs::closeFile(fd_);
    fd_ = -1;
  }
  if (!temporaryName_.empty()) {
    (void)hostfs::removeAt(directory_, temporaryName_);
    forgetTemporaryFile(directory_, temporaryName_);
    temporaryName_.clear();
  }
  pending_.clear();
}

ListingLocks::~ListingLocks() {
  for (int descriptor : held_) (void)hostfs::closeFile(descriptor);
}

bool ListingLocks::firstListingIn(int directory) {
  hostfs::FileInfo info;
  if (hostfs::statAt(directory, ".", info) != 0) return true;
  const std::pair<std::uint64_t, std::uint64_t> identity{info.device, info.inode};
  if (std::find(visited_.begin(), visited_.end(), identity) != visited_.end()) return false;
  visited_.push_back(identity);
  return true;
}

std::string ListingLocks::lock(const DriveMap& drives, const std::vector<std::string>& dosNames,
                               int waitMilliseconds,
                               const std::function<void(const std::string&)>& waiting) {
  struct Directory {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    int descriptor = -1;
    std::string hostPath;
  };
  std::vector<Directory> directories;
  // Names in one directory, as written, find it once.
  std::vector<std::string> written;
  for (const std::string& dosName : dosNames) {
    const std::string directoryPart =
        DriveMap::upperCase(dosName.substr(0, dosName.find_last_of("\\/:") + 1));
    if (std::find(written.begin(), written.end(), directoryPart) != written.end()) continue;
    const DriveMap::Resolution resolved = drives.resolveForCreate(dosName);
    if (!resolved.ok()) continue;
    Directory directory;
    std::string name;
    if (hostfs::openContainingDirectory(resolved.hostPath, directory.descriptor, name) != 0) {
      continue;
    }
    hostfs::FileInfo info;
    if (hostfs::statAt(directory.descriptor, ".", info) != 0) {
      (void)hostfs::closeFile(directory.descriptor);
      continue;
    }
    directory.device = info.device;
    directory.inode = info.inode;
    directory.hostPath = resolved.hostPath.substr(0, resolved.hostPath.rfind('/') + 1);
    directories.push_back(std::move(directory));
    written.push_back(directoryPart);
  }
  std::sort(directories.begin(), directories.end(), [](const Directory& a, const Directory& b) {
    return std::tie(a.device, a.inode) < std::tie(b.device, b.inode);
  });
  std::string stillHeld;
  for (std::size_t i = 0; i < directories.size(); ++i) {
    Directory& directory = directories[i];
    const bool again = i > 0 && directories[i - 1].device == directory.device &&
                       directories[i - 1].inode == directory.inode;
    if (again || !stillHeld.empty()) {
      (void)hostfs::closeFile(directory.descriptor);
      continue;
    }
    int error = hostfs::lockDirectory(directory.descriptor, 0);
    if (error == EWOULDBLOCK) {
      waiting(directory.hostPath);
      error = hostfs::lockDirectory(directory.descriptor, waitMilliseconds);
    }
    if (error == EWOULDBLOCK) {
      stillHeld = directory.hostPath;
      (void)hostfs::closeFile(directory.descriptor);
      continue;
    }
    // A file system without locks still takes the listings.
    held_.push_back(directory.descriptor);
  }
  return stillHeld;
}

}  // namespace talvoren

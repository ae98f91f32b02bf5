#include "platform/directory_cache.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/dos_names.h"
#include "platform/helper_threads.h"
#include "platform/host_files.h"

namespace talvoren {

namespace {

// A directory modified less than this long before it was read may change
// again within the same tick of its clock, unseen by its stamp: such a
// reading is not kept. One modified earlier shows any later change as a new
// modification time.
constexpr std::int64_t kSettledSeconds = 2;

std::string folded(std::string_view name) {
  std::string result(name);
  for (char& c : result) c = dos::foldLetter(c);
  return result;
}

// Every name by its folded form, then by its bytes.
int compareFolded(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(dos::foldLetter(a[i]));
    const auto y = static_cast<unsigned char>(dos::foldLetter(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool foldedThenBytes(const std::string& a, const std::string& b) {
  const int order = compareFolded(a, b);
  return order != 0 ? order < 0 : a < b;
}

// What the names of a whole directory may take in all, kept for the run: a
// parent of thousands of PATH directories fits, the big directories of
// files searched for one name are kept only for that name.
constexpr std::size_t kWholeBudgetBytes = 2 * 1024 * 1024;

std::size_t bytesOf(const std::string& name) {
  return sizeof(std::string) + (name.capacity() > 15 ? name.capacity() + 1 : 0);
}

// Every name of the directory that folds to `key`, in byte order; and, when
// `all` is given, every name of it while they take at most `budget` bytes
// (`fits` tells whether they did).
int readMatches(const std::string& path, const std::string& key, std::vector<std::string>& found,
                std::vector<std::string>* all = nullptr, std::size_t budget = 0,
                bool* fits = nullptr) {
  found.clear();
  std::size_t bytes = 0;
  bool within = true;
  const int error = hostfs::visitDirectory(path, [&](std::string_view name) {
    if (name.size() == key.size() && folded(name) == key) found.emplace_back(name);
    if (all != nullptr && within) {
      all->emplace_back(name);
      bytes += bytesOf(all->back());
      if (bytes > budget) {
        within = false;
        all->clear();
        all->shrink_to_fit();
      }
    }
  });
  std::sort(found.begin(), found.end());
  if (fits != nullptr) *fits = within && error == 0;
  return error;
}

}  // namespace

int DirectoryCache::stampOf(const std::string& directory, Stamp& stamp) {
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.modifiedSeconds = st.st_mtim.tv_sec;
  stamp.modifiedNanoseconds = st.st_mtim.tv_nsec;
  stamp.changedSeconds = st.st_ctim.tv_sec;
  stamp.changedNanoseconds = st.st_ctim.tv_nsec;
  return 0;
}

bool DirectoryCache::settled(const Stamp& stamp) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - stamp.modifiedSeconds >= kSettledSeconds;
}

bool DirectoryCache::known(const std::string& directory, const Stamp& stamp, const std::string& key,
                           std::vector<std::string>& names) const {
  names.clear();
  auto entry = directories_.find(directory);
  if (entry == directories_.end() || !(entry->second.stamp == stamp)) return false;
  const Directory& kept = entry->second;
  if (kept.whole) {
    auto first = std::lower_bound(
        kept.all.begin(), kept.all.end(), key,
        [](const std::string& name, const std::string& k) { return compareFolded(name, k) < 0; });
    for (; first != kept.all.end() && compareFolded(*first, key) == 0; ++first) {
      names.push_back(*first);
    }
    return true;
  }
  auto found = kept.byFoldedName.find(key);
  if (found == kept.byFoldedName.end()) return false;
  names = found->second;
  return true;
}

void DirectoryCache::forget(Directory& entry) {
  for (const std::string& name : entry.all) wholeBytes_ -= bytesOf(name);
  entry.all.clear();
  entry.all.shrink_to_fit();
  entry.whole = false;
  entry.byFoldedName.clear();
}

void DirectoryCache::remember(const std::string& directory, const Stamp& stamp,
                              const std::string& key, std::vector<std::string> found) {
  auto kept = directories_.find(directory);
  if (!settled(stamp)) {
    if (kept != directories_.end()) {
      forget(kept->second);
      directories_.erase(kept);
    }
    return;
  }
  Directory& entry = directories_[directory];
  if (!(entry.stamp == stamp)) {
    forget(entry);
    entry.stamp = stamp;
  }
  if (!entry.whole) entry.byFoldedName[key] = std::move(found);
}

int DirectoryCache::caseVariants(const std::string& directory, std::string_view name,
                                 std::vector<std::string>& variants) {
  variants.clear();
  Stamp stamp;
  if (const int error = stampOf(directory, stamp); error != 0) return error;
  const std::string key = folded(name);
  std::vector<std::string> names;
  if (!known(directory, stamp, key, names)) {
    auto kept = directories_.find(directory);
    // A second name looked for in the same state of a directory: it is the
    // parent of several searched ones, and all its names are kept at once,
    // so that the next thousand siblings do not read it a thousand times.
    const bool parent = kept != directories_.end() && kept->second.stamp == stamp &&
                        !kept->second.byFoldedName.empty() && settled(stamp);
    std::vector<std::string> all;
    bool fits = false;
    const std::size_t room = wholeBytes_ < kWholeBudgetBytes ? kWholeBudgetBytes - wholeBytes_ : 0;
    if (const int error = readMatches(directory, key, names, parent ? &all : nullptr, room, &fits);
        error != 0) {
      return error;
    }
    if (parent && fits) {
      std::sort(all.begin(), all.end(), foldedThenBytes);
      Directory& entry = kept->second;
      forget(entry);
      for (const std::string& n : all) wholeBytes_ += bytesOf(n);
      entry.all = std::move(all);
      entry.whole = true;
      entry.byFoldedName.clear();
    } else {
      remember(directory, stamp, key, names);
    }
  }
  for (std::string& candidate : names) {
    if (candidate != name) variants.push_back(std::move(candidate));
  }
  return 0;
}

DirectoryCache::ReadAhead::ReadAhead(DirectoryCache& cache, std::vector<std::string> directories,
                                     std::string_view name)
    : cache_(cache),
      directories_(std::move(directories)),
      key_(folded(name)),
      readings_(directories_.size()) {
  // What the cache holds for the directory as it stands now is not read
  // again.
  std::vector<std::string> names;
  for (std::size_t k = 0; k < directories_.size(); ++k) {
    Stamp stamp;
    if (stampOf(directories_[k], stamp) != 0) continue;
    if (cache_.known(directories_[k], stamp, key_, names)) continue;
    readings_[k].state = State::kQueued;
    unread_.push_back(k);
  }
  if (unread_.size() < 2) {  // nothing to gain over reading it in turn
    for (Reading& reading : readings_) reading.state = State::kNone;
    return;
  }
  const unsigned processors = std::max(2u, processorCount());
  const std::size_t count = std::min<std::size_t>({unread_.size(), processors, 16});
  try {
    for (std::size_t k = 0; k < count; ++k) threads_.emplace_back([this] { readers(); });
  } catch (const std::system_error&) {
    // No more threads to be had: those started do the reading, or the
    // search reads each directory in turn.
  }
  if (threads_.empty()) {
    for (Reading& reading : readings_) reading.state = State::kNone;
  }
}

DirectoryCache::ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  for (std::thread& thread : threads_) thread.join();
}

void DirectoryCache::ReadAhead::readers() {
  for (;;) {
    std::size_t index;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The next directory still queued: the search may have come to one
      // first and read it itself.
      while (next_ < unread_.size() && readings_[unread_[next_]].state != State::kQueued) ++next_;
      if (stopping_ || next_ >= unread_.size()) return;
      index = unread_[next_++];
      readings_[index].state = State::kReading;
    }
    // Each reader fills only its own Reading; the cache is touched by the
    // searching thread alone, in await.
    Stamp stamp;
    std::vector<std::string> found;
    const std::string& directory = directories_[index];
    const bool read = stampOf(directory, stamp) == 0 && readMatches(directory, key_, found) == 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Reading& reading = readings_[index];
      reading.stamp = stamp;
      reading.found = std::move(found);
      reading.read = read;
      reading.state = State::kDone;
    }
    finished_.notify_all();
  }
}

void DirectoryCache::ReadAhead::await(std::size_t index) {
  if (index >= readings_.size()) return;
  Reading reading;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    Reading& kept = readings_[index];
    // Not to be read ahead, or not taken by a reader yet: the search reads
    // it itself.
    if (kept.state == State::kNone || kept.state == State::kQueued) {
      kept.state = State::kNone;
      return;
    }
    finished_.wait(lock, [&] { return kept.state == State::kDone; });
    reading = std::move(kept);
    kept.state = State::kNone;
  }
  if (!reading.read) return;
  std::vector<std::string> names;
  // What the cache keeps already (a directory named twice along PATH) stays.
  if (cache_.known(directories_[index], reading.stamp, key_, names)) return;
  cache_.remember(directories_[index], reading.stamp, key_, std::move(reading.found));
}

}  // namespace talvoren

#include "platform/directory_cache.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/dos_names.h"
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

// Every name of the directory that folds to `key`, in byte order.
int readMatches(const std::string& path, const std::string& key, std::vector<std::string>& found) {
  found.clear();
  const int error = hostfs::visitDirectory(path, [&](std::string_view name) {
    if (name.size() == key.size() && folded(name) == key) found.emplace_back(name);
  });
  std::sort(found.begin(), found.end());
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

const std::vector<std::string>* DirectoryCache::known(const std::string& directory,
                                                      const Stamp& stamp,
                                                      const std::string& key) const {
  auto entry = directories_.find(directory);
  if (entry == directories_.end() || !(entry->second.stamp == stamp)) return nullptr;
  auto names = entry->second.byFoldedName.find(key);
  return names == entry->second.byFoldedName.end() ? nullptr : &names->second;
}

void DirectoryCache::remember(const std::string& directory, const Stamp& stamp,
                              const std::string& key, std::vector<std::string> found) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec - stamp.modifiedSeconds < kSettledSeconds) {
    directories_.erase(directory);
    return;
  }
  Directory& entry = directories_[directory];
  if (!(entry.stamp == stamp)) {
    entry.stamp = stamp;
    entry.byFoldedName.clear();
  }
  entry.byFoldedName[key] = std::move(found);
}

int DirectoryCache::caseVariants(const std::string& directory, std::string_view name,
                                 std::vector<std::string>& variants) {
  variants.clear();
  Stamp stamp;
  if (const int error = stampOf(directory, stamp); error != 0) return error;
  const std::string key = folded(name);
  auto keep = [&](const std::vector<std::string>& all) {
    for (const std::string& candidate : all) {
      if (candidate != name) variants.push_back(candidate);
    }
  };
  if (const std::vector<std::string>* names = known(directory, stamp, key)) {
    keep(*names);
    return 0;
  }
  std::vector<std::string> found;
  if (const int error = readMatches(directory, key, found); error != 0) return error;
  keep(found);
  remember(directory, stamp, key, std::move(found));
  return 0;
}

void DirectoryCache::prefetch(const std::vector<std::string>& directories, std::string_view name) {
  const std::string key = folded(name);
  struct Reading {
    const std::string* directory;
    Stamp stamp;
    std::vector<std::string> found;
    bool read = false;
  };
  std::vector<Reading> readings;
  for (const std::string& directory : directories) {
    Reading reading{&directory, {}, {}, false};
    if (stampOf(directory, reading.stamp) != 0) continue;
    if (known(directory, reading.stamp, key) != nullptr) continue;
    readings.push_back(std::move(reading));
  }
  if (readings.size() < 2) return;  // nothing to gain over reading it in turn

  // Each thread reads one directory into its own Reading; the cache itself
  // is only touched here, once they have all ended.
  std::vector<std::thread> threads;
  try {
    for (Reading& reading : readings) {
      threads.emplace_back([&key, &reading] {
        reading.read = readMatches(*reading.directory, key, reading.found) == 0;
      });
    }
  } catch (const std::system_error&) {
    // No more threads to be had: what was started is waited for, the rest
    // is read in turn when it is searched.
  }
  for (std::thread& thread : threads) thread.join();
  for (Reading& reading : readings) {
    if (reading.read) remember(*reading.directory, reading.stamp, key, std::move(reading.found));
  }
}

}  // namespace talvoren

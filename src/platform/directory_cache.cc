#include "platform/directory_cache.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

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

int DirectoryCache::caseVariants(const std::string& directory, std::string_view name,
                                 std::vector<std::string>& variants) {
  variants.clear();
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  Stamp stamp;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.modifiedSeconds = st.st_mtim.tv_sec;
  stamp.modifiedNanoseconds = st.st_mtim.tv_nsec;
  stamp.changedSeconds = st.st_ctim.tv_sec;
  stamp.changedNanoseconds = st.st_ctim.tv_nsec;

  const std::string key = folded(name);
  auto keep = [&](const std::vector<std::string>& all) {
    for (const std::string& candidate : all) {
      if (candidate != name) variants.push_back(candidate);
    }
  };

  auto known = directories_.find(directory);
  if (known != directories_.end() && known->second.stamp == stamp) {
    auto names = known->second.byFoldedName.find(key);
    if (names != known->second.byFoldedName.end()) {
      keep(names->second);
      return 0;
    }
  }

  std::vector<std::string> found;
  if (const int error = readMatches(directory, key, found); error != 0) return error;
  keep(found);

  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec - stamp.modifiedSeconds < kSettledSeconds) {
    directories_.erase(directory);
    return 0;
  }
  Directory& entry = directories_[directory];
  if (!(entry.stamp == stamp)) {
    entry.stamp = stamp;
    entry.byFoldedName.clear();
  }
  entry.byFoldedName[key] = std::move(found);
  return 0;
}

}  // namespace talvoren

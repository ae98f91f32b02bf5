// The bare input and output of a job, as the benchmark's baselines: reads the
// named input files whole, then writes each listing's number of bytes into
// the output directory.
//
//   bench_baseline [--durable | --floor] OUTPUT_DIR INPUT... -- NAME SIZE [NAME SIZE ...]
//   bench_baseline --read-directories THREADS DIRECTORY...
//
// Plainly, each listing is written over the old one. With --durable, each
// goes to a temporary file that is synced, in turn, and the temporaries are
// renamed over the listings and the directory synced after the renames. With
// --floor, the way that leaves the disk least to wait for: each temporary's
// writeback is started as soon as it is written, then all are synced, all
// renamed, and the directory synced once; what a job that computes nothing
// would need of the disk.
//
// --read-directories reads the names of the directories side by side, each
// of THREADS threads taking the next directory not yet read: what a search
// along a PATH of those directories needs at least.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kChunk = 1 << 16;

[[noreturn]] void fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

std::size_t readWhole(const char* path, char* buffer) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(path);
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, kChunk);
    if (n < 0) fail(path);
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return total;
}

enum class Writing { kPlain, kDurable, kFloor };

// Writes `size` bytes of `chunk` over and over into `path`; returns the open
// descriptor when `keepOpen`, else closes it (after a sync when `sync`).
int writeWhole(const std::string& path, std::size_t size, const char* chunk, bool sync,
               bool keepOpen) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail(path);
  while (size > 0) {
    const ssize_t n = ::write(fd, chunk, std::min(size, kChunk));
    if (n <= 0) fail(path);
    size -= static_cast<std::size_t>(n);
  }
  if (sync && ::fsync(fd) != 0) fail(path);
  if (keepOpen) return fd;
  if (::close(fd) != 0) fail(path);
  return -1;
}

void syncDirectory(const std::string& directory) {
  const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) fail(directory);
  ::close(dir);
}

// Every name of each directory, read side by side; the count of names.
std::size_t readDirectories(const std::vector<std::string>& directories, unsigned threads) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> names{0};
  std::atomic<bool> failed{false};
  auto reader = [&] {
    for (std::size_t k = next++; k < directories.size(); k = next++) {
      DIR* dir = ::opendir(directories[k].c_str());
      if (dir == nullptr) {
        failed = true;
        continue;
      }
      std::size_t count = 0;
      while (const dirent* entry = ::readdir(dir)) {
        count += std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0;
      }
      ::closedir(dir);
      names += count;
    }
  };
  std::vector<std::thread> running;
  for (unsigned k = 1; k < threads; ++k) running.emplace_back(reader);
  reader();
  for (std::thread& thread : running) thread.join();
  if (failed) fail("opendir");
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  if (at + 1 < argc && std::strcmp(argv[at], "--read-directories") == 0) {
    const unsigned threads = static_cast<unsigned>(std::max(1, std::atoi(argv[at + 1])));
    const std::vector<std::string> directories(argv + at + 2, argv + argc);
    return readDirectories(directories, threads) > 0 ? 0 : 1;
  }
  Writing writing = Writing::kPlain;
  if (at < argc && std::strcmp(argv[at], "--durable") == 0) writing = Writing::kDurable;
  if (at < argc && std::strcmp(argv[at], "--floor") == 0) writing = Writing::kFloor;
  if (writing != Writing::kPlain) ++at;
  if (at >= argc) return 2;
  const std::string output = argv[at++];

  static char buffer[kChunk];
  std::size_t read = 0;
  for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) read += readWhole(argv[at], buffer);
  if (at < argc) ++at;

  // Listing-like text: lines of 60-odd characters ending in CR LF.
  static char chunk[kChunk];
  const char line[] = "ABCDEFGH.ZIP Size: 1,234,567 | A description of a file  \r\n";
  for (std::size_t k = 0; k < kChunk; ++k) chunk[k] = line[k % (sizeof line - 1)];

  std::vector<std::string> names;
  std::vector<int> open;
  for (; at + 1 < argc; at += 2) {
    const std::string name = output + "/" + argv[at];
    const std::size_t size = std::strtoull(argv[at + 1], nullptr, 10);
    switch (writing) {
      case Writing::kPlain:
        writeWhole(name, size, chunk, false, false);
        break;
      case Writing::kDurable:
        writeWhole(name + ".new", size, chunk, true, false);
        break;
      case Writing::kFloor: {
        const int fd = writeWhole(name + ".new", size, chunk, false, true);
        // The disk starts on this listing while the next one is written.
        if (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) fail(name);
        open.push_back(fd);
        break;
      }
    }
    names.push_back(name);
  }
  for (const int fd : open) {
    if (::fsync(fd) != 0 || ::close(fd) != 0) fail(output);
  }
  if (writing != Writing::kPlain) {
    for (const std::string& name : names) {
      if (::rename((name + ".new").c_str(), name.c_str()) != 0) fail(name);
    }
    syncDirectory(output);
  }
  return read == 0 ? 1 : 0;
}

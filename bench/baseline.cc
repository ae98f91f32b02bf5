// The bare input and output of a job, as the benchmark's baseline: reads the
// named input files whole, then writes each listing's number of bytes into
// the output directory. With --durable, each listing goes to a temporary file
// that is synced and renamed over the listing, and the directory is synced
// after the renames, as talvoren puts its listings in place.
//
//   bench_baseline [--durable] OUTPUT_DIR INPUT... -- NAME SIZE [NAME SIZE ...]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

void writeWhole(const std::string& path, std::size_t size, const char* chunk, bool durable) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail(path);
  while (size > 0) {
    const ssize_t n = ::write(fd, chunk, std::min(size, kChunk));
    if (n <= 0) fail(path);
    size -= static_cast<std::size_t>(n);
  }
  if (durable && ::fsync(fd) != 0) fail(path);
  if (::close(fd) != 0) fail(path);
}

}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  const bool durable = at < argc && std::strcmp(argv[at], "--durable") == 0;
  if (durable) ++at;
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
  for (; at + 1 < argc; at += 2) {
    const std::string name = output + "/" + argv[at];
    const std::size_t size = std::strtoull(argv[at + 1], nullptr, 10);
    writeWhole(durable ? name + ".new" : name, size, chunk, durable);
    names.push_back(name);
  }
  if (durable) {
    for (const std::string& name : names) {
      if (::rename((name + ".new").c_str(), name.c_str()) != 0) fail(name);
    }
    const int dir = ::open(output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) fail(output);
    ::close(dir);
  }
  return read == 0 ? 1 : 0;
}

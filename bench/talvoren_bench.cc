// How fast the whole job is: runTalvoren in-process on generated boards of
// 1,000 to 15,000 records (ten listings by area, two-line form), beside a
// baseline measured in the same run on the same board: reading the input
// files once and writing the same listing bytes, plainly and with the same
// care for the disk that talvoren takes (a temporary file, fsync, rename).
// Also sortByKey on 12,999 equal keys, its worst case, and the peak memory
// of one whole job in a process of its own. A summary with the ratios is
// printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_board.h"
#include "control/capacity.h"
#include "control/main_sequence.h"
#include "listing/entry_store.h"

namespace talvoren::bench {
namespace {

const std::vector<int> kSizes = {1000, 2000, 4000, 8000, 15000};

// The benchmark's own directory, removed at the end.
class BenchRoot {
 public:
  static BenchRoot& instance() {
    static BenchRoot root;
    return root;
  }
  const fs::path& path() const { return path_; }
  ~BenchRoot() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

 private:
  BenchRoot() {
    const char* base = std::getenv("TALVOREN_BENCH_DIR");
    std::string pattern =
        ((base != nullptr && *base != '\0') ? fs::path(base) : fs::temp_directory_path()) /
        "talvoren-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path_ = pattern;
  }
  fs::path path_;
};

int runJob(const Board& board) {
  BoardHost host(board);
  return runTalvoren(host.host, "");
}

// A board of each size, made once, with the listings of one job kept as the
// bytes the baseline writes.
struct PreparedBoard {
  Board board;
  std::vector<std::pair<std::string, std::size_t>> listings;  // name, size
  std::size_t inputBytes = 0;
  std::size_t listingBytes = 0;
};

const PreparedBoard& preparedBoard(int records) {
  static std::map<int, std::unique_ptr<PreparedBoard>> boards;
  auto& slot = boards[records];
  if (!slot) {
    slot = std::make_unique<PreparedBoard>();
    slot->board = makeBoard(BenchRoot::instance().path() / std::to_string(records), records);
    if (runJob(slot->board) != 0) {
      std::cerr << "talvoren_bench: the job failed on the board of " << records << " records\n";
      std::exit(1);
    }
    for (const auto& entry : fs::directory_iterator(slot->board.listings())) {
      slot->listings.emplace_back(entry.path().filename().string(), entry.file_size());
      slot->listingBytes += entry.file_size();
    }
    for (const fs::path& input : inputFiles(slot->board)) slot->inputBytes += fs::file_size(input);
    fs::create_directories(slot->board.root / "BASELINE");
  }
  return *slot;
}

// Reads a file whole, the way any reader must at least.
std::size_t readWhole(const fs::path& path, std::vector<char>& buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return total;
}

// Writes `size` bytes of listing text, 64 KiB at a time.
void writeWhole(const fs::path& path, std::size_t size, std::string_view chunk, bool durable) {
  const fs::path target = durable ? fs::path(path.string() + ".new") : path;
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  while (size > 0) {
    const ssize_t n = ::write(fd, chunk.data(), std::min(size, chunk.size()));
    if (n <= 0) break;
    size -= static_cast<std::size_t>(n);
  }
  if (durable) ::fsync(fd);
  ::close(fd);
  if (durable) {
    ::rename(target.c_str(), path.c_str());
    const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
}

// What any program that reads the same files and writes the same bytes must
// at least do.
void baseline(const PreparedBoard& prepared, bool durable) {
  static const std::string chunk = [] {
    std::string text;
    while (text.size() < (1u << 16)) {
      text +=
          "ABCDEFGH.ZIP Size: 1,234,567 | A description of a file\r\n"
          "Date: 03/01/94  DL's:  1,877 | and its second line\r\n \r\n";
    }
    text.resize(1u << 16);
    return text;
  }();
  std::vector<char> buffer(1 << 16);
  std::size_t read = 0;
  for (const fs::path& input : inputFiles(prepared.board)) read += readWhole(input, buffer);
  benchmark::DoNotOptimize(read);
  for (const auto& [name, size] : prepared.listings) {
    writeWhole(prepared.board.root / "BASELINE" / name, size, chunk, durable);
  }
}

void BM_WholeJob(benchmark::State& state) {
  const PreparedBoard& prepared = preparedBoard(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (runJob(prepared.board) != 0) {
      state.SkipWithError("the job failed");
      break;
    }
  }
  state.counters["selected"] = prepared.board.selected;
  state.counters["listing_MB"] = static_cast<double>(prepared.listingBytes) / 1e6;
}

void BM_ReadAndWrite(benchmark::State& state) {
  const PreparedBoard& prepared = preparedBoard(static_cast<int>(state.range(0)));
  for (auto _ : state) baseline(prepared, false);
}

void BM_ReadAndWriteSynced(benchmark::State& state) {
  const PreparedBoard& prepared = preparedBoard(static_cast<int>(state.range(0)));
  for (auto _ : state) baseline(prepared, true);
}

// A store of 13,000 elements holding `count` entries of 115 characters.
void fillStore(EntryStore& store, int count, bool equalKeys, Random& random) {
  std::int32_t budget = storeBudget(StorePool::kConventional, 13000);
  store.create(StorePool::kConventional, 13000, budget);
  for (int i = 1; i <= count; ++i) {
    std::string entry = "   12";
    if (equalKeys) {
      entry += "SAME.ZIP    ";
    } else {
      for (int k = 0; k < 8; ++k) entry += static_cast<char>('A' + random.below(26));
      entry += ".ZIP";
    }
    entry.resize(115, 'x');
    store.put(i, entry);
  }
}

void BM_SortByKeyEqualKeys(benchmark::State& state) {
  EntryStore store;
  Random random(7);
  fillStore(store, 12999, true, random);
  for (auto _ : state) {
    if (store.sortByKey(12999, 1, 17) != 0) state.SkipWithError("sortByKey failed");
  }
}

void BM_SortByKeyDistinctKeys(benchmark::State& state) {
  EntryStore store;
  Random random(11);
  for (auto _ : state) {
    state.PauseTiming();
    fillStore(store, 12999, false, random);
    state.ResumeTiming();
    if (store.sortByKey(12999, 1, 17) != 0) state.SkipWithError("sortByKey failed");
  }
}

BENCHMARK(BM_WholeJob)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(15000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReadAndWrite)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(15000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReadAndWriteSynced)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(15000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SortByKeyEqualKeys)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SortByKeyDistinctKeys)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the time of every benchmark for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  SummaryReporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
        milliseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> milliseconds;
};

// Peak resident memory in KiB of this program run again with `mode` and
// `dir`, in a process of its own: its VmHWM, which, unlike ru_maxrss, does
// not count the pages of this parent process that the child held before its
// exec.
long peakMemoryOf(const char* mode, const fs::path& dir) {
  int out[2];
  if (pipe(out) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl("/proc/self/exe", "talvoren_bench", mode, dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string reply;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::atol(reply.c_str());
}

// The VmHWM of this process in KiB.
long ownPeakMemory() {
  const std::string status = readBytes("/proc/self/status");
  const std::size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// The child side of peakMemoryOf: one job, or one baseline, on the board in
// `dir` (made by the parent); prints its peak memory.
int childMain(const std::string& mode, const fs::path& dir) {
  Board board;
  board.root = dir;
  if (mode == "--one-job") {
    if (runJob(board) != 0) return 1;
  } else {
    PreparedBoard prepared;
    prepared.board = board;
    for (const auto& entry : fs::directory_iterator(board.listings())) {
      prepared.listings.emplace_back(entry.path().filename().string(), entry.file_size());
    }
    baseline(prepared, true);
  }
  std::printf("%ld\n", ownPeakMemory());
  return 0;
}

void printSummary(const SummaryReporter& reporter) {
  // The time of a benchmark by its name and argument (0 for none).
  auto time = [&reporter](const char* benchmark, int argument = 0) {
    std::string name = benchmark;
    if (argument != 0) name.append("/").append(std::to_string(argument));
    name.append("/real_time");
    auto it = reporter.milliseconds.find(name);
    return it == reporter.milliseconds.end() ? -1.0 : it->second;
  };
  std::printf("\nSummary (real time in ms; ratio = the job / the baseline)\n");
  std::printf("%8s %9s %10s %10s %9s %7s %12s %7s\n", "records", "selected", "listingMB", "job",
              "read+write", "ratio", "+sync+rename", "ratio");
  double perRecord1k = 0;
  for (int n : kSizes) {
    const double job = time("BM_WholeJob", n);
    const double plain = time("BM_ReadAndWrite", n);
    const double synced = time("BM_ReadAndWriteSynced", n);
    if (job < 0 || plain < 0 || synced < 0) continue;  // not measured in this run
    if (n == 1000) perRecord1k = job / n;
    const PreparedBoard& p = preparedBoard(n);
    std::printf("%8d %9d %10.1f %10.2f %9.2f %7.1f %12.2f %7.2f\n", n, p.board.selected,
                static_cast<double>(p.listingBytes) / 1e6, job, plain, job / plain, synced,
                job / synced);
  }
  std::printf("\nGrowth: the job's time per record, relative to 1,000 records:");
  for (int n : kSizes) {
    const double job = time("BM_WholeJob", n);
    if (job < 0 || perRecord1k <= 0) continue;
    std::printf("  %dk %.2f", n / 1000, (job / n) / perRecord1k);
  }
  std::printf("\nsortByKey of 12,999 entries: equal keys %.1f ms, distinct keys %.1f ms\n",
              time("BM_SortByKeyEqualKeys"), time("BM_SortByKeyDistinctKeys"));
  const PreparedBoard& largest = preparedBoard(15000);
  const long job = peakMemoryOf("--one-job", largest.board.root);
  const long base = peakMemoryOf("--one-baseline", largest.board.root);
  std::printf("Peak memory (VmHWM) at 15,000 records: the job %.1f MiB, the baseline %.1f MiB\n",
              static_cast<double>(job) / 1024.0, static_cast<double>(base) / 1024.0);
}

}  // namespace
}  // namespace talvoren::bench

int main(int argc, char** argv) {
  if (argc == 3 &&
      (std::strcmp(argv[1], "--one-job") == 0 || std::strcmp(argv[1], "--one-baseline") == 0)) {
    return talvoren::bench::childMain(argv[1], argv[2]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  talvoren::bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  talvoren::bench::printSummary(reporter);
  benchmark::Shutdown();
  return 0;
}

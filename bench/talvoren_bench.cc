// The benchmark: talvoren's whole job as a process of its own, on four
// generated boards, beside two baselines that read the same input files and
// write the same number of bytes (plainly, and durably: synced temporary
// files renamed over the listings). The three run in turn, round after round,
// so that a drift of the machine's speed meets all of them alike; the
// summary gives medians and the median of each round's ratio. Also the
// ordering of 12,999 entries in-process, and the peak memory of the jobs.
//
//   talvoren_bench [--runs N] [--talvoren PATH]
//
// TALVOREN_BENCH_DIR chooses where the boards are written (the temporary
// directory by default).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "bench_board.h"
#include "control/capacity.h"
#include "listing/entry_store.h"

namespace talvoren::bench {
namespace {

struct BoardKind {
  const char* name;
  int records;
  int selected;
  bool equalNames;
};

const BoardKind kBoards[] = {
    {"large", 15000, 12999, false},
    {"scan-heavy", 200000, 10000, false},
    {"tiny", 100, 87, false},
    {"equal names", 15000, 12999, true},
};

// One finished process: wall and processor time in ms, peak memory in KiB.
struct Sample {
  double wall = 0;
  double cpu = 0;
  long peakKiB = 0;
};

// Runs `argv` with `cwd` as its working directory and `environment` added,
// its output thrown away; fails the benchmark unless it exits with 0.
Sample runProcess(const std::vector<std::string>& argv, const fs::path& cwd,
                  const std::vector<std::string>& environment) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    for (const std::string& variable : environment) putenv(const_cast<char*>(variable.c_str()));
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0) {
    std::perror("wait4");
    std::exit(1);
  }
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "talvoren_bench: %s ended with status %d\n", argv[0].c_str(), status);
    std::exit(1);
  }
  Sample sample;
  sample.wall = std::chrono::duration<double, std::milli>(end - start).count();
  auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  sample.cpu = ms(usage.ru_utime) + ms(usage.ru_stime);
  sample.peakKiB = usage.ru_maxrss;
  return sample;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Prepared {
  BoardKind kind;
  Board board;
  std::vector<std::string> jobArgv;
  std::vector<std::string> environment;
  std::vector<std::string> plainArgv;
  std::vector<std::string> durableArgv;
  double listingMB = 0;
};

Prepared prepare(const BoardKind& kind, const fs::path& root, const std::string& talvoren,
                 const std::string& baseline) {
  Prepared p;
  p.kind = kind;
  p.board.root = root;
  p.board.records = kind.records;
  p.board.selected = kind.selected;
  // The board is made in a process of its own, so that this one stays small
  // and the processes it starts do not inherit its pages.
  const pid_t pid = fork();
  if (pid == 0) {
    makeBoard(root, kind.records, kind.selected, kind.equalNames);
    fs::create_directories(root / "BASELINE");
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "talvoren_bench: the %s board could not be made\n", kind.name);
    std::exit(1);
  }
  p.jobArgv = {talvoren};
  p.environment = {"TALVOREN_DRIVE_C=" + root.string(), "TERM=dumb"};
  runProcess(p.jobArgv, p.board.home(), p.environment);  // the listings the baselines match

  std::vector<std::string> tail = {"--"};
  std::size_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(p.board.listings())) {
    tail.push_back(entry.path().filename().string());
    tail.push_back(std::to_string(entry.file_size()));
    bytes += entry.file_size();
  }
  p.listingMB = static_cast<double>(bytes) / 1e6;
  std::vector<std::string> inputs;
  for (const fs::path& input : inputFiles(p.board)) inputs.push_back(input.string());
  const std::string output = (root / "BASELINE").string();
  p.plainArgv = {baseline, output};
  p.durableArgv = {baseline, "--durable", output};
  for (auto* argv : {&p.plainArgv, &p.durableArgv}) {
    argv->insert(argv->end(), inputs.begin(), inputs.end());
    argv->insert(argv->end(), tail.begin(), tail.end());
  }
  return p;
}

struct Measured {
  std::vector<Sample> job, plain, durable;
};

// `runs` rounds of the job and both baselines, in an order that turns with
// every round, after one round that is not counted.
Measured measure(const Prepared& p, int runs) {
  Measured m;
  const fs::path cwd = p.board.home();
  for (int round = -1; round < runs; ++round) {
    for (int k = 0; k < 3; ++k) {
      const int which = (k + std::max(round, 0)) % 3;
      Sample s;
      if (which == 0) s = runProcess(p.jobArgv, cwd, p.environment);
      if (which == 1) s = runProcess(p.plainArgv, cwd, {});
      if (which == 2) s = runProcess(p.durableArgv, cwd, {});
      if (round < 0) continue;
      (which == 0 ? m.job : which == 1 ? m.plain : m.durable).push_back(s);
    }
  }
  return m;
}

// Median time of ordering 12,999 entries in-process (or of the same
// partitions step by step).
double sortMilliseconds(bool equalKeys, int runs, bool stepByStep = false) {
  std::vector<double> times;
  Random random(7);
  for (int run = 0; run < runs; ++run) {
    EntryStore store;
    std::int32_t budget = storeBudget(StorePool::kConventional, 13000);
    store.create(StorePool::kConventional, 13000, budget);
    for (int i = 1; i <= 12999; ++i) {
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
    const auto start = std::chrono::steady_clock::now();
    const int code =
        stepByStep ? store.sortByKeyStepByStep(12999, 1, 17) : store.sortByKey(12999, 1, 17);
    if (code != 0) {
      std::fprintf(stderr, "talvoren_bench: sortByKey failed\n");
      std::exit(1);
    }
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  return median(times);
}

std::vector<double> of(const std::vector<Sample>& samples, double Sample::*field) {
  std::vector<double> values;
  for (const Sample& s : samples) values.push_back(s.*field);
  return values;
}

std::vector<double> ratios(const std::vector<Sample>& a, const std::vector<Sample>& b) {
  std::vector<double> values;
  for (std::size_t k = 0; k < a.size() && k < b.size(); ++k)
    values.push_back(a[k].wall / b[k].wall);
  return values;
}

// Where the boards are written: TALVOREN_BENCH_DIR, or the temporary
// directory.
fs::path benchBase() {
  const char* base = std::getenv("TALVOREN_BENCH_DIR");
  return (base != nullptr && *base != '\0') ? fs::path(base) : fs::temp_directory_path();
}

}  // namespace
}  // namespace talvoren::bench

int main(int argc, char** argv) {
  using namespace talvoren::bench;
  int runs = 11;
  std::string talvoren = TALVOREN_BINARY;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--runs") == 0 && k + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++k]));
    } else if (std::strcmp(argv[k], "--talvoren") == 0 && k + 1 < argc) {
      talvoren = fs::absolute(argv[++k]).string();
    } else {
      std::fprintf(stderr, "usage: talvoren_bench [--runs N] [--talvoren PATH]\n");
      return 2;
    }
  }
  std::optional<talvoren::testing::TempDir> root;
  try {
    root.emplace(benchBase(), "talvoren-bench-");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "talvoren_bench: %s\n", error.what());
    return 1;
  }
  std::printf("talvoren: %s\n%d rounds of the job and both baselines in turn, after one more\n\n",
              talvoren.c_str(), runs);
  std::printf("%-12s %8s %8s %9s | %8s %7s | %8s %9s | %7s %8s | %6s %7s\n", "board", "records",
              "selected", "listingMB", "job ms", "cpu ms", "plain ms", "durable ms", "/plain",
              "/durable", "job MiB", "base MiB");
  double largeWall = 0;
  double equalWall = 0;
  for (const BoardKind& kind : kBoards) {
    std::string directory = kind.name;
    std::replace(directory.begin(), directory.end(), ' ', '-');
    const Prepared p = prepare(kind, root->path() / directory, talvoren, BASELINE_BINARY);
    const Measured m = measure(p, runs);
    const double job = median(of(m.job, &Sample::wall));
    long jobPeak = 0;
    long basePeak = 0;
    for (const Sample& s : m.job) jobPeak = std::max(jobPeak, s.peakKiB);
    for (const Sample& s : m.durable) basePeak = std::max(basePeak, s.peakKiB);
    std::printf("%-12s %8d %8d %9.1f | %8.1f %7.1f | %8.1f %9.1f | %7.2f %8.2f | %6.1f %7.1f\n",
                kind.name, kind.records, kind.selected, p.listingMB, job,
                median(of(m.job, &Sample::cpu)), median(of(m.plain, &Sample::wall)),
                median(of(m.durable, &Sample::wall)), median(ratios(m.job, m.plain)),
                median(ratios(m.job, m.durable)), static_cast<double>(jobPeak) / 1024.0,
                static_cast<double>(basePeak) / 1024.0);
    std::fflush(stdout);
    if (!kind.equalNames && kind.records == 15000) largeWall = job;
    if (kind.equalNames) equalWall = job;
    std::error_code ignored;
    fs::remove_all(p.board.root, ignored);
  }
  std::printf(
      "\n/plain and /durable: the median of each round's ratio of the job to that "
      "baseline.\nequal names / large: %.2f\n",
      largeWall > 0 ? equalWall / largeWall : 0.0);
  std::printf(
      "sortByKey of 12,999 entries (median of %d): equal keys %.2f ms, distinct keys "
      "%.2f ms\n",
      runs, sortMilliseconds(true, runs), sortMilliseconds(false, runs));
  std::printf(
      "the same partitions step by step (median of 3): equal keys %.1f ms, distinct keys "
      "%.2f ms\n",
      sortMilliseconds(true, 3, true), sortMilliseconds(false, 3, true));
  return 0;
}

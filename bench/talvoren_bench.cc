// The benchmark: talvoren's whole job as a process of its own, on generated
// boards, beside two baselines that read the same input files and write the
// same number of bytes: the I/O floor (each listing's writeback started as
// soon as it is written, then all synced, all renamed, the directory synced
// once: what the disk alone needs) and the durable baseline (each listing
// synced in turn). The three run in turn, round after round, in an order
// that turns, so that a drift of the machine's speed meets all of them
// alike; each ratio is the median of the rounds' ratios, with the lowest
// and highest beside it.
//
// Then the waits a sysop meets besides the nightly job: a failing run with
// no terminal against a completing run of the same board; --view and
// --html of a 20 MB listing into a pipe against cat; a configuration
// missing along a long PATH against reading the same directories side by
// side, and along a PATH of thousands of sibling directories. Last, the
// ordering of 12,999 entries in-process.
//
//   talvoren_bench [--runs N] [--talvoren PATH] [--only PART]
//                  [--path-directories N] [--path-files N]
//
// PART is jobs, failing, view, path or sort. TALVOREN_BENCH_DIR chooses
// where the boards are written (the temporary directory by default).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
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
  bool threeListings;
};

const BoardKind kBoards[] = {
    {"three listings", 15000, 12999, false, true},     {"large", 15000, 12999, false, false},
    {"scan-heavy", 200000, 10000, false, false},       {"tiny", 100, 87, false, false},
    {"equal names", 15000, 12999, true, false},        {"1% of 1,000", 1000, 10, false, false},
    {"1% of 1,000,000", 1000000, 10000, false, false},
};

// One finished process: wall and processor time in ms, peak memory in KiB.
struct Sample {
  double wall = 0;
  double cpu = 0;
  long peakKiB = 0;
};

// How a measured process is started.
struct Launch {
  std::vector<std::string> argv;
  fs::path cwd = ".";
  std::vector<std::string> environment;  // added to this process's
  bool clearEnvironment = false;         // only `environment`
  bool drainOutput = false;              // standard output into a pipe that is read here
  int expectedStatus = 0;
};

void failBench(const std::string& what) {
  std::fprintf(stderr, "talvoren_bench: %s\n", what.c_str());
  std::exit(1);
}

// Runs the process with standard input /dev/null, its output thrown away
// (or read from a pipe as it comes); fails the benchmark unless it exits
// with the status expected.
Sample runProcess(const Launch& launch) {
  std::vector<char*> args;
  for (const std::string& a : launch.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  if (launch.drainOutput && ::pipe(pipeFds) != 0) failBench("pipe");
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) failBench("fork");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(launch.drainOutput ? pipeFds[1] : null, 1);
    dup2(null, 2);
    if (launch.drainOutput) {
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
    }
    if (chdir(launch.cwd.c_str()) != 0) _exit(126);
    if (launch.clearEnvironment) clearenv();
    for (const std::string& variable : launch.environment) {
      putenv(const_cast<char*>(variable.c_str()));
    }
    execv(args[0], args.data());
    _exit(127);
  }
  if (launch.drainOutput) {
    ::close(pipeFds[1]);
    static char buffer[1 << 16];
    while (::read(pipeFds[0], buffer, sizeof buffer) > 0) {
    }
    ::close(pipeFds[0]);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0) failBench("wait4");
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != launch.expectedStatus) {
    failBench(launch.argv[0] + " ended with status " + std::to_string(status));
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

std::vector<double> of(const std::vector<Sample>& samples, double Sample::*field) {
  std::vector<double> values;
  for (const Sample& s : samples) values.push_back(s.*field);
  return values;
}

std::vector<double> ratios(const std::vector<Sample>& a, const std::vector<Sample>& b) {
  std::vector<double> values;
  for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) {
    values.push_back(a[k].wall / b[k].wall);
  }
  return values;
}

// "1.23 (1.10-1.41)": the median of the rounds' ratios, the lowest and the
// highest.
std::string spread(const std::vector<double>& values) {
  if (values.empty()) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", median(values),
                *std::min_element(values.begin(), values.end()),
                *std::max_element(values.begin(), values.end()));
  return text;
}

long peakOf(const std::vector<Sample>& samples) {
  long peak = 0;
  for (const Sample& s : samples) peak = std::max(peak, s.peakKiB);
  return peak;
}

// `runs` rounds of the launches, in an order that turns with every round,
// after one round that is not counted.
std::vector<std::vector<Sample>> alternate(const std::vector<Launch>& launches, int runs) {
  std::vector<std::vector<Sample>> samples(launches.size());
  for (int round = -1; round < runs; ++round) {
    for (std::size_t k = 0; k < launches.size(); ++k) {
      const std::size_t which =
          (k + static_cast<std::size_t>(std::max(round, 0))) % launches.size();
      const Sample s = runProcess(launches[which]);
      if (round >= 0) samples[which].push_back(s);
    }
  }
  return samples;
}

// Makes a board in a process of its own, so that this one stays small and
// the processes it starts do not inherit its pages.
void makeBoardApart(const BoardKind& kind, const fs::path& root) {
  const pid_t pid = fork();
  if (pid == 0) {
    makeBoard(root, kind.records, kind.selected, kind.equalNames,
              kind.threeListings ? threeListingSpecs() : listingSpecs());
    fs::create_directories(root / "BASELINE");
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    failBench(std::string("the ") + kind.name + " board could not be made");
  }
}

// talvoren's whole job on the board at `root`, mapped as drive C:, run from
// its home directory.
Launch jobOn(const std::string& talvoren, const fs::path& root) {
  Launch job;
  job.argv = {talvoren};
  job.cwd = root / "WILDCAT";
  job.environment = {"TALVOREN_DRIVE_C=" + root.string(), "TERM=dumb"};
  return job;
}

struct Prepared {
  Board board;
  Launch job;
  Launch floor;
  Launch durable;
  double listingMB = 0;
};

Prepared prepare(const BoardKind& kind, const fs::path& root, const std::string& talvoren,
                 const std::string& baseline) {
  Prepared p;
  p.board.root = root;
  p.board.records = kind.records;
  p.board.selected = kind.selected;
  makeBoardApart(kind, root);
  p.job = jobOn(talvoren, root);
  runProcess(p.job);  // the listings the baselines match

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
  p.floor.argv = {baseline, "--floor", output};
  p.durable.argv = {baseline, "--durable", output};
  for (Launch* launch : {&p.floor, &p.durable}) {
    launch->cwd = p.board.home();
    launch->argv.insert(launch->argv.end(), inputs.begin(), inputs.end());
    launch->argv.insert(launch->argv.end(), tail.begin(), tail.end());
  }
  return p;
}

// With `keepBoards` (--keep DIR) the boards stay in `base`, to be run by hand
// under a profiler.
void benchJobs(const fs::path& base, const std::string& talvoren, int runs, bool keepBoards) {
  std::printf(
      "The whole job beside the I/O floor and the durable baseline: medians of %d rounds;\n"
      "each ratio the median of the rounds' ratios (lowest-highest)\n\n",
      runs);
  std::printf("%-16s %9s %8s %6s | %7s %7s | %7s %8s | %-18s %-18s | %6s %6s\n", "board", "records",
              "selected", "MB", "job ms", "cpu ms", "floor", "durable", "job / floor",
              "job / durable", "MiB", "us/rec");
  double largeWall = 0;
  double equalWall = 0;
  for (const BoardKind& kind : kBoards) {
    std::string directory = kind.name;
    for (char& c : directory) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    }
    const Prepared p = prepare(kind, base / directory, talvoren, BASELINE_BINARY);
    const auto samples = alternate({p.job, p.floor, p.durable}, runs);
    const std::vector<Sample>& job = samples[0];
    const double wall = median(of(job, &Sample::wall));
    std::printf("%-16s %9d %8d %6.1f | %7.1f %7.1f | %7.1f %8.1f | %-18s %-18s | %6.1f %6.3f\n",
                kind.name, kind.records, kind.selected, p.listingMB, wall,
                median(of(job, &Sample::cpu)), median(of(samples[1], &Sample::wall)),
                median(of(samples[2], &Sample::wall)), spread(ratios(job, samples[1])).c_str(),
                spread(ratios(job, samples[2])).c_str(), static_cast<double>(peakOf(job)) / 1024.0,
                wall * 1000.0 / kind.records);
    std::fflush(stdout);
    if (std::strcmp(kind.name, "large") == 0) largeWall = wall;
    if (kind.equalNames) equalWall = wall;
    if (!keepBoards) {
      std::error_code ignored;
      fs::remove_all(p.board.root, ignored);
    }
  }
  std::printf(
      "\nMB: the listings written; MiB: the job's peak memory; us/rec: the job's wall time "
      "per record.\nequal names / large: %.2f\n\n",
      largeWall > 0 ? equalWall / largeWall : 0.0);
}

// A run that fails with nobody at a terminal (its configuration names a
// listing that may not be written, so it reports, sounds its tones and
// counts down) beside a completing run of the same board.
void benchFailing(const fs::path& base, const std::string& talvoren, int runs) {
  const BoardKind tiny = {"tiny", 100, 87, false, false};
  const fs::path root = base / "failing";
  makeBoardApart(tiny, root);
  const Launch completing = jobOn(talvoren, root);
  const fs::path failingHome = root / "FAILING";
  fs::create_directories(failingHome);
  for (const auto& entry : fs::directory_iterator(root / "WILDCAT")) {
    fs::copy_file(entry.path(), failingHome / entry.path().filename());
  }
  testing::writeFile(failingHome / "TALVOREN.CFG", "OUTFILE=C:\\FAILING\\MAKEWILD.DAT\r\n");
  Launch failing = completing;
  failing.cwd = failingHome;
  failing.expectedStatus = 1;
  const auto samples = alternate({failing, completing}, runs);
  std::printf(
      "A failing run with no terminal (standard input /dev/null) beside a completing run of the\n"
      "tiny board: failing %.1f ms, completing %.1f ms, failing / completing %s\n\n",
      median(of(samples[0], &Sample::wall)), median(of(samples[1], &Sample::wall)),
      spread(ratios(samples[0], samples[1])).c_str());
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

// --view and --html of a listing of 20 MB into a pipe, beside cat of it.
void benchView(const fs::path& base, const std::string& talvoren, int runs) {
  const BoardKind three = {"three listings", 15000, 12999, false, true};
  const fs::path root = base / "view";
  makeBoardApart(three, root);
  runProcess(jobOn(talvoren, root));
  // Whole copies of a real display listing, one after the other, to 20 MB.
  const std::string listing = testing::readFile(root / "LISTINGS" / "FREE.BBS");
  const fs::path big = root / "BIG.BBS";
  {
    std::ofstream out(big, std::ios::binary);
    std::size_t written = 0;
    while (written < 20000000) {
      out.write(listing.data(), static_cast<std::streamsize>(listing.size()));
      written += listing.size();
    }
  }
  const double megabytes = static_cast<double>(fs::file_size(big)) / 1e6;
  Launch view{{talvoren, "--view", big.string()}, root, {"TERM=dumb"}, false, true, 0};
  Launch html{{talvoren, "--html", big.string()}, root, {"TERM=dumb"}, false, true, 0};
  Launch cat{{"/bin/cat", big.string()}, root, {}, false, true, 0};
  const auto samples = alternate({view, html, cat}, runs);
  const double catWall = median(of(samples[2], &Sample::wall));
  std::printf("A display listing of %.1f MB into a pipe: cat %.1f ms\n", megabytes, catWall);
  for (std::size_t k = 0; k < 2; ++k) {
    const double wall = median(of(samples[k], &Sample::wall));
    std::printf("  %-7s %7.1f ms, %5.0f MB/s, / cat %s\n", k == 0 ? "--view" : "--html", wall,
                megabytes / (wall / 1000.0), spread(ratios(samples[k], samples[2])).c_str());
  }
  std::printf("\n");
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

// A tree of `directories` directories of `files` names each, the names hard
// links to a few empty files so that the tree costs directory entries only.
std::vector<std::string> makePathTree(const fs::path& root, int directories, int files) {
  std::vector<std::string> made;
  fs::create_directories(root / "pool");
  int sources = 0;
  std::string source;
  for (int d = 0; d < directories; ++d) {
    char name[32];
    std::snprintf(name, sizeof name, "D%04d", d);
    const fs::path directory = root / "path" / name;
    fs::create_directories(directory);
    for (int f = 0; f < files; ++f) {
      // A file holds at most so many names.
      if ((static_cast<long>(d) * files + f) % 60000 == 0) {
        std::string pooled = "F";
        pooled += std::to_string(sources++);
        source = (root / "pool" / pooled).string();
        testing::writeFile(source, "");
      }
      char file[32];
      std::snprintf(file, sizeof file, "FILE%05d.DAT", f);
      if (::link(source.c_str(), (directory / file).c_str()) != 0) failBench("link");
    }
    made.push_back(directory.string());
  }
  return made;
}

// Directories whose entries changed a moment ago are read again on every
// search, as they must be: the case measured is a PATH that settled long
// ago, so their times are set an hour back.
void settle(const std::vector<std::string>& directories) {
  const timespec anHourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  for (const std::string& directory : directories) {
    ::utimensat(AT_FDCWD, directory.c_str(), anHourAgo, 0);
  }
}

void benchPath(const fs::path& base, const std::string& talvoren, int runs, int directories,
               int files) {
  const fs::path root = base / "path-search";
  std::printf("A configuration missing along PATH (making %d directories of %d names) ...\n",
              directories, files);
  std::fflush(stdout);
  const BoardKind tiny = {"tiny", 100, 87, false, false};
  makeBoardApart(tiny, root);
  fs::remove(root / "WILDCAT" / "TALVOREN.CFG");
  std::vector<std::string> tree = makePathTree(root, directories, files);
  std::vector<std::string> all = tree;
  all.push_back((root / "path").string());
  all.push_back((root / "WILDCAT").string());
  all.push_back(root.string());
  settle(all);
  std::string path;
  for (const std::string& directory : tree) {
    if (!path.empty()) path += ':';
    path += directory;
  }
  Launch search;
  search.argv = {talvoren};
  search.cwd = root / "WILDCAT";
  search.clearEnvironment = true;
  search.environment = {"TALVOREN_DRIVE_C=" + root.string(), "PATH=" + path};
  search.expectedStatus = 1;
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  Launch read;
  read.argv = {BASELINE_BINARY, "--read-directories", std::to_string(processors)};
  read.argv.insert(read.argv.end(), tree.begin(), tree.end());
  const auto samples = alternate({search, read}, runs);
  std::printf(
      "  the failing run %.1f ms; reading the same directories with %u threads %.1f ms; "
      "run / read %s\n",
      median(of(samples[0], &Sample::wall)), processors, median(of(samples[1], &Sample::wall)),
      spread(ratios(samples[0], samples[1])).c_str());
  std::error_code ignored;
  fs::remove_all(root / "path", ignored);
  fs::remove_all(root / "pool", ignored);

  // Siblings in the working directory, named in lower case as Linux
  // directories are: each is found under its DOS name through its parent.
  constexpr int kSiblings = 10000;
  const fs::path home = root / "WILDCAT";
  std::vector<std::string> siblings;
  std::string relative;
  for (int k = 0; k < kSiblings; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "d%04d", k);
    fs::create_directory(home / name);
    siblings.push_back((home / name).string());
    if (!relative.empty()) relative += ':';
    relative += name;
  }
  siblings.push_back(home.string());
  settle(siblings);
  // The search looks at the first 32 KB of PATH, as DOS did.
  const std::size_t searched = std::min<std::size_t>(kSiblings, (32768 - 5) / 6);
  Launch along = search;
  along.environment = {"TALVOREN_DRIVE_C=" + root.string(), "PATH=" + relative};
  const std::vector<double> walls = of(alternate({along}, runs)[0], &Sample::wall);
  std::printf(
      "  PATH of %d sibling directories (the first %zu within the 32 KB searched): %.1f ms "
      "(%.1f-%.1f)\n\n",
      kSiblings, searched, median(walls), *std::min_element(walls.begin(), walls.end()),
      *std::max_element(walls.begin(), walls.end()));
  fs::remove_all(root, ignored);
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
    if (code != 0) failBench("sortByKey failed");
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  return median(times);
}

void benchSort(int runs) {
  std::printf(
      "sortByKey of 12,999 entries (median of %d): equal keys %.2f ms, distinct keys "
      "%.2f ms\n",
      runs, sortMilliseconds(true, runs), sortMilliseconds(false, runs));
  std::printf(
      "the same partitions step by step (median of 3): equal keys %.1f ms, distinct keys "
      "%.2f ms\n",
      sortMilliseconds(true, 3, true), sortMilliseconds(false, 3, true));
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
  int pathDirectories = 300;
  int pathFiles = 20000;
  std::string only;
  std::string keep;
  std::string talvoren = TALVOREN_BINARY;
  for (int k = 1; k < argc; ++k) {
    const bool hasValue = k + 1 < argc;
    if (std::strcmp(argv[k], "--runs") == 0 && hasValue) {
      runs = std::max(1, std::atoi(argv[++k]));
    } else if (std::strcmp(argv[k], "--talvoren") == 0 && hasValue) {
      talvoren = fs::absolute(argv[++k]).string();
    } else if (std::strcmp(argv[k], "--only") == 0 && hasValue) {
      only = argv[++k];
    } else if (std::strcmp(argv[k], "--path-directories") == 0 && hasValue) {
      pathDirectories = std::max(1, std::atoi(argv[++k]));
    } else if (std::strcmp(argv[k], "--path-files") == 0 && hasValue) {
      pathFiles = std::max(1, std::atoi(argv[++k]));
    } else if (std::strcmp(argv[k], "--keep") == 0 && hasValue) {
      keep = argv[++k];
    } else {
      std::fprintf(stderr,
                   "usage: talvoren_bench [--runs N] [--talvoren PATH] [--only "
                   "jobs|failing|view|path|sort]\n"
                   "                      [--path-directories N] [--path-files N] [--keep DIR]\n");
      return 2;
    }
  }
  std::printf("talvoren: %s\n\n", talvoren.c_str());
  std::fflush(stdout);
  if (!keep.empty()) {
    fs::create_directories(keep);
    benchJobs(fs::absolute(keep), talvoren, runs, true);
    return 0;
  }
  std::optional<talvoren::testing::TempDir> root;
  try {
    root.emplace(benchBase(), "talvoren-bench-");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "talvoren_bench: %s\n", error.what());
    return 1;
  }
  const auto wanted = [&](const char* part) { return only.empty() || only == part; };
  if (wanted("jobs")) benchJobs(root->path(), talvoren, runs, false);
  if (wanted("failing")) benchFailing(root->path(), talvoren, runs);
  if (wanted("view")) benchView(root->path(), talvoren, runs);
  if (wanted("path")) benchPath(root->path(), talvoren, runs, pathDirectories, pathFiles);
  if (wanted("sort")) benchSort(runs);
  return 0;
}

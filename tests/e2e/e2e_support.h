// Runs the real talvoren executable as a sysop's batch job would: in a
// temporary directory that is drive C:, its working directory inside it,
// standard output and standard error piped, standard input a pipe holding
// the bytes given (one byte ends every countdown of the error reports).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bbs_writer/database_writer.h"
#include "bbs_writer/filearea_writer.h"
#include "bbs_writer/makewild_writer.h"
#include "fixture/fake_host.h"

namespace talvoren::e2e {

inline const char* talvorenBinary() { return TALVOREN_BINARY; }

struct ProgramResult {
  int status = -1;        // exit status; 128 + n after signal n
  std::string out;        // standard output
  std::string err;        // standard error
  bool timedOut = false;  // killed after the time limit

  // Rows 1..n of the final-screen dump (standard output split at "\n").
  std::vector<std::string> rows() const {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string row(int n) const {
    const std::vector<std::string> all = rows();
    return n >= 1 && static_cast<std::size_t>(n) <= all.size() ? all[n - 1] : std::string();
  }
};

struct ProgramRun {
  std::string binary = talvorenBinary();
  std::vector<std::string> arguments;
  std::filesystem::path workingDirectory;
  std::map<std::string, std::string> environment;  // the whole environment
  std::string input = "\r";                        // standard input's bytes
  int timeLimitSeconds = 60;
  // A signal sent to the program this many milliseconds after its start.
  std::optional<std::pair<int, int>> signalAfterMilliseconds;
  // The largest file the program may write (RLIMIT_FSIZE): a disk that
  // fills up.
  std::optional<rlim_t> fileSizeLimit;
  // Standard input stays open after its bytes, so that no end of input cuts
  // a countdown short.
  bool keepInputOpen = false;
  // Run in the child just before the program starts; a non-zero result ends
  // the child with that status instead.
  std::function<int()> beforeStart;
  // The largest address space the program may take (RLIMIT_AS).
  std::optional<rlim_t> addressSpaceLimit;
};

// Runs the program to its end (or kills it at the time limit).
inline ProgramResult runProgram(const ProgramRun& spec) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> argStrings{spec.binary};
  argStrings.insert(argStrings.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<char*> argv;
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : spec.environment) envStrings.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(spec.workingDirectory.c_str()) != 0) _exit(121);
    if (spec.fileSizeLimit) {
      const rlimit limit{*spec.fileSizeLimit, *spec.fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
    }
    if (spec.addressSpaceLimit) {
      const rlimit limit{*spec.addressSpaceLimit, *spec.addressSpaceLimit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(123);
    }
    if (spec.beforeStart) {
      if (const int status = spec.beforeStart(); status != 0) _exit(status);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // The input is small; it fits the pipe at once. Closing the pipe makes the
  // end of input visible to the program. A program that has already ended
  // (it may not read its input at all) closes the pipe first: that is no
  // failure of the test, so SIGPIPE is ignored and EPIPE accepted.
  signal(SIGPIPE, SIG_IGN);
  if (!spec.input.empty() &&
      write(in[1], spec.input.data(), spec.input.size()) !=
          static_cast<ssize_t>(spec.input.size()) &&
      errno != EPIPE) {
    throw std::runtime_error("write to the program's input");
  }
  if (!spec.keepInputOpen) close(in[1]);

  ProgramResult result;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(spec.timeLimitSeconds);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  const auto started = std::chrono::steady_clock::now();
  bool signalled = false;
  while (open > 0) {
    const auto now = std::chrono::steady_clock::now();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    if (spec.signalAfterMilliseconds && !signalled) {
      const auto due = started + std::chrono::milliseconds(spec.signalAfterMilliseconds->second);
      if (now >= due) {
        kill(pid, spec.signalAfterMilliseconds->first);
        signalled = true;
      } else {
        left = std::min<long long>(
            left, std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1);
      }
    }
    if (left <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (spec.keepInputOpen) close(in[1]);
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.status = 128 + WTERMSIG(wstatus);
  return result;
}

// A row of the 79-column frame as the dump shows it: the frame's vertical
// lines at columns 1 and 79 and `text` from column `column` (centred as
// ShowCentred centres it when no column is given).
inline std::string framedRow(const std::string& text, std::optional<int> column = std::nullopt) {
  const int at = column.value_or(40 - static_cast<int>(text.size()) / 2);
  std::string row = "\u2551";
  row += std::string(static_cast<std::size_t>(at - 2), ' ');
  row += text;
  row += std::string(static_cast<std::size_t>(78 - (at - 1) - static_cast<int>(text.size())), ' ');
  row += "\u2551";
  return row;
}

inline std::string repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// The frame's lines.
inline std::string frameTop() { return "\u2554" + repeat("\u2550", 77) + "\u2557"; }
inline std::string frameBottom() { return "\u255a" + repeat("\u2550", 77) + "\u255d"; }
inline std::string separatorRow() { return "\u2560" + repeat("\u2550", 77) + "\u2563"; }
inline std::string emptyRow() { return "\u2551" + std::string(77, ' ') + "\u2551"; }

namespace writer = talvoren::bbs_writer;

// A free file in `area`.
inline writer::DatabaseRecord freeFile(int area, const std::string& name, std::int32_t size,
                                       std::uint16_t dayNumber, std::uint16_t downloads,
                                       const std::string& description) {
  return writer::fileRecord(area, name, size, dayNumber, downloads, description);
}

// A BBS on drive C: with its home directory C:\WILDCAT (MAKEWILD.DAT,
// ALLFILES.DAT, FILEAREA.DAT, TALVOREN.CFG there) and C:\LISTINGS for the
// listings. Tests change the parts they need, then write().
struct TestBbs {
  talvoren::testing::TempDir drive;
  writer::MakewildFile makewild;
  writer::DatabaseFile database;
  writer::FileAreaFile fileAreas;
  std::string configuration =
      "OUTFILE=C:\\LISTINGS\\FREE.TXT\r\n"
      "OUTFILE=C:\\LISTINGS\\FREE.BBS /CLS /ENTER /PAUSE\r\n";
  // Files of the home directory not to write, such as "FILEAREA.DAT".
  std::set<std::string> omit;

  TestBbs() {
    makewild.bbsName = "Test BBS";
    makewild.fileDbPath = "C:\\WILDCAT\\";
    makewild.maxFileAreas = 10;
    makewild.maxConferences = 2;
    // 1 March 1994 is day 34392.
    database.records = {freeFile(2, "B.ZIP", 123456, 34392, 12, "Second file"),
                        freeFile(1, "A.ZIP", 1500, 34392, 7, "First")};
    fileAreas.areaCount = 10;
    fileAreas.names = {{1, "Archivers"}, {2, "Games"}};
  }

  std::filesystem::path root() const { return drive.path(); }
  std::filesystem::path home() const { return drive.path() / "WILDCAT"; }

  void write() const {
    auto put = [this](const std::string& name, const std::string& bytes) {
      if (!omit.count(name)) drive.write("WILDCAT/" + name, bytes);
    };
    put("MAKEWILD.DAT", writer::makewildBytes(makewild));
    put("ALLFILES.DAT", writer::databaseBytes(database));
    put("FILEAREA.DAT", writer::fileAreaBytes(fileAreas));
    put("TALVOREN.CFG", configuration);
    std::filesystem::create_directories(drive.path() / "LISTINGS");
  }

  // talvoren run from C:\WILDCAT with drive C: mapped and nothing else set.
  ProgramRun programRun(std::vector<std::string> arguments = {}) const {
    ProgramRun run;
    run.arguments = std::move(arguments);
    run.workingDirectory = home();
    run.environment = {{"TALVOREN_DRIVE_C", drive.path().string()}};
    return run;
  }

  ProgramResult run(std::vector<std::string> arguments = {}) const {
    return runProgram(programRun(std::move(arguments)));
  }

  // The configuration of `count` listings C:\LISTINGS\FREE0.TXT, FREE1.TXT, ...
  void numberedListings(int count) {
    configuration.clear();
    for (const std::string& name : numberedListingNames(count)) {
      configuration += "OUTFILE=C:\\LISTINGS\\" + name + "\r\n";
    }
  }
  // Their names, as listingNames() gives them.
  static std::vector<std::string> numberedListingNames(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("FREE" + std::to_string(i) + ".TXT");
    std::sort(names.begin(), names.end());
    return names;
  }
  // Each of them as a listing of yesterday's: "old listing".
  void putOldListings(int count) const {
    for (const std::string& name : numberedListingNames(count)) {
      drive.write("LISTINGS/" + name, "old listing\r\n");
    }
  }
  // The database made of `count` free files F00001.ZIP, F00002.ZIP, ...:
  // record i as `make` gives it from i and its name, or by default in area 1,
  // of i bytes, with a description of 60 characters.
  using NumberedFile = std::function<writer::DatabaseRecord(int, const std::string&)>;
  void numberedFiles(int count, const NumberedFile& make = {}) {
    database.records.clear();
    for (int i = 1; i <= count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%05d.ZIP", i);
      database.records.push_back(make ? make(i, name)
                                      : freeFile(1, name, i, 34392, 1, std::string(60, 'd')));
    }
  }

  std::string listing(const std::string& name) const { return drive.read("LISTINGS/" + name); }
  bool hasListing(const std::string& name) const { return drive.exists("LISTINGS/" + name); }
  // The names in C:\LISTINGS, sorted.
  std::vector<std::string> listingNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(drive.path() / "LISTINGS")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A board whose runs take long enough that a signal sent at any moment of
// one falls somewhere in its work: ten listings of 12,000 free files each,
// written; every listing stands as yesterday's, and the first whole run is
// timed.
struct LargeBoard : TestBbs {
  static constexpr int kListings = 10;
  LargeBoard() {
    numberedListings(kListings);
    numberedFiles(12000);
    write();
  }
  void putBackOldListings() const { putOldListings(kListings); }
  // Puts the old listings back and times one whole run, which must complete.
  long long millisecondsOfAWholeRun() const {
    putBackOldListings();
    const auto start = std::chrono::steady_clock::now();
    const ProgramResult result = run();
    if (result.status != 0) throw std::runtime_error("the whole run failed: " + result.out);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  }
};

// Every entry below `root` by its relative name: its kind and, for a file
// its bytes, for a link where it points.
inline std::map<std::string, std::string> treeOf(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::file_status status = it->symlink_status();
    std::string entry;
    switch (status.type()) {
      case fs::file_type::regular: {
        std::ifstream in(it->path(), std::ios::binary);
        entry = "file " + std::string((std::istreambuf_iterator<char>(in)), {});
        break;
      }
      case fs::file_type::directory:
        entry = "directory";
        break;
      case fs::file_type::symlink:
        entry = "link " + fs::read_symlink(it->path()).string();
        break;
      case fs::file_type::fifo:
        entry = "fifo";
        break;
      case fs::file_type::character:
        entry = "device";
        break;
      case fs::file_type::socket:
        entry = "socket";
        break;
      default:
        entry = "other";
        break;
    }
    entry += " mode " + std::to_string(static_cast<unsigned>(status.permissions()));
    tree[fs::relative(it->path(), root).string()] = entry;
  }
  return tree;
}

// The lines of a text (standard error, say), without their line ends.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> all;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) all.push_back(line);
  return all;
}

// Lines joined with carriage return and line feed, each line ended.
inline std::string crlfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace talvoren::e2e

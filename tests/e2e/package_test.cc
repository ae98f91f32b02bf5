// The Debian package as a sysop installs it: made with cpack from this
// build, unpacked with dpkg-deb, its program stripped and working, its manual
// page and the service and timer among the examples, the units accepted by
// systemd-analyze and the package by lintian. Only a missing tool skips.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace talvoren::e2e {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened comes back as an empty string, not as an error, so the test notices
// an absent file by a size or a phrase it then misses.
std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The fixed directories are tried in this order, whatever PATH the test itself runs with. An empty
// result means the tool is missing, which the test turns into a skip.
std::string toolPath(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/sbin", "/bin", "/usr/local/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

ProgramResult runTool(const std::string& binary, std::vector<std::string> arguments,
                      const fs::path& where, std::map<std::string, std::string> environment = {}) {
  ProgramRun run;
  run.binary = binary;
  run.arguments = std::move(arguments);
  run.workingDirectory = where;
  run.environment = std::move(environment);
  // emplace leaves an existing key alone, so a PATH passed by the caller wins over this default.
  run.environment.emplace("PATH", "/usr/bin:/bin:/usr/sbin:/sbin");
  run.input.clear();
  return runProgram(run);
}

// The names of an ELF64 file's sections; empty when it is not one.
std::set<std::string> elfSections(const std::string& bytes) {
  // Reads a little-endian field by walking from its last byte to its first: the bytes 34 12 give
  // 0x12, then 0x1234. A field cut off by the end of a truncated file reads as 0.
  auto read = [&bytes](std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    if (at + size > bytes.size()) return value;
    for (std::size_t i = size; i-- > 0;)
      value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  std::set<std::string> names;
  // The literal is in two pieces because the E would otherwise be taken as another hex digit of
  // \x7f. Byte 4 is the ELF class, where 2 means 64-bit; the offsets below hold for that class
  // only.
  if (bytes.compare(0, 4,
                    "\x7f"
                    "ELF") != 0 ||
      bytes[4] != 2)
    return names;
  const std::uint64_t table = read(0x28, 8);
  const std::uint64_t entrySize = read(0x3A, 2);
  const std::uint64_t count = read(0x3C, 2);
  const std::uint64_t namesIndex = read(0x3E, 2);
  // Section names live in a section of their own, whose header is entry namesIndex of the table;
  // 0x18 is where a header keeps its section's file offset. With entries of 64 bytes and index 30,
  // the field is at table + 1944.
  const std::uint64_t namesOffset = read(table + namesIndex * entrySize + 0x18, 8);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t name = read(table + i * entrySize, 4);
    if (namesOffset + name >= bytes.size()) continue;
    // A header's first field is an offset into the name table, and the name runs to the next zero
    // byte. The terminator of c_str() ends a name that reaches the end of the file.
    names.insert(std::string(bytes.c_str() + namesOffset + name));
  }
  return names;
}

TEST(Package, DebianPackageFromThisBuild) {
  const std::string dpkgDeb = toolPath("dpkg-deb");
  if (!fs::exists(TALVOREN_CPACK) || dpkgDeb.empty()) GTEST_SKIP() << "cpack or dpkg-deb missing";
  talvoren::testing::TempDir work;
  const fs::path build(TALVOREN_BUILD_DIR);

  // The package is built into the temporary directory, so the search below finds this run's .deb
  // and not an earlier one in the build tree.
  const ProgramResult made = runTool(
      TALVOREN_CPACK,
      {"-G", "DEB", "--config", (build / "CPackConfig.cmake").string(), "-B", work.path().string()},
      work.path());
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  fs::path deb;
  for (const auto& entry : fs::directory_iterator(work.path())) {
    if (entry.path().extension() == ".deb") deb = entry.path();
  }
  ASSERT_FALSE(deb.empty()) << made.out;
  EXPECT_TRUE(std::regex_match(deb.filename().string(),
                               std::regex("talvoren_" TALVOREN_VERSION "_[a-z0-9]+\\.deb")))
      << deb.filename();

  const fs::path root = work.path() / "root";
  // -x only extracts the files: nothing is installed and no maintainer script runs.
  const ProgramResult unpacked = runTool(dpkgDeb, {"-x", deb.string(), root.string()}, work.path());
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;

  const fs::path program = root / "usr/bin/talvoren";
  ASSERT_TRUE(fs::exists(program));
  const ProgramResult version = runTool(program.string(), {"--version"}, work.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "talvoren " TALVOREN_VERSION " for Wildcat! 4.x\n");
  const std::set<std::string> sections = elfSections(fileText(program));
  // This must come before the two absence checks: elfSections gives an empty set for a file it
  // cannot read, and both would then pass without proving anything.
  ASSERT_TRUE(sections.count(".text")) << "not an ELF program";
  EXPECT_FALSE(sections.count(".symtab")) << "the program keeps its symbols";
  EXPECT_FALSE(sections.count(".debug_info")) << "the program keeps its debug information";

  const std::string page = fileText(root / "usr/share/man/man1/talvoren.1.gz");
  ASSERT_GE(page.size(), 2u) << "no manual page";
  EXPECT_EQ(page.substr(0, 2), "\x1f\x8b") << "the manual page is gzipped";

  const fs::path doc = root / "usr/share/doc/talvoren";
  EXPECT_TRUE(fs::exists(doc / "README.md"));
  EXPECT_TRUE(fs::exists(doc / "copyright"));
  const std::string service = fileText(doc / "examples/talvoren.service");
  const std::string timer = fileText(doc / "examples/talvoren.timer");
  // The line end put before each phrase ties it to the start of a line, so a commented-out setting
  // does not count. Phrases ending in = accept any value.
  for (const char* line :
       {"Type=oneshot", "ExecStart=/usr/bin/talvoren", "StandardInput=null", "NoNewPrivileges=yes",
        "Environment=TALVOREN_DRIVE_C=", "WorkingDirectory="}) {
    EXPECT_NE(service.find(std::string("\n") + line), std::string::npos) << line;
  }
  for (const char* line : {"OnCalendar=", "WantedBy=timers.target"}) {
    EXPECT_NE(timer.find(std::string("\n") + line), std::string::npos) << line;
  }

  // Missing tools are collected instead of skipping at once, so that the lack of one does not keep
  // the other from running.
  std::vector<std::string> missing;
  const std::string analyze = toolPath("systemd-analyze");
  if (analyze.empty()) {
    missing.push_back("systemd-analyze");
  } else {
    // The units as installed, the program where the package was unpacked:
    // verify checks that the program exists and that its manual page opens.
    const fs::path units = work.path() / "units";
    fs::create_directories(units);
    std::string adapted = service;
    const std::string exec = "ExecStart=/usr/bin/talvoren";
    adapted.replace(adapted.find(exec), exec.size(), "ExecStart=" + program.string());
    // Each temporary stream closes at the end of its statement, so both units are fully on disk
    // before systemd-analyze reads them.
    std::ofstream(units / "talvoren.service") << adapted;
    std::ofstream(units / "talvoren.timer") << timer;
    const ProgramResult verified =
        runTool(analyze, {"verify", "./talvoren.service", "./talvoren.timer"}, units,
                {{"MANPATH", (root / "usr/share/man").string()}});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    // A warning need not change the exit status, so standard error has to be empty as well.
    EXPECT_EQ(verified.err, "");
  }

  const std::string lintian = toolPath("lintian");
  if (lintian.empty()) {
    missing.push_back("lintian");
  } else {
    const ProgramResult linted = runTool(lintian, {deb.string()}, work.path());
    EXPECT_EQ(linted.status, 0) << linted.out << linted.err;
    // Lintian starts an error line with "E: "; lines of other severities, such as "W: ", are let
    // through.
    EXPECT_FALSE(std::regex_search(linted.out, std::regex("(^|\n)E: "))) << linted.out;
  }
  // The skip comes last, after every check that could run; a failure recorded earlier still makes
  // the test fail.
  if (!missing.empty())
    GTEST_SKIP() << "not checked, missing: " << ::testing::PrintToString(missing);
}

}  // namespace
}  // namespace talvoren::e2e

// The whole job on arbitrary BBS files: MAKEWILD.DAT, the file database,
// FILEAREA.DAT, the configuration file and the RIP template are written to
// C:\WILDCAT on the fuzz drive, and talvoren runs there as a sysop would run
// it. Every run must end with exit status 0 or 1; after status 0 every
// configured listing exists, and no run leaves a half-written file behind.
//
// Input: a series of files, each a tag byte, a 16-bit little-endian length
// and that many bytes (the last one cut at the end of the input). Tags: 'M'
// MAKEWILD.DAT, 'A' ALLFILES.DAT, 'F' FILEAREA.DAT, 'C' TALVOREN.CFG,
// 'R' TALVOREN.RIP; a file not given does not exist, a later one of the same
// tag replaces an earlier one.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "control/configuration.h"
#include "control/main_sequence.h"
#include "fuzz_host.h"

using talvoren::fuzzing::require;

namespace {

const std::map<char, std::string>& fileNames() {
  static const std::map<char, std::string> names = {{'M', "MAKEWILD.DAT"},
                                                    {'A', "ALLFILES.DAT"},
                                                    {'F', "FILEAREA.DAT"},
                                                    {'C', "TALVOREN.CFG"},
                                                    {'R', "TALVOREN.RIP"}};
  return names;
}

std::map<std::string, std::string> splitFiles(const std::uint8_t* data, std::size_t size) {
  std::map<std::string, std::string> files;
  std::size_t at = 0;
  while (at + 3 <= size) {
    const char tag = static_cast<char>(data[at]);
    std::size_t length = data[at + 1] | (data[at + 2] << 8);
    at += 3;
    if (length > size - at) length = size - at;
    const auto name = fileNames().find(tag);
    if (name != fileNames().end()) {
      files[name->second] = std::string(reinterpret_cast<const char*>(data + at), length);
    }
    at += length;
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const talvoren::fuzzing::FuzzDrive& drive = talvoren::fuzzing::FuzzDrive::instance();
  drive.clear();
  const std::map<std::string, std::string> files = splitFiles(data, size);
  for (const auto& [name, bytes] : files) drive.write("WILDCAT/" + name, bytes);
  std::filesystem::create_directories(drive.root() / "OUT");

  talvoren::fuzzing::FuzzHost host("WILDCAT");
  const int status = talvoren::runTalvoren(host.host, "");
  require(status == 0 || status == 1, "a run ends with exit status 0 or 1");

  // The files that may exist now: the inputs and the listings.
  std::set<std::filesystem::path> allowed;
  for (const auto& [name, bytes] : files) allowed.insert(drive.root() / "WILDCAT" / name);
  auto run = host.makeRun();
  talvoren::RunSettings settings;
  const auto cfg = files.find("TALVOREN.CFG");
  if (cfg != files.end()) talvoren::parseConfiguration(cfg->second, settings);
  for (const std::string& spec : settings.outputFiles) {
    const std::string name = spec.substr(0, spec.find(' '));
    const talvoren::DriveMap::Resolution listing = run->drives.resolve(name);
    if (status == 0) require(listing.ok(), "after exit status 0 every listing exists");
    if (listing.ok()) allowed.insert(std::filesystem::path(listing.hostPath).lexically_normal());
  }
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(drive.root(), error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory()) continue;
    const bool known = allowed.count(it->path().lexically_normal()) != 0;
    if (!known) std::fprintf(stderr, "unexpected file: %s\n", it->path().c_str());
    require(known, "no run leaves a file other than its listings");
  }
  return 0;
}

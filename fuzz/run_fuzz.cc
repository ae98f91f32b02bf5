// The whole job on arbitrary BBS files: MAKEWILD.DAT, the file database,
// FILEAREA.DAT, the configuration file and the RIP template are written to
// C:\WILDCAT on the fuzz drive, and talvoren runs there as a sysop would run
// it, over old listings that stand where the configuration puts its listings.
// Every run must end with exit status 0 or 1; after status 0 every
// configured listing exists and the BBS's files are as they were; after
// status 1 every file of the drive is as it was, old listings included; no
// run leaves a half-written file behind.
//
// Input: a series of parts, each a tag byte, a 16-bit little-endian length
// and that many bytes (the last one cut at the end of the input). Tags: 'M'
// MAKEWILD.DAT, 'A' ALLFILES.DAT, 'F' FILEAREA.DAT, 'C' TALVOREN.CFG,
// 'R' TALVOREN.RIP, 'G' SYSOP.DAT (for GROUP=SYSOP); 'L' the command line and
// 'P' the value of PATH; 'K' the kinds of the files, one byte each in the
// order M A F C R G: 0 the file itself, 1 a FIFO, 2 a link to a device, 3 a
// directory, 4 another user's link to a file that only its owner may read
// (root's secret; a link of the fuzzer's own user when it is not root). A
// part not given does not exist, a later one of the same tag replaces an
// earlier one. Whatever stands in an input's place, no run may hang, and
// the secret behind another user's link is never in a listing.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "control/configuration.h"
#include "control/configuration_test_support.h"
#include "control/main_sequence.h"
#include "fuzz_host.h"
#include "platform/dos_names.h"

using talvoren::fuzzing::require;

namespace {

const std::map<char, std::string>& fileNames() {
  static const std::map<char, std::string> names = {
      {'M', "MAKEWILD.DAT"}, {'A', "ALLFILES.DAT"}, {'F', "FILEAREA.DAT"},
      {'C', "TALVOREN.CFG"}, {'R', "TALVOREN.RIP"}, {'G', "SYSOP.DAT"},
      {'L', "command line"}, {'P', "PATH"},         {'K', "kinds"}};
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

bool isFile(const std::string& name) {
  return name != "command line" && name != "PATH" && name != "kinds";
}

const std::string kSecret = "root's secret, never in a listing";

// The secret outside the drive, readable by its owner only.
const std::filesystem::path& secretFile() {
  static const talvoren::testing::TempDir outside;
  static const std::filesystem::path path = [] {
    outside.write("SECRET", kSecret);
    std::filesystem::permissions(outside.path() / "SECRET", std::filesystem::perms(0600));
    return outside.path() / "SECRET";
  }();
  return path;
}

// Puts something else in the place of the inputs given, as the 'K' part says;
// whether the secret now stands behind another user's link.
bool replaceInputs(const talvoren::testing::TempDir& drive,
                   const std::map<std::string, std::string>& files) {
  const auto kinds = files.find("kinds");
  if (kinds == files.end()) return false;
  static const char* const kOrder[] = {"MAKEWILD.DAT", "ALLFILES.DAT", "FILEAREA.DAT",
                                       "TALVOREN.CFG", "TALVOREN.RIP", "SYSOP.DAT"};
  bool planted = false;
  for (std::size_t i = 0; i < kinds->second.size() && i < std::size(kOrder); ++i) {
    if (files.count(kOrder[i]) == 0) continue;
    const std::filesystem::path at = drive.path() / "WILDCAT" / kOrder[i];
    const int kind = static_cast<unsigned char>(kinds->second[i]) % 5;
    if (kind == 0) continue;
    std::error_code error;
    std::filesystem::remove(at, error);
    if (kind == 1) ::mkfifo(at.c_str(), 0666);
    if (kind == 2) std::filesystem::create_symlink("/dev/zero", at, error);
    if (kind == 3) std::filesystem::create_directory(at, error);
    if (kind == 4) {
      std::filesystem::create_symlink(secretFile(), at, error);
      if (::geteuid() == 0 && ::lchown(at.c_str(), 65534, 65534) == 0) planted = true;
    }
  }
  return planted;
}

// Every regular file below `root` with its bytes, every other entry with its
// kind.
std::map<std::filesystem::path, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::filesystem::path, std::string> files;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const auto type = it->symlink_status(error).type();
    std::string entry = type == std::filesystem::file_type::directory ? "directory" : "other";
    if (type == std::filesystem::file_type::regular) {
      std::ifstream in(it->path(), std::ios::binary);
      entry = "file " + std::string((std::istreambuf_iterator<char>(in)), {});
    }
    files[it->path().lexically_normal()] = entry;
  }
  return files;
}

// The name of an output entry's listing as DOS reads it, trailing dots and
// blanks dropped ("FREE." is the file FREE), as talvoren writes it.
std::string listingName(const std::string& spec) {
  return talvoren::dos::withoutTrailingDotsAndBlanks(spec.substr(0, spec.find(' ')));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const talvoren::testing::TempDir& drive = talvoren::fuzzing::fuzzDrive();
  drive.clear();
  const std::map<std::string, std::string> files = splitFiles(data, size);
  for (const auto& [name, bytes] : files) {
    if (isFile(name)) drive.write("WILDCAT/" + name, bytes);
  }
  std::filesystem::create_directories(drive.path() / "OUT");
  // (Inputs that hold the secret's words themselves may list them.)
  bool secretGiven = false;
  for (const auto& [name, bytes] : files) secretGiven |= bytes.find(kSecret) != std::string::npos;
  const bool secretPlanted = replaceInputs(drive, files) && !secretGiven;

  talvoren::fuzzing::FuzzHost host("WILDCAT");
  const auto path = files.find("PATH");
  if (path != files.end()) host.environment.variables["PATH"] = path->second;
  const auto commandLine = files.find("command line");

  // An old listing wherever the configuration puts a listing that is not
  // there yet.
  auto run = host.makeRun();
  talvoren::RunSettings settings;
  const auto cfg = files.find("TALVOREN.CFG");
  if (cfg != files.end()) talvoren::testing::parseConfiguration(cfg->second, settings);
  std::set<std::filesystem::path> allowed;
  for (const std::string& spec : settings.outputFiles) {
    const std::string name = listingName(spec);
    const talvoren::DriveMap::Resolution listing = run->drives.resolveForCreate(name);
    if (!listing.ok()) continue;
    const std::filesystem::path at = std::filesystem::path(listing.hostPath).lexically_normal();
    std::error_code error;
    if (std::filesystem::exists(at, error) || !std::filesystem::is_directory(at.parent_path())) {
      continue;
    }
    std::ofstream(at, std::ios::binary) << "old listing of " << name << "\r\n";
    allowed.insert(at);
  }
  const auto before = snapshot(drive.path());

  const int status = talvoren::runTalvoren(
      host.host, commandLine == files.end() ? std::string() : commandLine->second);
  require(status == 0 || status == 1, "a run ends with exit status 0 or 1");
  const auto after = snapshot(drive.path());
  if (status == 1) require(after == before, "a failed run leaves every file as it was");
  for (const auto& [name, bytes] : files) {
    if (!isFile(name)) continue;
    const auto was = before.find((drive.path() / "WILDCAT" / name).lexically_normal());
    const auto is = after.find((drive.path() / "WILDCAT" / name).lexically_normal());
    require(was != before.end() && is != after.end() && was->second == is->second,
            "no run changes a file of the BBS");
  }

  // The files that may exist now: the inputs and the listings.
  for (const auto& [name, bytes] : files) {
    if (isFile(name)) allowed.insert(drive.path() / "WILDCAT" / name);
  }
  for (const std::string& spec : settings.outputFiles) {
    const std::string name = listingName(spec);
    const talvoren::DriveMap::Resolution listing = run->drives.resolve(name);
    if (status == 0) require(listing.ok(), "after exit status 0 every listing exists");
    if (listing.ok()) allowed.insert(std::filesystem::path(listing.hostPath).lexically_normal());
  }
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(drive.path(), error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory()) continue;
    const bool known = allowed.count(it->path().lexically_normal()) != 0;
    if (!known) std::fprintf(stderr, "unexpected file: %s\n", it->path().c_str());
    require(known, "no run leaves a file other than its listings");
    if (secretPlanted && it->symlink_status(error).type() == std::filesystem::file_type::regular) {
      std::ifstream in(it->path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), {});
      require(bytes.find(kSecret) == std::string::npos, "another user's link publishes nothing");
    }
  }
  return 0;
}

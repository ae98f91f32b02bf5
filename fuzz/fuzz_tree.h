// A small tree on the fuzz drive, chosen by the input's first bytes: names
// that differ only in case, FIFOs, a device-like special file is not made
// (that needs root and mknod), links that loop and links that climb.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_host.h"

namespace talvoren::fuzzing {

enum class Item { kDirectory, kFile, kFifo, kLink };

struct TreeItem {
  Item kind;
  const char* path;
  const char* target;  // links only
};

// Directories come before what they hold, so any subset can be made in order
// (an item whose directory was not chosen is skipped).
inline constexpr TreeItem kTreeItems[] = {
    {Item::kDirectory, "bbs", nullptr},
    {Item::kDirectory, "BBS", nullptr},
    {Item::kDirectory, "Bbs", nullptr},
    {Item::kDirectory, "bbs/wildcat", nullptr},
    {Item::kDirectory, "BBS/WILDCAT", nullptr},
    {Item::kDirectory, "bbs/WILDCAT", nullptr},
    {Item::kFile, "bbs/wildcat/TALVOREN.CFG", nullptr},
    {Item::kFile, "BBS/WILDCAT/talvoren.cfg", nullptr},
    {Item::kFile, "bbs/WILDCAT/Talvoren.Cfg", nullptr},
    {Item::kFifo, "bbs/wildcat/MAKEWILD.DAT", nullptr},
    {Item::kFile, "BBS/WILDCAT/MAKEWILD.DAT", nullptr},
    {Item::kFifo, "BBS/talvoren.cfg", nullptr},
    {Item::kLink, "bbs/loop", "loop"},
    {Item::kLink, "bbs/LOOP", "bbs/LOOP"},
    {Item::kLink, "BBS/up", ".."},
    {Item::kLink, "Bbs/wildcat", "../bbs/wildcat"},
    {Item::kLink, "bbs/wildcat/back", "../../BBS"},
    {Item::kLink, "BBS/WILDCAT/ALLFILES.DAT", "ALLFILES.DAT"},
    {Item::kDirectory, "PATH1", nullptr},
    {Item::kDirectory, "path1", nullptr},
    {Item::kFile, "path1/TALVOREN.CFG", nullptr},
    {Item::kFifo, "PATH1/TALVOREN.CFG", nullptr},
    {Item::kLink, "PATH1/Loop", "Loop"},
    // A device behind a link, where the area names or the database should be.
    {Item::kLink, "bbs/wildcat/FILEAREA.DAT", "/dev/zero"},
    {Item::kLink, "BBS/WILDCAT/allfiles.dat", "/dev/null"},
};
inline constexpr std::size_t kTreeItemCount = sizeof kTreeItems / sizeof kTreeItems[0];
inline constexpr std::size_t kTreeBytes = (kTreeItemCount + 7) / 8;

// Makes the items whose bit is set in the first kTreeBytes of `input` and
// returns the rest of the input.
inline std::string_view makeTree(std::string_view input) {
  const testing::TempDir& drive = fuzzDrive();
  drive.clear();
  for (std::size_t i = 0; i < kTreeItemCount; ++i) {
    const std::size_t byte = i / 8;
    if (byte >= input.size() || ((static_cast<unsigned char>(input[byte]) >> (i % 8)) & 1) == 0) {
      continue;
    }
    const TreeItem& item = kTreeItems[i];
    const std::filesystem::path path = drive.path() / item.path;
    std::error_code error;
    if (!std::filesystem::is_directory(path.parent_path(), error)) continue;
    switch (item.kind) {
      case Item::kDirectory:
        std::filesystem::create_directory(path, error);
        break;
      case Item::kFile:
        drive.write(item.path, item.path);
        break;
      case Item::kFifo:
        (void)::mkfifo(path.c_str(), 0600);
        break;
      case Item::kLink:
        (void)::symlink(item.target, path.c_str());
        break;
    }
  }
  input.remove_prefix(std::min(input.size(), kTreeBytes));
  return input;
}

// The fuzz drive's root as a prefix of host paths.
inline std::string driveRoot() { return fuzzDrive().path().string(); }

}  // namespace talvoren::fuzzing

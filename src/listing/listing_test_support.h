// Test support for the listing tests: a run on a temporary drive C: with an
// entry store filled from listing entries, and helpers that spell out the
// expected listing bytes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixture/fake_host.h"
#include "listing/entry_store.h"
#include "listing/free_file_entry.h"
#include "listing/line_buffer.h"
#include "listing/output_files.h"
#include "services/run.h"

namespace talvoren::testing {

// One listing entry as the scan stores it.
inline std::string listingEntry(int area, const std::string& name, const std::string& size,
                                const std::string& date, const std::string& downloads,
                                const std::string& description) {
  const std::string areaText = std::to_string(area);
  return FreeFileEntry::build({areaText, name, size, date, downloads, description});
}

inline std::string spaces(std::size_t n) { return std::string(n, ' '); }
// n bytes 205, the double horizontal line of code page 437.
inline std::string doubles(std::size_t n) { return std::string(n, '\xCD'); }

// The lines, each followed by carriage return and line feed.
inline std::string crlfLines(std::initializer_list<std::string> lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}
inline std::string crlfLines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// The bytes with every two-character display code ("@0E@", "@1F@") taken out.
inline std::string withoutCodes(const std::string& bytes) {
  std::string plain;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '@' && i + 3 < bytes.size() && bytes[i + 3] == '@' &&
        std::isxdigit(static_cast<unsigned char>(bytes[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(bytes[i + 2]))) {
      i += 3;
      continue;
    }
    plain += bytes[i];
  }
  return plain;
}

// A run with an output directory C:\OUT and an entry store with room for far
// more than any test stores.
class ListingRun {
 public:
  explicit ListingRun(int capacity = 200) {
    std::filesystem::create_directories(host.drive.path() / "OUT");
    std::int32_t budget = 1'000'000;
    const int code = store.create(StorePool::kConventional, capacity, budget);
    if (code != 0) ADD_FAILURE() << "store create: code " << code;
  }

  // Stores the entries under 1, 2, ... in the order given, as the scan does.
  void storeEntries(std::initializer_list<std::string> entries) {
    for (const std::string& entry : entries) put(entry);
  }
  void put(const std::string& entry) {
    const int element = run->state.entryCount + 1;
    const int code = store.put(element, entry);
    if (code != 0) ADD_FAILURE() << "store put " << element << ": code " << code;
    run->state.entryCount = static_cast<std::int16_t>(element);
    run->state.maxEntryLength = static_cast<std::int16_t>(
        std::max<std::size_t>(static_cast<std::size_t>(run->state.maxEntryLength), entry.size()));
  }

  void write() { writeOutputFiles(*run, store, lines, lookup); }

  // The bytes of a file below the drive's root, such as "OUT/FREE.BBS".
  std::string file(const std::string& relative) const { return host.drive.read(relative); }
  // The names in C:\OUT, sorted.
  std::vector<std::string> outputDirectory() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(host.drive.path() / "OUT")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  FakeHost host;
  std::unique_ptr<Run> run = host.makeRun();
  EntryStore store;
  LineBuffer lines;
  std::map<int, std::string> areaNames;
  AreaNameLookup lookup = [this](int area) {
    auto it = areaNames.find(area);
    return it == areaNames.end() ? std::string() : it->second;
  };
};

}  // namespace talvoren::testing

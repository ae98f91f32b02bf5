// The names of host directories as one run has seen them, so that a search
// repeated along a long PATH reads each directory once and not once per
// attempt. A directory that has changed since it was read is read again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace talvoren {

class DirectoryCache {
 public:
  // The names in `directory` other than `name` itself that equal it when
  // folding the letters a to z, in byte order. 0, or the host's errno value
  // when the directory cannot be read.
  int caseVariants(const std::string& directory, std::string_view name,
                   std::vector<std::string>& variants);

  // Reads the directories side by side for the names that fold to `name`,
  // so that the caseVariants calls that follow find them kept: a search
  // along a long PATH then waits for the slowest directory of a batch, not
  // for all of them in turn. A directory that cannot be read, or that
  // changed a moment ago, is left to caseVariants.
  void prefetch(const std::vector<std::string>& directories, std::string_view name);

 private:
  // What tells one state of a directory from another: any entry added,
  // removed or renamed moves its change times.
  struct Stamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct Directory {
    Stamp stamp;
    // By the name folded to upper case: every name that folds to it.
    std::unordered_map<std::string, std::vector<std::string>> byFoldedName;
  };

  // The directory's stamp; 0, or the host's errno value (ENOTDIR for no
  // directory).
  static int stampOf(const std::string& directory, Stamp& stamp);
  // The names that fold to `key`, when kept for this stamp of the directory.
  const std::vector<std::string>* known(const std::string& directory, const Stamp& stamp,
                                        const std::string& key) const;
  // Keeps what a reading found, unless the directory changed too lately for
  // its stamp to show a further change.
  void remember(const std::string& directory, const Stamp& stamp, const std::string& key,
                std::vector<std::string> found);

  std::unordered_map<std::string, Directory> directories_;
};

}  // namespace talvoren

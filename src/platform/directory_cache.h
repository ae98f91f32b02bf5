// The names of host directories as one run has seen them, so that a search
// repeated along a long PATH reads each directory once and not once per
// attempt. A directory that has changed since it was read is read again.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace talvoren {

class DirectoryCache {
 public:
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

  // The directory's stamp; 0, or the host's errno value (ENOTDIR for no
  // directory).
  static int stampOf(const std::string& directory, Stamp& stamp);
  // A directory modified less than a moment before it was looked at may
  // change again within the same tick of its clock, unseen by its stamp:
  // only a settled stamp vouches for what was seen.
  static bool settled(const Stamp& stamp);

  // The names in `directory` other than `name` itself that equal it when
  // folding the letters a to z, in byte order. 0, or the host's errno value
  // when the directory cannot be read.
  int caseVariants(const std::string& directory, std::string_view name,
                   std::vector<std::string>& variants);

  // Reads directories side by side, a few threads each taking the next one
  // still unread, ahead of a search that goes through them in order; those
  // the cache holds as they stand are not read again. The search waits only
  // for the directory it has come to; what was read is kept in the cache
  // then, on the searching thread.
  class ReadAhead {
   public:
    ReadAhead(DirectoryCache& cache, std::vector<std::string> directories, std::string_view name);
    // Stops the readers; a directory being read is finished and dropped.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    // Waits for the directory numbered `index` to be read and keeps it; one
    // that could not be read is left to caseVariants.
    void await(std::size_t index);

   private:
    enum class State { kNone, kQueued, kReading, kDone };
    struct Reading {
      State state = State::kNone;
      Stamp stamp;
      std::vector<std::string> found;
      bool read = false;  // and not failed
    };
    void readers();

    DirectoryCache& cache_;
    const std::vector<std::string> directories_;
    const std::string key_;
    std::vector<Reading> readings_;
    std::mutex mutex_;
    std::condition_variable finished_;
    std::vector<std::size_t> unread_;  // the directories to be read ahead, in order
    std::size_t next_ = 0;             // in unread_: the next one to be taken by a reader
    bool stopping_ = false;
    std::vector<std::thread> threads_;
  };

 private:
  struct Directory {
    Stamp stamp;
    // Every name of the directory, by folded name and then by bytes, once
    // more than one name has been looked for in it (it is a parent of
    // several directories searched); empty until then.
    std::vector<std::string> all;
    bool whole = false;
    // Before that, by the name folded to upper case: the names that fold
    // to it.
    std::unordered_map<std::string, std::vector<std::string>> byFoldedName;
  };

  // The names that fold to `key`, when kept for this stamp of the directory;
  // false when the directory must be read for them.
  bool known(const std::string& directory, const Stamp& stamp, const std::string& key,
             std::vector<std::string>& names) const;
  // Keeps what a reading for `key` found, unless the directory changed too
  // lately for its stamp to show a further change.
  void remember(const std::string& directory, const Stamp& stamp, const std::string& key,
                std::vector<std::string> found);
  // Drops what is kept of a directory.
  void forget(Directory& entry);

  std::unordered_map<std::string, Directory> directories_;
  std::size_t wholeBytes_ = 0;  // what the whole directories kept take
};

}  // namespace talvoren

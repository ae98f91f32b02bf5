#include "services/file_services.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <vector>

#include "platform/dos_names.h"
#include "platform/host_errors.h"
#include "platform/host_files.h"
#include "services/ecodes.h"
#include "services/errors.h"

namespace talvoren {

namespace {

constexpr int kNoExpandedMemory = -1;
constexpr int kReportedDosVersion = 622;

// DOS handles 0 to 4 are the standard devices; ours start after them, and a
// process has at most this many files open through the services at once.
constexpr std::int16_t kFirstHandle = 5;
constexpr std::size_t kHandleLimit = 250;

// Entry attribute bits.
constexpr int kReadOnly = 0x01;
constexpr int kHidden = 0x02;
constexpr int kSystem = 0x04;
constexpr int kDirectory = 0x10;
constexpr int kArchive = 0x20;
constexpr int kEveryEntry = 247;  // all but a volume label

// FindOnPath examines at most this much of the environment; a name longer
// than a host file name can be matches nothing.
constexpr std::size_t kEnvironmentLimit = 32768;
constexpr std::size_t kMaxSearchName = 255;
// Along a PATH longer than this, its directories are read side by side.
constexpr std::size_t kPathReadAheadFrom = 16;

using dos::foldLetter;
using dos::isSeparator;

// A name without the one NUL that may end it. A NUL anywhere else is a byte
// of the name, which then names nothing on the host.
std::string_view withoutTerminator(std::string_view text) {
  if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return text;
}

bool hasWildcard(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

// Writes `value` and its NUL into the caller's text. A value that does not
// fit makes the text longer rather than cutting the value short.
void writeTextResult(std::string& text, std::string_view value) {
  if (value.size() < text.size()) {
    std::copy(value.begin(), value.end(), text.begin());
    text[value.size()] = '\0';
  } else {
    text.assign(value);
    text.push_back('\0');
  }
}

// A fixed-width text such as "hh:mm:ss", cut to the caller's text.
void writeFixedText(std::string& text, std::string_view value) {
  std::copy_n(value.begin(), std::min(value.size(), text.size()), text.begin());
}

// The directory part (with its separator or drive colon) and the last
// component of a name.
void splitName(std::string_view name, std::string_view& directory, std::string_view& last) {
  std::size_t cut = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (isSeparator(name[i])) cut = i + 1;
  }
  if (cut == 0 && dos::hasDriveLetter(name)) cut = 2;
  directory = name.substr(0, cut);
  last = name.substr(cut);
}

int attributeOf(std::string_view name, const hostfs::FileInfo& info) {
  int attribute = 0;
  if (!name.empty() && name.front() == '.') attribute |= kHidden;
  switch (info.kind) {
    case hostfs::Kind::kDirectory:
      attribute |= kDirectory;
      break;
    case hostfs::Kind::kRegular:
      attribute |= kArchive;
      break;
    case hostfs::Kind::kOther:
      attribute |= kSystem;
      break;
  }
  if ((info.mode & 0222) == 0) attribute |= kReadOnly;
  return attribute;
}

// DOS search rule: hidden, system and directory entries are found only when
// the search attribute asks for them.
bool qualifies(int entryAttribute, int searchAttribute) {
  return (entryAttribute & (kHidden | kSystem | kDirectory) & ~searchAttribute) == 0;
}

std::string twoDigits(int a, char separator, int b, int c) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d%c%02d%c%02d", a % 100, separator, b % 100, separator,
                c % 100);
  return text;
}

}  // namespace

struct FileServices::Entry {
  std::string name;
  hostfs::FileInfo info;
  int attribute = 0;
};

bool FileServices::matchesPattern(std::string_view pattern, std::string_view name) {
  const std::size_t m = pattern.size();
  const std::size_t n = name.size();
  // ok[i][j]: pattern from i matches name from j; built from the end.
  std::vector<std::vector<char>> ok(m + 1, std::vector<char>(n + 1, 0));
  ok[m][n] = 1;
  // restWild[i]: pattern from i holds only * and ?.
  std::vector<char> restWild(m + 1, 1);
  for (std::size_t i = m; i-- > 0;)
    restWild[i] = restWild[i + 1] && (pattern[i] == '*' || pattern[i] == '?');
  // shortQuestion[i]: from i only ? up to the next dot or the end, where a
  // short name leaves them unmatched.
  std::vector<char> shortQuestion(m + 1, 1);
  for (std::size_t i = m; i-- > 0;) {
    shortQuestion[i] = pattern[i] == '.' || (pattern[i] == '?' && shortQuestion[i + 1]);
  }
  for (std::size_t i = m; i-- > 0;) {
    const char p = pattern[i];
    for (std::size_t j = n + 1; j-- > 0;) {
      bool match = false;
      if (p == '*') {
        match = ok[i + 1][j] || (j < n && ok[i][j + 1]);
      } else if (p == '?') {
        match = (j < n && ok[i + 1][j + 1]) || (shortQuestion[i] && ok[i + 1][j]);
      } else if (p == '.') {
        match = (j < n && name[j] == '.' && ok[i + 1][j + 1]) || (j == n && restWild[i + 1]);
      } else {
        match = j < n && foldLetter(name[j]) == foldLetter(p) && ok[i + 1][j + 1];
      }
      ok[i][j] = match ? 1 : 0;
    }
  }
  return ok[0][0] != 0;
}

FileServices::FileServices(const DriveMap& drives, const Environment& environment,
                           std::int16_t& ecode)
    : drives_(drives), environment_(environment), ecode_(ecode) {}

FileServices::~FileServices() { closeAll(); }

void FileServices::fail(int dosError) {
  ecode_ = static_cast<std::int16_t>(serviceECode(dosError));
  lastFailure_ = call_;
}

void FileServices::begin(FileOperation operation, std::string_view dosName, std::string hostPath) {
  ecode_ = 0;
  call_ = FileFacts{operation, std::string(dosName), std::move(hostPath), 0};
  lastFailure_ = FileFacts{};
}

void FileServices::failHost(int hostError) {
  call_.hostError = hostError;
  fail(dosErrorOf(hostError));
}

FileServices::OpenFile* FileServices::openFileOf(std::int16_t handle) {
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : &it->second;
}

int FileServices::findFirst(std::string_view pattern, int attribute, Entry& entry) const {
  std::string_view directoryPart;
  std::string_view last;
  splitName(pattern, directoryPart, last);
  if (last.empty() || last == "." || last == "..") return kDosFileNotFound;

  // A drive that is not there, or a directory that is not, is a path DOS
  // cannot find.
  auto pathError = [](const DriveMap::Resolution& resolution) {
    if (resolution.dosError == kDosInvalidDrive) return kDosPathNotFound;
    return resolution.dosError;
  };
  const bool wildcard = hasWildcard(last);
  std::string directoryPath;
  std::string exactName;
  if (wildcard) {
    const DriveMap::Resolution directory = drives_.resolve(directoryPart);
    if (!directory.ok()) {
      return directory.dosError == kDosFileNotFound ? kDosPathNotFound : pathError(directory);
    }
    directoryPath = directory.hostPath;
  } else {
    // The whole name, so that every case of its directories is tried.
    const DriveMap::Resolution whole = drives_.resolve(pattern);
    if (!whole.ok()) return pathError(whole);
    const std::size_t slash = whole.hostPath.rfind('/');
    directoryPath = slash == 0 ? "/" : whole.hostPath.substr(0, slash);
    exactName = whole.hostPath.substr(slash + 1);
  }
  hostfs::FileInfo directoryInfo;
  if (int error = hostfs::statPath(directoryPath, directoryInfo); error != 0) {
    return error == ENOENT ? kDosPathNotFound : dosErrorOf(error);
  }
  if (directoryInfo.kind != hostfs::Kind::kDirectory) return kDosPathNotFound;
  std::string prefix = directoryPath;
  if (prefix.back() != '/') prefix += '/';

  auto examine = [&](const std::string& name) {
    hostfs::FileInfo info;
    if (hostfs::statPath(prefix + name, info) != 0 && hostfs::lstatPath(prefix + name, info) != 0) {
      return false;
    }
    const int entryAttribute = attributeOf(name, info);
    if (!qualifies(entryAttribute, attribute)) return false;
    entry.name = name;
    entry.info = info;
    entry.attribute = entryAttribute;
    return true;
  };

  // The name as the drive map resolves it wins over its other cases.
  if (!wildcard && examine(exactName)) return 0;

  std::vector<std::string> names;
  if (int error = hostfs::listDirectory(directoryPath, names); error != 0) {
    return dosErrorOf(error);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (wildcard ? !matchesPattern(last, name)
                 : (name == exactName || !DriveMap::sameName(name, last))) {
      continue;
    }
    if (examine(name)) return 0;
  }
  return kDosFileNotFound;
}

bool FileServices::exists(std::string_view pattern, int attribute) const {
  Entry entry;
  return findFirst(pattern, attribute, entry) == 0;
}

void FileServices::DirectoryOp(int op, int& drive, std::string& path) {
  begin(FileOperation::kNone);
  const int current = drives_.currentDrive();
  if (op != 1) {
    fail(kDosInvalidFunction);
    drive = current;
    return;
  }
  const int asked = (drive & 0xFF) == 0 ? current : (drive & 0xFF);
  if (asked > 26 || !drives_.root(static_cast<char>('A' + asked - 1))) {
    fail(kDosInvalidDrive);
    drive = current;
    return;
  }
  if (!path.empty()) {
    // Another drive stands at its root: only the working directory moves.
    writeTextResult(path, asked == current ? std::string_view(drives_.currentDirectory()) : "");
  }
  drive = current;
}

void FileServices::FindOnPath(const std::string& name, int attribute, std::string& directory) {
  const std::string_view wanted = withoutTerminator(name);
  begin(FileOperation::kSearching, wanted);
  if (wanted.empty() || wanted.size() > kMaxSearchName) {
    fail(kDosFileNotFound);
    return;
  }
  const std::optional<std::string> path = environment_.get("PATH");
  // The same search again, and none of the directories that its answer came
  // from has changed since: the name is still nowhere.
  if (lastMiss_ && lastMiss_->path == path && lastMiss_->name == wanted &&
      lastMiss_->attribute == attribute && lastMiss_->unchanged()) {
    fail(kDosFileNotFound);
    return;
  }
  lastMiss_.reset();

  // Without a wildcard, a name that resolves nowhere along any way is missing
  // for as long as the directories it was looked for in stay as they were;
  // one that resolves is judged by the entry itself, which they do not show.
  bool keepMiss = !hasWildcard(wanted);
  std::vector<std::string> consulted;
  auto found = [&](const std::string& candidate) {
    if (keepMiss) {
      if (!drives_.resolve(candidate, &consulted).ok()) return false;
      keepMiss = false;
    }
    return exists(candidate, attribute);
  };

  if (found(std::string(wanted))) {
    writeTextResult(directory, "");
    return;
  }
  if (!path) {
    fail(kDosFileNotFound);
    return;
  }
  // "PATH=" itself counts towards the environment examined.
  const std::string_view value =
      std::string_view(*path).substr(0, kEnvironmentLimit - std::string_view("PATH=").size());
  const bool dosList = path->find_first_of(";\\") != std::string::npos || dos::hasDriveRoot(*path);
  const char separator = dosList ? ';' : ':';

  // The directories to search, as DOS names; nullopt for an entry on no
  // mapped drive, which never matches.
  std::vector<std::optional<std::string>> searched;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = value.find(separator, start);
    // An entry cut off by the limit is never searched.
    if (end == std::string_view::npos && value.size() < path->size()) break;
    const std::string_view entry =
        value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // An empty entry, the end of the value included, ends the search.
    if (entry.empty()) break;
    searched.push_back(dosList ? std::optional<std::string>(entry) : drives_.dosNameOf(entry));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  // Along a long PATH the directories are read side by side ahead of the
  // search, which waits only for the one it has come to; a name with a
  // directory of its own is looked for elsewhere and gains nothing.
  std::unique_ptr<DirectoryCache::ReadAhead> readAhead;
  std::vector<std::size_t> readAt(searched.size(), std::numeric_limits<std::size_t>::max());
  if (searched.size() > kPathReadAheadFrom &&
      wanted.find_first_of("\\/") == std::string_view::npos) {
    std::vector<std::string> hostDirectories;
    for (std::size_t i = 0; i < searched.size(); ++i) {
      if (!searched[i]) continue;
      const DriveMap::Resolution resolved = drives_.resolve(*searched[i]);
      if (!resolved.ok()) continue;
      readAt[i] = hostDirectories.size();
      hostDirectories.push_back(resolved.hostPath);
    }
    readAhead = drives_.readAhead(std::move(hostDirectories), wanted);
  }
  for (std::size_t i = 0; i < searched.size(); ++i) {
    const std::optional<std::string>& shown = searched[i];
    // A directory longer than the caller's text is still searched: the
    // text grows to hold it.
    if (!shown) continue;
    if (readAhead && readAt[i] != std::numeric_limits<std::size_t>::max()) {
      readAhead->await(readAt[i]);
    }
    std::string candidate = *shown;
    if (candidate.back() != '\\') candidate += '\\';
    candidate.append(wanted);
    if (found(candidate)) {
      writeTextResult(directory, *shown);
      return;
    }
  }
  fail(kDosFileNotFound);
  if (keepMiss) lastMiss_ = PathMiss::of(path, wanted, attribute, std::move(consulted));
}

std::unique_ptr<FileServices::PathMiss> FileServices::PathMiss::of(
    const std::optional<std::string>& path, std::string_view name, int attribute,
    std::vector<std::string> directories) {
  std::sort(directories.begin(), directories.end());
  directories.erase(std::unique(directories.begin(), directories.end()), directories.end());
  auto miss = std::make_unique<PathMiss>();
  miss->path = path;
  miss->name = name;
  miss->attribute = attribute;
  for (std::string& directory : directories) {
    DirectoryCache::Stamp stamp;
    // A directory that cannot be looked at, or that changed a moment ago,
    // vouches for nothing: the next search looks again.
    if (DirectoryCache::stampOf(directory, stamp) != 0 || !DirectoryCache::settled(stamp)) {
      return nullptr;
    }
    miss->stamps.emplace_back(std::move(directory), stamp);
  }
  return miss;
}

bool FileServices::PathMiss::unchanged() const {
  for (const auto& [directory, stamp] : stamps) {
    DirectoryCache::Stamp now;
    if (DirectoryCache::stampOf(directory, now) != 0 || !(now == stamp)) return false;
  }
  return true;
}

void FileServices::OpenCloseFile(int op, const std::string& name, int mode, int,
                                 std::int16_t& handle) {
  const std::string_view wanted = withoutTerminator(name);
  if (wanted.empty()) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) {
      begin(FileOperation::kClosing);
      fail(kDosInvalidHandle);
      return;
    }
    begin(FileOperation::kClosing, it->second.dosName, it->second.hostPath);
    const int descriptor = it->second.descriptor;
    handles_.erase(it);
    if (int error = hostfs::closeFile(descriptor); error != 0) failHost(error);
    return;
  }
  begin(FileOperation::kOpening, wanted);
  if (op != 0 && op != 2) {
    fail(kDosInvalidFunction);
    return;
  }
  const int access = mode & 0x07;  // sharing bits: Linux never refuses a shared reader
  if (access > 2) {
    fail(kDosInvalidAccessCode);
    return;
  }
  if (handles_.size() >= kHandleLimit) {
    fail(kDosTooManyOpenFiles);
    return;
  }
  const DriveMap::Resolution resolved = drives_.resolve(wanted);
  if (!resolved.ok()) {
    call_.hostError = resolved.hostError;
    fail(resolved.dosError == kDosInvalidDrive ? kDosPathNotFound : resolved.dosError);
    return;
  }
  call_.hostPath = resolved.hostPath;
  int descriptor = -1;
  if (int error = hostfs::openExisting(resolved.hostPath, access, descriptor); error != 0) {
    failHost(error);
    return;
  }
  std::int16_t number = kFirstHandle;
  while (handles_.count(number) != 0) ++number;
  handles_.emplace(number, OpenFile{descriptor, 0, std::string(wanted), resolved.hostPath});
  handle = number;
}

void FileServices::FileSizeRewind(std::int16_t handle, std::int32_t& size) {
  OpenFile* file = openFileOf(handle);
  if (file == nullptr) {
    begin(FileOperation::kSizing);
    fail(kDosInvalidHandle);
    return;
  }
  begin(FileOperation::kSizing, file->dosName, file->hostPath);
  std::int64_t end = 0;
  if (int error = hostfs::seekTo(file->descriptor, 0, 2, end); error != 0) {
    failHost(error);
    return;
  }
  file->position = end;
  std::int64_t start = 0;
  const int rewindError = hostfs::seekTo(file->descriptor, 0, 0, start);
  if (rewindError == 0) file->position = start;
  // A size that DOS's 32 bits cannot hold is a failure, not a wrong size.
  if (end > std::numeric_limits<std::int32_t>::max()) {
    failHost(EOVERFLOW);
    return;
  }
  size = static_cast<std::int32_t>(end);
  if (rewindError != 0) failHost(rewindError);
}

void FileServices::BlockTransfer(std::int16_t handle, int op, std::int32_t position,
                                 std::span<std::uint8_t> buffer, std::int16_t& count) {
  OpenFile* file = openFileOf(handle);
  if (file == nullptr) {
    begin(FileOperation::kReading);
  } else {
    begin(FileOperation::kReading, file->dosName, file->hostPath);
  }
  if (op != 0) {
    fail(kDosInvalidFunction);
    return;
  }
  if (file == nullptr) {
    fail(kDosInvalidHandle);
    return;
  }
  // DOS offsets are unsigned 32-bit; 0 continues where the last read ended.
  if (position != 0) file->position = static_cast<std::uint32_t>(position);
  // The count is DOS's unsigned 16-bit one, and never more than the buffer.
  const std::size_t wanted =
      std::min<std::size_t>(static_cast<std::uint16_t>(count), buffer.size());
  std::size_t got = 0;
  const int error = hostfs::readFullAt(file->descriptor, file->position, buffer.first(wanted), got);
  // What was read before a failure is passed over, as a sequential read does.
  file->position += static_cast<std::int64_t>(got);
  if (error != 0) {
    // A handle that is open but not for reading: DOS refuses the access.
    call_.hostError = error;
    fail(error == EBADF ? kDosAccessDenied : dosErrorOf(error));
    return;
  }
  count = static_cast<std::int16_t>(static_cast<std::uint16_t>(got));
}

void FileServices::FindEntry(int& attribute, std::string& time, std::string& date,
                             std::int32_t& size, const std::string& pattern, std::string& foundName,
                             int op) {
  begin(FileOperation::kFinding, withoutTerminator(pattern));
  if (op != 1) {
    fail(kDosInvalidFunction);
    return;
  }
  Entry entry;
  if (int error = findFirst(withoutTerminator(pattern), attribute & 0xFF, entry); error != 0) {
    fail(error);
    return;
  }
  const std::int64_t bytes = entry.info.kind == hostfs::Kind::kRegular ? entry.info.size : 0;
  if (bytes > std::numeric_limits<std::int32_t>::max()) {
    failHost(EOVERFLOW);
    return;
  }
  const hostfs::LocalTime stamp = hostfs::localTimeOf(entry.info.modified);
  attribute = entry.attribute;
  // DOS keeps the time of a file in two-second steps.
  writeFixedText(time, twoDigits(stamp.hour, ':', stamp.minute, stamp.second / 2 * 2));
  writeFixedText(date, twoDigits(stamp.month, '/', stamp.day, stamp.year));
  size = static_cast<std::int32_t>(bytes);
  writeTextResult(foundName, entry.name);
}

int FileServices::CountMatchingFiles(const std::string& pattern) {
  const std::string_view wanted = withoutTerminator(pattern);
  std::string_view directoryPart;
  std::string_view last;
  splitName(wanted, directoryPart, last);
  if (last.empty()) return 0;
  // Without a result code, a device that fails is a run error, as in a text
  // file; a name or directory that is not there simply counts nothing.
  if (!hasWildcard(last)) {
    Entry entry;
    const int error = findFirst(wanted, kEveryEntry, entry);
    if (error == kDosReadFault) throw RunError{kDeviceIoError};
    return error == 0 ? 1 : 0;
  }

  const DriveMap::Resolution directory = drives_.resolve(directoryPart);
  if (!directory.ok()) return 0;
  std::vector<std::string> names;
  if (int error = hostfs::listDirectory(directory.hostPath, names); error != 0) {
    if (error == EIO) throw RunError{kDeviceIoError};
    return 0;
  }
  long count = 0;
  for (const std::string& name : names) {
    if (matchesPattern(last, name)) ++count;
  }
  return static_cast<int>(std::min<long>(count, std::numeric_limits<std::int16_t>::max()));
}

std::int64_t FileServices::currentSize(std::int16_t handle) {
  const OpenFile* file = openFileOf(handle);
  hostfs::FileInfo info;
  if (file == nullptr || hostfs::infoOf(file->descriptor, info) != 0) return -1;
  return info.size;
}

int FileServices::descriptorOf(std::int16_t handle) const {
  const auto it = handles_.find(handle);
  return it == handles_.end() ? -1 : it->second.descriptor;
}

int FileServices::DosVersion() { return kReportedDosVersion; }

void FileServices::ExpandedMemoryQuery(int, int&, int&, int&, int&) {
  // No expanded-memory manager on this host: the page counts stay as they are.
  ecode_ = kNoExpandedMemory;
  lastFailure_ = FileFacts{};
}

void FileServices::closeAll() {
  for (const auto& [number, file] : handles_) (void)hostfs::closeFile(file.descriptor);
  handles_.clear();
}

}  // namespace talvoren

#include "platform/drives.h"

#include <algorithm>
#include <cerrno>

#include "platform/dos_names.h"
#include "platform/host_errors.h"
#include "platform/host_files.h"
#include "platform/run_errors.h"

namespace talvoren {

namespace {

constexpr std::string_view kDriveVariable = "TALVOREN_DRIVE_";
// The candidates one resolution may try, so that a tree full of names that
// differ only in case cannot make it endless.
constexpr int kWalkBudget = 4096;

using dos::foldLetter;
using dos::isLetter;
using dos::isSeparator;

// The components of a host path, with "." and empty ones dropped and ".."
// taken back (never above "/").
std::vector<std::string> hostComponents(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  return parts;
}

std::string joinHost(const std::string& root, const std::vector<std::string>& parts) {
  std::string path = root;
  for (const std::string& part : parts) {
    if (path.empty() || path.back() != '/') path += '/';
    path += part;
  }
  return path;
}

std::string normalHostPath(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  return joinHost("", parts);
}

// The host path `path` made absolute against `base` and normalised.
std::vector<std::string> absoluteComponents(std::string_view path, const std::string& base) {
  if (!path.empty() && path.front() == '/') return hostComponents(path);
  std::string joined = base;
  joined += '/';
  joined.append(path);
  return hostComponents(joined);
}

bool isPrefix(const std::vector<std::string>& prefix, const std::vector<std::string>& parts) {
  if (prefix.size() > parts.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (prefix[i] != parts[i]) return false;
  }
  return true;
}

}  // namespace

std::string DriveMap::upperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = foldLetter(c);
  return result;
}

bool DriveMap::sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (foldLetter(a[i]) != foldLetter(b[i])) return false;
  }
  return true;
}

DriveMap DriveMap::fromEnvironment(const Environment& environment) {
  DriveMap map;
  const std::string base = environment.workingDirectory();
  bool any = false;
  for (int index = 0; index < 26; ++index) {
    std::string variable(kDriveVariable);
    variable += static_cast<char>('A' + index);
    const std::optional<std::string> value = environment.get(variable);
    if (!value) continue;
    any = true;
    // An empty value names no directory: the drive does not exist, and the
    // host's root does not stand in for the drives either.
    if (value->empty()) continue;
    map.roots_[index] = normalHostPath(absoluteComponents(*value, base));
  }
  if (!any) map.roots_[2].emplace(1, '/');  // C: is the host root
  for (int index = 0; index < 26; ++index) {
    if (!map.roots_[index]) continue;
    const std::string canonical = hostfs::canonicalPath(*map.roots_[index]);
    if (!canonical.empty()) map.canonicalRoots_[index] = normalHostPath(hostComponents(canonical));
  }
  return map;
}

int DriveMap::driveOf(const std::string& hostPath, std::vector<std::string>& rest) const {
  const std::vector<std::string> parts = hostComponents(hostPath);
  int best = 0;
  std::size_t bestLength = 0;
  for (int index = 0; index < 26; ++index) {
    if (!roots_[index]) continue;
    for (const std::string* root : {&*roots_[index], &canonicalRoots_[index]}) {
      if (root->empty()) continue;
      const std::vector<std::string> rootParts = hostComponents(*root);
      if (!isPrefix(rootParts, parts)) continue;
      // The longest root wins; between equal ones, the first letter.
      if (best == 0 || rootParts.size() > bestLength) {
        best = index + 1;
        bestLength = rootParts.size();
      }
    }
  }
  if (best != 0) rest.assign(parts.begin() + static_cast<std::ptrdiff_t>(bestLength), parts.end());
  return best;
}

bool DriveMap::setWorkingDirectory(const std::string& hostDirectory) {
  std::vector<std::string> rest;
  const int drive = driveOf(hostDirectory, rest);
  if (drive == 0) return false;
  currentDrive_ = drive;
  workingDirectory_ = normalHostPath(hostComponents(hostDirectory));
  workingComponents_ = std::move(rest);
  std::string dos;
  for (const std::string& part : workingComponents_) {
    if (!dos.empty()) dos += '\\';
    dos += part;
  }
  currentDirectory_ = upperCase(dos);
  return true;
}

std::optional<std::string> DriveMap::root(char letter) const {
  const char upper = foldLetter(letter);
  if (upper < 'A' || upper > 'Z') return std::nullopt;
  return roots_[static_cast<std::size_t>(upper - 'A')];
}

int DriveMap::descend(const std::string& root, std::vector<std::string> parts,
                      const std::vector<std::string_view>& names, std::size_t index, bool forCreate,
                      int& budget, std::vector<std::string>& found,
                      std::vector<std::string>* consulted) const {
  // "." and ".." are taken as written, never above the drive's root.
  while (index < names.size() && (names[index] == "." || names[index] == "..")) {
    if (names[index] == ".." && !parts.empty()) parts.pop_back();
    ++index;
  }
  if (index == names.size()) {
    found = std::move(parts);
    return 0;
  }
  const std::string_view name = names[index];
  const bool last = index + 1 == names.size();
  // No host name holds a byte 0, and the host must never see one (it would
  // cut the name short).
  if (name.find('\0') != std::string_view::npos) {
    if (!last) return ENOTDIR;
    return forCreate ? EILSEQ : ENOENT;
  }
  const std::string directory = joinHost(root, parts);
  if (consulted != nullptr) consulted->push_back(directory);
  std::string exact = directory;
  if (exact.back() != '/') exact += '/';
  exact.append(name);

  // The candidates in order: the name as written, then its other cases in
  // byte order. The first that leads to the whole name wins; when none
  // does, the failure met along the first is the one reported.
  int firstError = 0;
  auto attempt = [&](const std::string& host) {
    if (--budget < 0) return false;
    std::vector<std::string> next = parts;
    next.push_back(host);
    int error = 0;
    if (!last) {
      hostfs::FileInfo info;
      if (hostfs::statPath(joinHost(root, next), info) != 0 ||
          info.kind != hostfs::Kind::kDirectory) {
        error = ENOTDIR;
      }
    }
    if (error == 0)
      error = descend(root, std::move(next), names, index + 1, forCreate, budget, found, consulted);
    if (error == 0) return true;
    if (firstError == 0) firstError = error;
    return false;
  };

  hostfs::FileInfo info;
  const int exactError = hostfs::lstatPath(exact, info);
  if (exactError == 0) {
    if (attempt(std::string(name))) return 0;
  } else if (exactError != ENOENT) {
    return exactError;
  }
  std::vector<std::string> others;
  if (const int listError = directories_->caseVariants(directory, name, others); listError != 0) {
    return firstError != 0 ? firstError : (listError == ENOENT ? ENOTDIR : listError);
  }
  for (const std::string& candidate : others) {
    if (attempt(candidate)) return 0;
  }
  if (firstError != 0) return firstError;
  if (exactError == 0 || !others.empty()) return ENOTDIR;
  if (!last) return ENOTDIR;
  if (!forCreate) return ENOENT;
  // A new file gets its name as written.
  parts.emplace_back(name);
  found = std::move(parts);
  return 0;
}

DriveMap::Resolution DriveMap::walk(std::string_view dosName, bool forCreate,
                                    std::vector<std::string>* consulted) const {
  int drive = currentDrive_;
  if (dosName.size() >= 2 && dosName[1] == ':') {
    // A drive that is not a letter (a byte 0, a digit) is no drive.
    drive = isLetter(dosName[0]) ? foldLetter(dosName[0]) - 'A' + 1 : 0;
    dosName.remove_prefix(2);
  }
  Resolution result;
  if (drive == 0 || !roots_[static_cast<std::size_t>(drive - 1)]) {
    result.dosError = kDosInvalidDrive;
    result.hostError = ENODEV;
    return result;
  }
  const std::optional<std::string>& root = roots_[static_cast<std::size_t>(drive - 1)];
  auto fail = [&result](int hostError) {
    result.hostPath.clear();
    result.hostError = hostError;
    result.dosError = dosErrorOf(hostError);
    return result;
  };

  const bool onCurrentDrive = drive == currentDrive_;
  const bool fromRoot = !dosName.empty() && isSeparator(dosName.front());
  std::vector<std::string> parts;
  if (onCurrentDrive && !fromRoot) parts = workingComponents_;

  // The DOS components.
  std::vector<std::string_view> names;
  std::size_t start = 0;
  while (start <= dosName.size()) {
    std::size_t end = start;
    while (end < dosName.size() && !isSeparator(dosName[end])) ++end;
    if (end > start) names.push_back(dosName.substr(start, end - start));
    start = end + 1;
  }

  // A name from the root that begins with the current directory's DOS name
  // is the working directory itself, whatever siblings differ from it in
  // case only.
  std::size_t first = 0;
  if (onCurrentDrive && fromRoot && names.size() >= workingComponents_.size() &&
      std::equal(
          workingComponents_.begin(), workingComponents_.end(), names.begin(),
          [](const std::string& host, std::string_view dos) { return sameName(host, dos); })) {
    parts = workingComponents_;
    first = workingComponents_.size();
  }

  std::vector<std::string> found;
  int budget = kWalkBudget;
  // A file to be created that exists under some case is the one replaced.
  int error = descend(*root, parts, names, first, false, budget, found, consulted);
  if (error != 0 && forCreate) {
    budget = kWalkBudget;
    error = descend(*root, parts, names, first, true, budget, found, consulted);
  }
  if (error != 0) return fail(error);
  result.hostPath = joinHost(*root, found);
  return result;
}

int DriveMap::Resolution::runError() const {
  return dosError == kDosInvalidDrive ? kDeviceUnavailable : runErrorOf(hostError);
}

DriveMap::Resolution DriveMap::resolve(std::string_view dosName,
                                       std::vector<std::string>* consulted) const {
  return walk(dosName, false, consulted);
}

DriveMap::Resolution DriveMap::resolveForCreate(std::string_view dosName) const {
  return walk(dosName, true, nullptr);
}

std::unique_ptr<DirectoryCache::ReadAhead> DriveMap::readAhead(
    std::vector<std::string> hostDirectories, std::string_view name) const {
  return std::make_unique<DirectoryCache::ReadAhead>(*directories_, std::move(hostDirectories),
                                                     name);
}

std::optional<std::string> DriveMap::dosNameOf(std::string_view hostPath) const {
  const std::string absolute = normalHostPath(absoluteComponents(hostPath, workingDirectory_));
  std::vector<std::string> rest;
  const int drive = driveOf(absolute, rest);
  if (drive == 0) return std::nullopt;
  std::string name{static_cast<char>('A' + drive - 1), ':', '\\'};
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (i > 0) name += '\\';
    name += rest[i];
  }
  return upperCase(name);
}

}  // namespace talvoren

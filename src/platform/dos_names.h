// The characters of DOS names, as every layer reads them: letters are a to z
// only (no code page folding), a drive is a letter and a colon.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace talvoren::dos {

constexpr bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr char foldLetter(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// "X:" at the start of a name.
constexpr bool hasDriveLetter(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' && isLetter(name[0]);
}

// "X:\" at the start of a name: a name from a drive's root.
constexpr bool hasDriveRoot(std::string_view name) {
  return hasDriveLetter(name) && name.size() >= 3 && name[2] == '\\';
}

// The room the BBS's data files and DOS give a directory text: 67
// characters, the longest path DOS accepts without its drive.
inline constexpr std::size_t kDirectoryTextLength = 67;

constexpr bool isSeparator(char c) { return c == '\\' || c == '/'; }

// A byte DOS never takes in a name: below 32, or 127.
constexpr bool isControlByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 32 || byte == 127;
}

inline bool hasControlByte(std::string_view name) {
  for (char c : name) {
    if (isControlByte(c)) return true;
  }
  return false;
}

// The name as DOS reads it: each component without its trailing dots and
// blanks ("MAKEWILD.DAT." is MAKEWILD.DAT); "." and ".." stay.
inline std::string withoutTrailingDotsAndBlanks(std::string_view name) {
  std::string result;
  result.reserve(name.size());
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !isSeparator(name[end])) ++end;
    std::string_view part = name.substr(start, end - start);
    if (part != "." && part != "..") {
      while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
    }
    result.append(part);
    if (end < name.size()) result += name[end];
    start = end + 1;
  }
  return result;
}

// Whether a component of a name is one of DOS's devices, which it is with
// any extension (NUL.TXT is NUL).
inline bool isDeviceName(std::string_view component) {
  static constexpr std::array<std::string_view, 5> kDevices{"NUL", "CON", "PRN", "AUX", "CLOCK$"};
  const std::string_view base = component.substr(0, component.find('.'));
  std::string upper;
  for (char c : base) upper += foldLetter(c);
  for (std::string_view device : kDevices) {
    if (upper == device) return true;
  }
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

// Whether any component of a name (after its drive) is a DOS device.
inline bool namesDevice(std::string_view name) {
  if (hasDriveLetter(name)) name.remove_prefix(2);
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !isSeparator(name[end])) ++end;
    if (isDeviceName(name.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace talvoren::dos

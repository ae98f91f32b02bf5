// The characters of DOS names, as every layer reads them: letters are a to z
// only (no code page folding), a drive is a letter and a colon.
#pragma once

#include <cstddef>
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

}  // namespace talvoren::dos

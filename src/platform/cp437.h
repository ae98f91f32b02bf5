// Code page 437, the PC's character set: what each screen or listing byte
// looks like, as Unicode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace talvoren {

// The character a PC shows for `byte` as UTF-8 bytes (a view into a fixed
// table): bytes 1 to 31 and 127 are the PC's symbols (not control codes),
// byte 0 shows as a blank.
std::string_view cp437ToUtf8(std::uint8_t byte);

// Every byte of `bytes` as its UTF-8 character.
std::string cp437ToUtf8(std::string_view bytes);

// The same, appended to `out`: the viewer's and the web page's inner loop,
// so it writes straight into the string's own buffer.
void appendCp437AsUtf8(std::string& out, std::string_view bytes);

// The longest UTF-8 character that a byte becomes.
inline constexpr std::size_t kLongestCp437Utf8 = 3;

// Eight bytes at once: true when each of them is printable ASCII (32 to
// 126), which every character set shows as itself.
inline bool allPlainAscii(std::uint64_t eight) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::uint64_t below32 = (eight - kOnes * 0x20) & ~eight;
  const std::uint64_t x = eight ^ (kOnes * 0x7F);
  const std::uint64_t is127 = (x - kOnes) & ~x;
  return ((eight | below32 | is127) & kHigh) == 0;
}

// The same for a whole run of bytes.
bool allPlainAscii(std::string_view bytes);

namespace detail {

// The same character as one code point, for the tests to hold the table to.
char32_t cp437ToUnicode(std::uint8_t byte);

}  // namespace detail

}  // namespace talvoren

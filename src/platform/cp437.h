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

namespace detail {

// The same character as one code point, for the tests to hold the table to.
char32_t cp437ToUnicode(std::uint8_t byte);

}  // namespace detail

}  // namespace talvoren

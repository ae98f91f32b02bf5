// Code page 437, the PC's character set: what each screen or listing byte
// looks like, as Unicode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace talvoren {

// The character a PC shows for `byte`: bytes 1 to 31 and 127 are the PC's
// symbols (not control codes), byte 0 shows as a blank.
char32_t cp437ToUnicode(std::uint8_t byte);

// The same character as UTF-8 bytes (a view into a fixed table).
std::string_view cp437ToUtf8(std::uint8_t byte);

// Every byte of `bytes` as its UTF-8 character.
std::string cp437ToUtf8(std::string_view bytes);

}  // namespace talvoren

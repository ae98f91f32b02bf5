// Little-endian fields and length-prefixed texts of the Wildcat! files, read
// from a span with every offset checked: a field that lies beyond the bytes
// raises RunError 9 (subscript out of range), never a read past the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/little_endian.h"
#include "services/errors.h"

namespace talvoren {

using Bytes = std::span<const std::uint8_t>;

inline void requireBytes(Bytes bytes, std::size_t offset, std::size_t width) {
  if (offset > bytes.size() || width > bytes.size() - offset) {
    throw RunError{kSubscriptOutOfRange};
  }
}

inline std::uint8_t readU8(Bytes bytes, std::size_t offset) {
  requireBytes(bytes, offset, 1);
  return bytes[offset];
}

inline std::uint16_t readU16(Bytes bytes, std::size_t offset) {
  requireBytes(bytes, offset, 2);
  return loadU16(bytes.data() + offset);
}

inline std::int32_t readS32(Bytes bytes, std::size_t offset) {
  requireBytes(bytes, offset, 4);
  return static_cast<std::int32_t>(loadU32(bytes.data() + offset));
}

// A length byte L at `offset`, then the characters: L = 0 or L > maximum
// gives the empty text, otherwise the L bytes after the length byte, as they
// stand, seen where they lie.
inline std::string_view pascalView(Bytes bytes, std::size_t offset, std::size_t maximum) {
  const std::size_t length = readU8(bytes, offset);
  if (length == 0 || length > maximum) return {};
  requireBytes(bytes, offset + 1, length);
  return {reinterpret_cast<const char*>(bytes.data() + offset + 1), length};
}

// The same into `text`, keeping its storage, for a loop that decodes many
// records.
inline void assignPascalString(Bytes bytes, std::size_t offset, std::size_t maximum,
                               std::string& text) {
  text.assign(pascalView(bytes, offset, maximum));
}

// The same text as a new string.
inline std::string readPascalString(Bytes bytes, std::size_t offset, std::size_t maximum) {
  std::string text;
  assignPascalString(bytes, offset, maximum, text);
  return text;
}

// Every byte below 32 of a text bound for a listing becomes a blank, one for
// one: a 26 would end the file for a DOS reader, a CR or LF break its lines,
// an ESC act on a caller's terminal. Lengths and columns stay as they are.
inline void blankControlBytes(std::string& text) {
  for (char& ch : text) {
    if (static_cast<unsigned char>(ch) < 32) ch = ' ';
  }
}

}  // namespace talvoren

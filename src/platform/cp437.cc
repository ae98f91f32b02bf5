#include "platform/cp437.h"

#include <array>
#include <cstring>

namespace talvoren {
namespace {

// clang-format off
// Bytes 0 to 31: the PC's glyphs for the control codes (0 is a blank).
constexpr char32_t kLow[32] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
};

// Bytes 128 to 255.
constexpr char32_t kHigh[128] = {
    // 128: accented letters
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    // 144
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    // 160
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    // 176: shades and box drawing
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    // 192
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    // 208
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    // 224: Greek letters and mathematics
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    // 240
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};
// clang-format on

constexpr char32_t unicodeOf(int byte) {
  if (byte < 32) return kLow[byte];
  if (byte == 127) return U'\u2302';
  if (byte < 128) return static_cast<char32_t>(byte);
  return kHigh[byte - 128];
}

// One UTF-8 character, at most 3 bytes for the characters of the table.
struct Utf8 {
  char bytes[4] = {};
  std::uint8_t length = 0;
};

constexpr Utf8 encode(char32_t c) {
  Utf8 out;
  if (c < 0x80) {
    out.bytes[0] = static_cast<char>(c);
    out.length = 1;
  } else if (c < 0x800) {
    out.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    out.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    out.length = 2;
  } else {
    out.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    out.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    out.length = 3;
  }
  return out;
}

constexpr std::array<Utf8, 256> makeTable() {
  std::array<Utf8, 256> table{};
  for (int byte = 0; byte < 256; ++byte)
    table[static_cast<std::size_t>(byte)] = encode(unicodeOf(byte));
  return table;
}

constexpr std::array<Utf8, 256> kUtf8 = makeTable();

}  // namespace

char32_t detail::cp437ToUnicode(std::uint8_t byte) { return unicodeOf(byte); }

std::string_view cp437ToUtf8(std::uint8_t byte) {
  const Utf8& c = kUtf8[byte];
  return std::string_view(c.bytes, c.length);
}

std::string cp437ToUtf8(std::string_view bytes) {
  std::string out;
  appendCp437AsUtf8(out, bytes);
  return out;
}

bool allPlainAscii(std::string_view bytes) {
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, bytes.data() + at, 8);
    if (!allPlainAscii(eight)) return false;
  }
  for (; at < bytes.size(); ++at) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte < 0x20 || byte > 0x7E) return false;
  }
  return true;
}

void appendCp437AsUtf8(std::string& out, std::string_view bytes) {
  // The usual run of text: appended as it is.
  if (allPlainAscii(bytes)) {
    out.append(bytes);
    return;
  }
  const std::size_t start = out.size();
  // Room for the longest form of every byte; what is not used is cut off
  // below. Each table entry is copied whole (four bytes) and the end moved
  // on by its length, so the loop has no branch of its own per character.
  out.resize(start + bytes.size() * kLongestCp437Utf8 + 1);
  char* at = out.data() + start;
  const char* from = bytes.data();
  const char* const end = from + bytes.size();
  while (from != end) {
    // Most of a listing is plain text: eight bytes that are themselves are
    // copied as they are.
    std::uint64_t eight;
    if (end - from >= 8 && (std::memcpy(&eight, from, 8), allPlainAscii(eight))) {
      std::memcpy(at, from, 8);
      at += 8;
      from += 8;
      continue;
    }
    const Utf8& c = kUtf8[static_cast<std::uint8_t>(*from++)];
    std::memcpy(at, c.bytes, sizeof c.bytes);
    at += c.length;
  }
  out.resize(static_cast<std::size_t>(at - out.data()));
}

}  // namespace talvoren

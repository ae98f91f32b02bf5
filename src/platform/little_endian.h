// The PC's byte order: 16- and 32-bit integers stored low byte first, as the
// BBS's files and the entry store's area hold them. Plain loads and stores at
// a pointer; whoever calls them has made sure the bytes are there. Header
// only and free of any other talvoren header, so the writers of BBS file
// bytes can take it without linking a layer.
#pragma once

#include <cstdint>
#include <type_traits>

namespace talvoren {

// Bytes of either signedness: the readers' std::uint8_t and the writers'
// char of a std::string.
template <typename Byte>
concept ByteLike = sizeof(Byte) == 1 && std::is_integral_v<Byte>;

template <ByteLike Byte>
constexpr std::uint16_t loadU16(const Byte* at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(at[0]) |
                                    static_cast<std::uint8_t>(at[1]) << 8);
}

template <ByteLike Byte>
constexpr std::uint32_t loadU32(const Byte* at) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(at[0])) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(at[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(at[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(at[3])) << 24;
}

// The low 16 (32) bits of `value`; any integer the caller holds, so that a
// size or a signed field needs no cast of its own.
template <ByteLike Byte>
constexpr void storeU16(Byte* at, std::uint64_t value) {
  at[0] = static_cast<Byte>(value & 0xFF);
  at[1] = static_cast<Byte>((value >> 8) & 0xFF);
}

template <ByteLike Byte>
constexpr void storeU32(Byte* at, std::uint64_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<Byte>((value >> (8 * i)) & 0xFF);
}

}  // namespace talvoren

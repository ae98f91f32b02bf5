#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace talvoren {
namespace {

// Every byte of an area is zero and can be written, from the first to the
// last, whatever its size; areas given back and taken again are zero again,
// and so are those whose pages were made ready first.
TEST(ZeroedAreas, EveryByteIsZeroAndWritable) {
  for (int round = 0; round < 2; ++round) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{100}, std::size_t{(1u << 20) - 1}, std::size_t{1u << 20},
          std::size_t{(2u << 20) + 3}, std::size_t{4u << 20}, std::size_t{(5u << 20) + 4097}}) {
      SCOPED_TRACE(size);
      std::uint8_t* area = obtainZeroedArea(size);
      ASSERT_NE(area, nullptr);
      if (round == 1) prepareZeroedArea(area, size);
      std::size_t nonZero = 0;
      for (std::size_t at = 0; at < size; ++at) nonZero += area[at] != 0;
      EXPECT_EQ(nonZero, 0u);
      for (std::size_t at = 0; at < size; ++at) area[at] = static_cast<std::uint8_t>(at | 1);
      giveBackZeroedArea(area, size);
    }
  }
}

}  // namespace
}  // namespace talvoren

#include "wildcat/record_read_ahead.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace talvoren {
namespace {

// One transfer moves at most 65,535 bytes; 32 KiB is more than the longest
// record, so a fill at a record's position always reaches the record's end
// unless the file ends first.
constexpr std::size_t kTransferBytes = 32768;
constexpr std::size_t kBufferBytes = 4 * kTransferBytes;

}  // namespace

bool RecordReadAhead::fill(Run& run, std::int16_t handle, std::int32_t position) {
  if (buffer_.empty()) buffer_.resize(kBufferBytes);
  start_ = position;
  held_ = 0;
  while (held_ < buffer_.size()) {
    // Transfers start at a 32-bit position.
    const std::int64_t at = start_ + static_cast<std::int64_t>(held_);
    if (at > std::numeric_limits<std::int32_t>::max()) break;
    const std::size_t wanted = std::min(kTransferBytes, buffer_.size() - held_);
    auto count = static_cast<std::int16_t>(static_cast<std::uint16_t>(wanted));
    run.files.BlockTransfer(handle, 0, static_cast<std::int32_t>(at),
                            std::span<std::uint8_t>(buffer_).subspan(held_, wanted), count);
    if (run.ecode != 0) {
      held_ = 0;
      return false;
    }
    const std::size_t got = static_cast<std::uint16_t>(count);
    held_ += got;
    if (got < wanted) break;  // the end of the file
  }
  return true;
}

void RecordReadAhead::transfer(Run& run, std::int16_t handle, std::int32_t position,
                               std::span<std::uint8_t> record, std::int16_t& count) {
  const std::size_t wanted =
      std::min<std::size_t>(static_cast<std::uint16_t>(count), record.size());
  if (direct_ || position <= 0 || wanted > kTransferBytes) {
    run.files.BlockTransfer(handle, 0, position, record, count);
    return;
  }
  const bool held = position >= start_ && position + static_cast<std::int64_t>(wanted) <=
                                              start_ + static_cast<std::int64_t>(held_);
  if (!held && !fill(run, handle, position)) {
    direct_ = true;
    run.files.BlockTransfer(handle, 0, position, record, count);
    return;
  }
  const std::size_t from = static_cast<std::size_t>(position - start_);
  const std::size_t got = std::min(wanted, held_ - from);
  if (got > 0) std::memcpy(record.data(), buffer_.data() + from, got);
  count = static_cast<std::int16_t>(static_cast<std::uint16_t>(got));
  run.ecode = 0;
}

}  // namespace talvoren

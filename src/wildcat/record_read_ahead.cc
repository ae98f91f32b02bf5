/*
 * Serves record reads from one buffer that holds a contiguous stretch of the file. transfer asks
 * view for the bytes and copies them out; view falls back to viewAfterFill when the record is not
 * held, and that refills from the record's own position. Once a fill fails, direct_ stays set and
 * transfer reads each record by itself. The buffer does not remember its handle, so one object
 * must serve one file.
 */
#include "wildcat/record_read_ahead.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace talvoren {
namespace {

constexpr std::size_t kBufferBytes = 4 * RecordReadAhead::kTransferBytes;

}  // namespace

bool RecordReadAhead::fill(Run& run, std::int16_t handle, std::int32_t position) {
  // Not cleared: only the bytes read are ever looked at, and a short file
  // leaves the rest of the buffer's pages untouched.
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferBytes);
  start_ = position;
  held_ = 0;
  end_ = start_;
  while (held_ < kBufferBytes) {
    // Transfers start at a 32-bit position.
    const std::int64_t at = start_ + static_cast<std::int64_t>(held_);
    if (at > std::numeric_limits<std::int32_t>::max()) break;
    const std::size_t wanted = std::min(kTransferBytes, kBufferBytes - held_);
    // A full transfer of 32768 does not fit a signed 16-bit count and is passed as -32768; going
    // through uint16_t below gives 32768 back.
    auto count = static_cast<std::int16_t>(static_cast<std::uint16_t>(wanted));
    run.files.readBlock(handle, static_cast<std::int32_t>(at),
                        std::span<std::uint8_t>(buffer_.get() + held_, wanted), count);
    if (run.ecode != 0) {
      // Blocks already read in this fill are dropped too, so nothing is served from a buffer whose
      // fill failed.
      held_ = 0;
      end_ = start_;
      return false;
    }
    const std::size_t got = static_cast<std::uint16_t>(count);
    held_ += got;
    end_ = start_ + static_cast<std::int64_t>(held_);
    if (got < wanted) break;  // the end of the file
  }
  return true;
}

std::optional<std::span<const std::uint8_t>> RecordReadAhead::viewAfterFill(Run& run,
                                                                            std::int16_t handle,
                                                                            std::int32_t position,
                                                                            std::size_t length) {
  if (direct_ || position <= 0 || length > kTransferBytes) return std::nullopt;
  // The sum is formed in 64 bits, since a position near the 32-bit maximum plus the length would
  // overflow.
  const bool held = position >= start_ && position + static_cast<std::int64_t>(length) <=
                                              start_ + static_cast<std::int64_t>(held_);
  if (!held && !fill(run, handle, position)) {
    direct_ = true;
    return std::nullopt;
  }
  const std::size_t from = static_cast<std::size_t>(position - start_);
  run.ecode = 0;
  // After a refill `from` is 0. At the end of the file fewer bytes are held than asked for,
  // possibly none, and the view shrinks to match.
  return std::span<const std::uint8_t>(buffer_.get() + from, std::min(length, held_ - from));
}

void RecordReadAhead::transfer(Run& run, std::int16_t handle, std::int32_t position,
                               std::span<std::uint8_t> record, std::int16_t& count) {
  // Limited to the record's size as well, so the copy below cannot run past it.
  const std::size_t wanted =
      std::min<std::size_t>(static_cast<std::uint16_t>(count), record.size());
  const std::optional<std::span<const std::uint8_t>> held = view(run, handle, position, wanted);
  if (!held) {
    run.files.readBlock(handle, position, record, count);
    return;
  }
  if (!held->empty()) std::memcpy(record.data(), held->data(), held->size());
  count = static_cast<std::int16_t>(static_cast<std::uint16_t>(held->size()));
}

}  // namespace talvoren

// The file database read ahead: the records are read from one buffer that is
// refilled 128 KiB at a time, instead of one transfer per record.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "services/run.h"

namespace talvoren {

class RecordReadAhead {
 public:
  // What BlockTransfer gives for `count` bytes at `position` of `handle`
  // into `record`: the bytes, `count` := the bytes transferred (fewer at the
  // end of the file), run.ecode := 0 or the code of a failing read. A read
  // ahead that fails is not reported: from then on every record is read on
  // its own, so that a failure is reported at the record whose own bytes
  // cannot be read, with that read's code. A position of 0 (which continues
  // where the file stands) is read on its own too.
  void transfer(Run& run, std::int16_t handle, std::int32_t position,
                std::span<std::uint8_t> record, std::int16_t& count);

  // The `length` bytes at `position` where they lie in the buffer, refilled
  // as needed (fewer at the end of the file), and run.ecode := 0; good until
  // the next call. nullopt where transfer reads a record on its own.
  std::optional<std::span<const std::uint8_t>> view(Run& run, std::int16_t handle,
                                                    std::int32_t position, std::size_t length) {
    // The usual case, once per record: the record lies in the buffer.
    if (position > 0 && position >= start_ &&
        position + static_cast<std::int64_t>(length) <= end_ && length <= kTransferBytes &&
        !direct_) {
      run.ecode = 0;
      return std::span<const std::uint8_t>(
          buffer_.get() + static_cast<std::size_t>(position - start_), length);
    }
    return viewAfterFill(run, handle, position, length);
  }

  // One transfer moves at most 65,535 bytes; 32 KiB is more than the longest
  // record, so a fill at a record's position always reaches the record's end
  // unless the file ends first.
  static constexpr std::size_t kTransferBytes = 32768;

 private:
  // Reads the buffer from `position` on; false when a read failed.
  bool fill(Run& run, std::int16_t handle, std::int32_t position);
  // view, where the record is not in the buffer yet.
  std::optional<std::span<const std::uint8_t>> viewAfterFill(Run& run, std::int16_t handle,
                                                             std::int32_t position,
                                                             std::size_t length);

  std::unique_ptr<std::uint8_t[]> buffer_;
  std::int64_t start_ = 0;  // the file position of buffer_[0]
  std::size_t held_ = 0;    // bytes read into the buffer
  std::int64_t end_ = 0;    // start_ + held_
  bool direct_ = false;     // a read ahead failed: one transfer per record
};

}  // namespace talvoren

/*
 * Sets up a run's shared state, abandons its open listing, and supplies the excluded-area lookup
 * and number formatting.
 */
#include "services/run.h"

#include <utility>

#include "services/errors.h"
#include "services/listing_file.h"

namespace talvoren {

Run::Run(Host& h, DriveMap d)
    : host(h), drives(std::move(d)), console(h.terminal), files(drives, h.environment, ecode) {}

void Run::closeTextFiles() noexcept {
  if (openListing != nullptr) {
    openListing->abandon();
    openListing = nullptr;
  }
}

// Area 10 is bit 2 of byte 1; an area outside 0 to 32767 counts as not excluded.
bool isAreaExcluded(const ExcludedAreaMap& map, int area) {
  if (map.empty() || area < 0 || area > 32767) return false;
  return (map.bytes[static_cast<std::size_t>(area / 8)] & (1u << (area % 8))) != 0;
}

std::string formatNumber(long value) {
  std::string digits = std::to_string(value);
  return value >= 0 ? " " + digits : digits;
}

}  // namespace talvoren

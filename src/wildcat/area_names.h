// FILEAREA.DAT: the names of the file areas, for the area headings.
#pragma once

#include <cstdint>
#include <string>

#include "services/run.h"
#include "wildcat/bytes.h"

namespace talvoren {

struct AreaNameFile {
  // File size / maxFileAreas as computed; it must fit 16 bits, which the
  // first lookup finds out.
  std::int32_t recordLength = 0;
};

// Finds and opens FILEAREA.DAT in the home directory into run.areaHandle, or
// ends the run with the missing-file message.
AreaNameFile openAreaNames(Run& run);
// Where the record of area `area` starts in the file: 0 and `offset`, or the
// RunError a lookup of it raises (9 for a record length of 0 or an area
// below 1, 6 for a record length above 32767 or an offset past 32 bits).
int areaRecordAt(const AreaNameFile& file, int area, std::int32_t& offset);
// The name of area `area` (1..maxFileAreas); empty when it has none. A
// lookup that areaRecordAt refuses raises its RunError.
std::string readAreaName(Run& run, const AreaNameFile& file, int area);

// The name in one area record: a length byte and up to 30 characters, each
// byte below 32 a blank; empty when the length runs past the record. An
// empty record raises RunError 9.
std::string areaNameOf(Bytes record);

}  // namespace talvoren

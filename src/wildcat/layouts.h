// The byte layouts of the BBS's files that talvoren reads, shared by the
// readers in this directory and by the writers of BBS file bytes in
// tools/bbs_writer, so that the two cannot drift apart. Header only, and it
// includes no header that needs a layer's library (scripts/check-layers
// holds the writers to that). Integers are little-endian
// (platform/little_endian.h); a text is a length byte followed by the
// characters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/little_endian.h"

namespace talvoren::layout {

// MAKEWILD.DAT, the BBS's own configuration, as talvoren reads it: only the
// first 1280 bytes; a text's length of 0 or above the field's maximum gives
// the empty text.
//
//   field                      layout 4   layout 3   form
//   version text                      0          0   length + at most 5
//   BBS name                         99         64   length + at most 30
//   file database directory         130         95   length + at most 65
//   maximum file area number       1105        801   unsigned 16-bit
//   maximum conference number      1107        803   unsigned 16-bit
//
// The version text tells the layouts apart: one beginning with "4" is
// layout 4, otherwise one containing "3." is layout 3. A maximum above the
// layout's limit (32760 in layout 4, 1000 in layout 3) counts as 0. Bytes
// below 32 in the BBS name are taken as blanks.
namespace makewild {

inline constexpr std::size_t kReadLength = 1280;

inline constexpr std::size_t kVersion = 0;
inline constexpr std::size_t kVersionMax = 5;
inline constexpr std::size_t kBbsNameMax = 30;
inline constexpr std::size_t kFileDbPathMax = 65;

struct Offsets {
  std::size_t bbsName;
  std::size_t fileDbPath;
  std::size_t maxFileAreas;
  std::size_t maxConferences;
  int limit;  // highest usable area or conference number
};

inline constexpr Offsets kLayout4{99, 130, 1105, 1107, 32760};
inline constexpr Offsets kLayout3{64, 95, 801, 803, 1000};

}  // namespace makewild

// The file database (ALLFILES.DAT or a GROUP= database): a 16-byte header,
// then fixed-length records of R bytes, record n (n = 1, 2, ...) at byte
// offset n x R; the first R bytes, the header among them, are never a
// record. A read of R bytes that comes back short is the end of the
// records, so a partial last record is ignored. A file shorter than the
// header holds no records at all.
//
//   header offset  size  field
//               8     2  read by the BBS, not by us
//              12     2  record length R, unsigned; above 32767 is unusable
//
//   record offset  size  field
//               0     4  status, signed: 0 live, anything else skipped
//               4     4  file size in bytes, signed: negative counts as 0
//               8     1  name length, 1..12 (0: no file; above 12: empty name)
//               9    12  name characters
//              21     1  password length: non-zero means a password
//              22    14  password characters (never needed)
//              36     2  date, a day number (day 59 is 1 March 1900)
//              78     1  description length, 0..75 (above: empty)
//              79    75  description characters
//             156     1  flags: 0x04 free download, 0x20 offline
//             158     2  download count
//             162     2  file area, 1..maxFileAreas
//
// Every field lies within the first 164 bytes. A shorter record fails with
// RunError 9 at the first field that decoding reaches beyond its end.
namespace database {

inline constexpr std::size_t kHeaderBytes = 16;
inline constexpr std::size_t kHeaderValue8 = 8;
inline constexpr std::size_t kHeaderRecordLength = 12;

inline constexpr std::size_t kStatus = 0;
inline constexpr std::size_t kSize = 4;
inline constexpr std::size_t kName = 8;
inline constexpr std::size_t kNameMax = 12;
inline constexpr std::size_t kPassword = 21;
inline constexpr std::size_t kPasswordMax = 14;
inline constexpr std::size_t kDayNumber = 36;
inline constexpr std::size_t kDescription = 78;
inline constexpr std::size_t kDescriptionMax = 75;
inline constexpr std::size_t kFlags = 156;
inline constexpr std::size_t kDownloads = 158;
inline constexpr std::size_t kArea = 162;

// Every field lies before this byte.
inline constexpr std::size_t kFieldsEnd = kArea + 2;

inline constexpr std::uint8_t kFreeFlag = 0x04;
inline constexpr std::uint8_t kOfflineFlag = 0x20;

}  // namespace database

// FILEAREA.DAT holds maxFileAreas records of one length and nothing else that
// talvoren reads; the length is not stored, it is the file's size divided by
// maxFileAreas (bytes beyond the last whole record are ignored). Record k
// (k = 0, 1, ...) is area k + 1, at offset k * length:
//
//   offset  form
//        0  length of the area name (0, above 30, or past the record's end:
//           no name)
//     1-30  the name's characters, bytes below 32 read as blanks
//
// The rest of a record is not used.
namespace filearea {

inline constexpr std::size_t kName = 0;
inline constexpr std::size_t kNameMax = 30;

}  // namespace filearea

}  // namespace talvoren::layout

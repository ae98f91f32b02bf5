// MAKEWILD.DAT, the BBS's own configuration, in its 3.x and 4.x layouts.
#pragma once

#include <string>

#include "services/run.h"
#include "wildcat/bytes.h"
#include "wildcat/layouts.h"

namespace talvoren {

// Locates MAKEWILD.DAT (current directory, then PATH) and reads it into
// run.bbs, or the run ends with the message that names the problem.
void loadBbsConfig(Run& run);

// The part of MAKEWILD.DAT that is read.
inline constexpr std::size_t kMakewildReadLength = layout::makewild::kReadLength;

// Why a MAKEWILD.DAT cannot be used, in the order the checks are made.
enum class MakewildProblem { kNone, kUnsupportedVersion, kNoMaxConferences, kNoMaxFileAreas };

struct MakewildValues {
  MakewildProblem problem = MakewildProblem::kNone;
  std::string versionText;
  int layoutVersion = 0;  // 3 or 4; 0 when the version is unsupported
  std::string bbsName;
  std::string fileDbPath;
  int maxFileAreas = 0;  // 0 when above the layout's limit
  int maxConferences = 0;
};

// Decodes the start of MAKEWILD.DAT. Bytes missing up to 1280 read as blanks
// (32), as in the blank-filled buffer the file is read into; bytes after
// 1280 are not looked at.
MakewildValues decodeMakewild(Bytes fileStart);

// The message that ends the run for a problem ("" for none).
std::string makewildProblemText(const MakewildValues& values);

}  // namespace talvoren

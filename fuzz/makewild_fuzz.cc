// The MAKEWILD.DAT decoder on arbitrary bytes: any file start gives a
// layout and values within the layout's limits, or names its problem.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_host.h"
#include "wildcat/makewild.h"

using talvoren::fuzzing::require;

// Decodes the input once and sorts the checks by the problem field: ranges and lengths are
// required only of a usable result, so a refused file may hold any numbers. A failed check aborts
// the process, which libFuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const talvoren::MakewildValues values = talvoren::decodeMakewild(talvoren::Bytes(data, size));
  // Stands before the branch because it binds refused files too.
  require(values.versionText.size() <= 5, "the version text has at most 5 characters");
  const std::string problem = talvoren::makewildProblemText(values);
  if (values.problem == talvoren::MakewildProblem::kNone) {
    require(problem.empty(), "a usable file has no problem text");
    require(values.layoutVersion == 3 || values.layoutVersion == 4, "the layout is 3 or 4");
    // Any layout but 4 would get 1000 here, so the layout is checked first: 1001 areas fail in
    // layout 3 but pass in layout 4.
    const int limit = values.layoutVersion == 4 ? 32760 : 1000;
    require(values.maxFileAreas >= 1 && values.maxFileAreas <= limit,
            "the file areas lie within the layout's limit");
    require(values.maxConferences >= 1 && values.maxConferences <= limit,
            "the conferences lie within the layout's limit");
    require(values.bbsName.size() <= 30, "the BBS name has at most 30 characters");
    require(values.fileDbPath.size() <= 65, "the database directory has at most 65 characters");
  } else {
    // With the check in the other branch, the text is empty exactly when the problem is kNone.
    require(!problem.empty(), "a problem has its text");
  }
  return 0;
}

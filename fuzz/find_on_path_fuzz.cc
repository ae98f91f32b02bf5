// FindOnPath over a tree of case variants, FIFOs and link loops, with the
// name and PATH from the input: nothing may crash or hang, a name found is
// one that the search attribute lets through at the directory given, the
// caller's text is never cut, and the repeated search of a run gives the
// same answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_tree.h"
#include "services/ecodes.h"
#include "services/file_services.h"

using talvoren::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  input = talvoren::fuzzing::makeTree(input);
  // The rest: the name, a line end, then PATH (a host list when it has no
  // ';' or '\', where each entry names a directory below the drive).
  const std::size_t end = input.find('\n');
  const std::string name(input.substr(0, end));
  std::string path(end == std::string_view::npos ? "" : input.substr(end + 1));
  if (path.find_first_of(";\\") == std::string::npos) {
    std::string host;
    std::size_t start = 0;
    for (;;) {
      const std::size_t colon = path.find(':', start);
      const std::string entry = path.substr(start, colon - start);
      if (!host.empty() || start > 0) host += ':';
      if (!entry.empty()) host += talvoren::fuzzing::driveRoot() + "/" + entry;
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    path = host;
  }
  if (path.find('\0') != std::string::npos) return 0;  // no environment holds one

  talvoren::fuzzing::FuzzHost host;
  host.environment.variables["PATH"] = path;
  std::unique_ptr<talvoren::Run> run = host.makeRun();
  talvoren::FileServices& files = run->files;

  std::string first;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string directory(67, ' ');
    files.FindOnPath(name, 0, directory);
    const std::int16_t ecode = run->ecode;
    require(directory.size() >= 67, "the caller's text is never cut");
    std::string answer = std::to_string(ecode);
    if (ecode == 0) {
      const std::size_t nul = directory.find('\0');
      require(nul != std::string::npos, "a directory found ends in a NUL");
      const std::string found = directory.substr(0, nul);
      answer += ":" + found;
      std::string candidate = found;
      if (!candidate.empty() && candidate.back() != '\\') candidate += '\\';
      candidate += name;
      require(files.CountMatchingFiles(candidate) >= 1, "the file is where FindOnPath found it");
    } else {
      require(ecode == talvoren::kECodeFileNotFound, "a name found nowhere is 258");
      require(directory == std::string(67, ' '), "a failed search leaves the text untouched");
    }
    if (attempt == 0) first = answer;
    require(answer == first, "the repeated search gives the same answer");
  }
  return 0;
}

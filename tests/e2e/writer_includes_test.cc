// scripts/check-layers on a copy of the tree with one include planted: the
// writers of BBS file bytes link no layer, so they may take from src/ only
// the header-only file layouts, and those may include nothing else of src/.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The parts of the tree that the check reads, copied into a directory of
// its own, removed again at the end.
class TreeCopy {
 public:
  TreeCopy() {
    std::string pattern = (fs::temp_directory_path() / "talvoren-layers-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary directory";
    root_ = pattern;
    const fs::path source = TALVOREN_SOURCE_DIR;
    for (const char* part : {"src", "tools", "scripts"}) {
      fs::copy(source / part, root_ / part, fs::copy_options::recursive);
    }
    fs::copy_file(source / "CMakeLists.txt", root_ / "CMakeLists.txt");
  }
  ~TreeCopy() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  TreeCopy(const TreeCopy&) = delete;
  TreeCopy& operator=(const TreeCopy&) = delete;

  void appendLine(const std::string& file, const std::string& line) {
    std::ofstream out(root_ / file, std::ios::app);
    out << line << "\n";
  }

  // The check's exit status and what it wrote on standard error.
  int check(std::string& messages) const {
    const std::string command = "'" + (root_ / "scripts" / "check-layers").string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::array<char, 4096> buffer{};
    std::size_t read = 0;
    while ((read = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
      messages.append(buffer.data(), read);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  fs::path root_;
};

TEST(WriterIncludes, OnlyTheHeaderOnlyLayoutsMayBeSharedWithTheWriters) {
  struct Case {
    const char* file;  // where the include is planted ("" for none)
    const char* include;
    int status;           // of scripts/check-layers
    const char* message;  // a line it must write ("" for none)
  };
  const std::vector<Case> cases = {
      {"", "", 0, ""},
      // Shared headers the writers already take, taken once more: allowed.
      {"tools/bbs_writer/filearea_writer.cc", "#include \"platform/little_endian.h\"", 0, ""},
      // A header that needs a layer's library.
      {"tools/bbs_writer/makewild_writer.h", "#include \"services/errors.h\"", 1,
       "check-layers: tools/bbs_writer/makewild_writer.h includes services/errors.h; the BBS "
       "writers may include only platform/little_endian.h, wildcat/layouts.h"},
      {"tools/bbs_writer/database_writer.cc", "#include \"wildcat/bytes.h\"", 1,
       "check-layers: tools/bbs_writer/database_writer.cc includes wildcat/bytes.h;"},
      // A shared header that would bring a library along.
      {"src/wildcat/layouts.h", "#include \"services/errors.h\"", 1,
       "check-layers: src/wildcat/layouts.h is shared with tools/bbs_writer and must not "
       "include services/errors.h"},
      {"src/platform/little_endian.h", "#include \"platform/host.h\"", 1,
       "check-layers: src/platform/little_endian.h is shared with tools/bbs_writer and must not "
       "include platform/host.h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.include);
    TreeCopy tree;
    if (*c.file != '\0') tree.appendLine(c.file, c.include);
    std::string messages;
    EXPECT_EQ(tree.check(messages), c.status) << messages;
    if (*c.message == '\0') {
      EXPECT_EQ(messages, "");
    } else {
      EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
    }
  }
}

}  // namespace

// A file on the host replaced safely: the new content goes to a temporary
// file in the same directory, is made durable and only then renamed over the
// old one, so that a web server never serves half a page and a failure (or
// Ctrl-C) leaves the old page and no temporary file.
#pragma once

#include <string>
#include <string_view>

namespace talvoren {

class PageFile {
 public:
  PageFile() = default;
  // Removes the temporary file unless the page was put in place.
  ~PageFile();
  PageFile(const PageFile&) = delete;
  PageFile& operator=(const PageFile&) = delete;

  // Starts replacing `path` (absolute, or relative to the working
  // directory). A page reached through a symbolic link is replaced where the
  // link points. An existing page keeps its permission bits; a new one gets
  // those of any new file. False, with failure() saying why, when it cannot
  // be written.
  bool open(const std::string& path);
  // Appends to the new content; false once a write has failed.
  bool write(std::string_view bytes);
  // Makes the content durable and puts it in place of the old page.
  bool commit();

  const std::string& failure() const { return failure_; }

 private:
  bool fail(int hostError);
  void discard();

  std::string target_;
  std::string temporary_;
  int descriptor_ = -1;
  std::string failure_;
};

}  // namespace talvoren

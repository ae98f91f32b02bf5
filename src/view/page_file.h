// A web page on the host replaced safely, the way a listing is: the new
// content goes to a new file in the page's directory, is made durable and
// only then put in place of the old one, so that a web server never serves
// half a page and a failure (or Ctrl-C) leaves the old page and no temporary
// file. Only a regular file that may be written is ever replaced.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "services/listing_file.h"

namespace talvoren {

class PageFile {
 public:
  PageFile() = default;
  // Removes the new file unless the page was put in place.
  ~PageFile() = default;
  PageFile(const PageFile&) = delete;
  PageFile& operator=(const PageFile&) = delete;

  // Starts replacing `path` (absolute, or relative to `workingDirectory`).
  // An existing page keeps its permission bits; a new one gets those of any
  // new file. False, with failure() saying why, when it cannot be written.
  bool open(const std::string& path, const std::string& workingDirectory);
  // Appends to the new content; false once a write has failed.
  bool write(std::string_view bytes);
  // Makes the content durable and puts it in place of the old page.
  bool commit();

  const std::string& failure() const { return failure_; }

 private:
  // Runs `step`; a run error becomes failure_ and false.
  template <typename Step>
  bool attempt(Step step);

  std::unique_ptr<ListingFile> file_;
  std::string failure_;
};

}  // namespace talvoren

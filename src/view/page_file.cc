/*
 * Runs each step on a ListingFile through attempt(), which turns a thrown RunError into false and
 * a reason. open() comes first, then the writes, then commit().
 */
#include "view/page_file.h"

#include "platform/run_errors.h"
#include "services/errors.h"
#include "view/listing_source.h"

namespace talvoren {

template <typename Step>
bool PageFile::attempt(Step step) {
  try {
    step();
    return true;
  } catch (const RunError& error) {
    // With the file gone, later write() and commit() calls return false without running, so the
    // first reason stays.
    file_.reset();
    if (error.refusal != nullptr) {
      failure_ = error.refusal;
    } else if (error.number == kDeviceIoError) {
      // reasonOf() would call this a read error.
      failure_ = "write error";
    } else {
      failure_ = reasonOf(error.number, "");
    }
    return false;
  }
}

bool PageFile::open(const std::string& path, const std::string& workingDirectory) {
  const std::string hostPath =
      !path.empty() && path.front() == '/' ? path : workingDirectory + "/" + path;
  return attempt([&] { file_ = ListingFile::createAt(hostPath); });
}

bool PageFile::write(std::string_view bytes) {
  return file_ != nullptr && attempt([&] { file_->write(bytes); });
}

bool PageFile::commit() {
  return file_ != nullptr && attempt([&] { file_->commit(); });
}

}  // namespace talvoren

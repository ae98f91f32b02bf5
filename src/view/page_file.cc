#include "view/page_file.h"

#include "platform/cleanup.h"
#include "platform/host_errors.h"
#include "platform/host_files.h"
#include "platform/interrupt.h"
#include "platform/run_errors.h"
#include "view/listing_source.h"

namespace talvoren {
namespace {

constexpr std::string_view kTemporaryPrefix = ".talvoren-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr unsigned kNewFileMode = 0666;
constexpr unsigned kPermissionBits = 07777;

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

PageFile::~PageFile() { discard(); }

bool PageFile::fail(int hostError) {
  const int runError = runErrorOf(hostError);
  failure_ = runError == kDeviceIoError ? "write error" : reasonOf(runError, target_);
  discard();
  return false;
}

void PageFile::discard() {
  if (descriptor_ >= 0) hostfs::closeFile(descriptor_);
  descriptor_ = -1;
  if (!temporary_.empty()) {
    hostfs::removeFile(temporary_);
    forgetTemporaryFile(temporary_);
    temporary_.clear();
  }
}

bool PageFile::open(const std::string& path) {
  target_ = path;
  unsigned mode = kNewFileMode & ~hostfs::creationMask();
  hostfs::FileInfo info;
  if (hostfs::lstatPath(target_, info) == 0) {
    if (info.symbolicLink) {
      if (std::string real = hostfs::canonicalPath(target_); !real.empty()) target_ = real;
    }
    if (hostfs::statPath(target_, info) == 0) {
      if (info.kind == hostfs::Kind::kDirectory) {
        failure_ = "is a directory";
        return false;
      }
      if (info.kind != hostfs::Kind::kRegular) {
        failure_ = "not a regular file";
        return false;
      }
      if (!hostfs::mayWrite(target_)) {
        failure_ = "permission denied";
        return false;
      }
      mode = info.mode & kPermissionBits;
    }
  }

  {
    // Ctrl-C must not come between the file's creation and its registration.
    InterruptsHeld held;
    const int error = hostfs::createTemporary(directoryOf(target_), kTemporaryPrefix,
                                              kTemporarySuffix, temporary_, descriptor_);
    if (error != 0) {
      temporary_.clear();
      descriptor_ = -1;
      return fail(error);
    }
    registerTemporaryFile(temporary_);
  }
  if (const int error = hostfs::setPermissions(descriptor_, mode); error != 0) return fail(error);
  return true;
}

bool PageFile::write(std::string_view bytes) {
  if (descriptor_ < 0) return false;
  if (const int error = hostfs::writeAll(descriptor_, bytes); error != 0) return fail(error);
  return true;
}

bool PageFile::commit() {
  if (descriptor_ < 0) return false;
  if (const int error = hostfs::syncFile(descriptor_); error != 0) return fail(error);
  const int closeError = hostfs::closeFile(descriptor_);
  descriptor_ = -1;
  if (closeError != 0) return fail(closeError);
  if (const int error = hostfs::renamePath(temporary_, target_); error != 0) return fail(error);
  forgetTemporaryFile(temporary_);
  temporary_.clear();
  hostfs::syncDirectory(directoryOf(target_));
  return true;
}

}  // namespace talvoren

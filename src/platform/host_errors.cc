#include "platform/host_errors.h"

#include <cerrno>

namespace talvoren {

namespace {

// The run error numbers of text files (the same numbers as services/errors.h,
// which lies above this layer).
constexpr int kRunFileNotFound = 53;
constexpr int kRunDeviceIoError = 57;
constexpr int kRunDiskFull = 61;
constexpr int kRunBadFileName = 64;
constexpr int kRunTooManyFiles = 67;
constexpr int kRunDeviceUnavailable = 68;
constexpr int kRunPermissionDenied = 70;
constexpr int kRunPathFileAccessError = 75;
constexpr int kRunPathNotFound = 76;

}  // namespace

int dosErrorOf(int hostError) {
  switch (hostError) {
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return kDosAccessDenied;
    case EBADF:
      return kDosInvalidHandle;
    case ENODEV:
    case ENXIO:
      return kDosInvalidDrive;
    case EIO:
      return kDosReadFault;
    default:
      return kDosGeneralFailure;
  }
}

int runErrorOf(int hostError) {
  switch (hostError) {
    case ENOENT:
      return kRunFileNotFound;
    case ENOTDIR:
    case ELOOP:
      return kRunPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return kRunPermissionDenied;
    case EISDIR:
      return kRunPathFileAccessError;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return kRunDiskFull;
    case ENAMETOOLONG:
      return kRunBadFileName;
    case EMFILE:
    case ENFILE:
      return kRunTooManyFiles;
    case ENODEV:
    case ENXIO:
      return kRunDeviceUnavailable;
    case EIO:
    default:
      return kRunDeviceIoError;
  }
}

}  // namespace talvoren

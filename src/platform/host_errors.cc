/*
 * Sorts one host error value, an errno or a kHost* reason, into a DOS number, a run error number
 * or words. The three switches are independent, so a new kHost* value needs a case in each.
 * Without one, the number functions fall to their general default and hostErrorText passes it to
 * strerror_r.
 */
#include "platform/host_errors.h"

#include <cerrno>
#include <cstring>

#include "platform/host_files.h"
#include "platform/run_errors.h"

namespace talvoren {

int dosErrorOf(int hostError) {
  switch (hostError) {
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EILSEQ:  // a name no host file can have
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
    case kHostNotRegularFile:
    case kHostDirectoryNotFile:
    case kHostUntrustedLink:
      return kDosAccessDenied;
    case EBADF:
      return kDosInvalidHandle;
    case ENODEV:
    case ENXIO:
      return kDosInvalidDrive;
    case EIO:
      return kDosReadFault;
    // Zero lands here too and gives 31, so call this only after a failure.
    default:
      return kDosGeneralFailure;
  }
}

int runErrorOf(int hostError) {
  switch (hostError) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ELOOP:
      return kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case kHostNotRegularFile:
    case kHostUntrustedLink:
      return kPermissionDenied;
    // A directory has its own number here, while dosErrorOf folds EISDIR into access denied (5).
    case EISDIR:
    case kHostDirectoryNotFile:
      return kPathFileAccessError;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return kDiskFull;
    case ENAMETOOLONG:
    case EILSEQ:
      return kBadFileName;
    case EMFILE:
    case ENFILE:
      return kTooManyFiles;
    case ENODEV:
    case ENXIO:
      return kDeviceUnavailable;
    case EIO:
    default:
      return kDeviceIoError;
  }
}

std::string hostErrorText(int hostError) {
  switch (hostError) {
    case kHostNotRegularFile:
      return "not a regular file (a FIFO, a device or a socket)";
    case kHostDirectoryNotFile:
      return "not a regular file (a directory)";
    // The words come from this thread's latest refusal, so fetch them before another walk refuses
    // a link.
    case kHostUntrustedLink:
      return hostfs::lastRefusedLink();
    default:
      break;
  }
  char buffer[256] = {};
  // The GNU form returns its text, which may or may not be the buffer.
  return strerror_r(hostError, buffer, sizeof buffer);
}

}  // namespace talvoren

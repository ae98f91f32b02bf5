// The host's error conditions in the numbers an operator knows: DOS error
// numbers for the file services (ECode = 256 + the number) and run error
// numbers for text files. The one place where errno is translated.
#pragma once

#include <string>

namespace talvoren {

// DOS error numbers the file services report.
inline constexpr int kDosInvalidFunction = 1;
inline constexpr int kDosFileNotFound = 2;
inline constexpr int kDosPathNotFound = 3;
inline constexpr int kDosTooManyOpenFiles = 4;
inline constexpr int kDosAccessDenied = 5;
inline constexpr int kDosInvalidHandle = 6;
inline constexpr int kDosInvalidAccessCode = 12;
inline constexpr int kDosInvalidDrive = 15;
inline constexpr int kDosReadFault = 30;
inline constexpr int kDosGeneralFailure = 31;

// talvoren's own reasons for refusing a file, carried where the host's errno
// values are and never one of them.
// A FIFO, a device or a socket where a file is to be read.
inline constexpr int kHostNotRegularFile = 0x10001;
// A directory where a file is to be read.
inline constexpr int kHostDirectoryNotFile = 0x10002;
// A symbolic link on the way that another user may have planted
// (hostfs::lastRefusedLink() says which and why).
inline constexpr int kHostUntrustedLink = 0x10003;

// The DOS error number for a host errno value (never 0).
int dosErrorOf(int hostError);

// The run error number for a host errno value met by a text file (never 0).
int runErrorOf(int hostError);

// The host's own words for an errno value ("No such file or directory").
std::string hostErrorText(int hostError);

}  // namespace talvoren

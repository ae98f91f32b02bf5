// ECode, the code that the file services and the entry store leave behind:
// 0 for success, 256 + the DOS error number for a file service's refused
// request, and the store's own codes below 256. (ExpandedMemoryQuery's -1,
// no manager, is an answer rather than a refusal.)
#pragma once

#include "platform/host_errors.h"

namespace talvoren {

inline constexpr int kECodeServiceBase = 256;

// The ECode of a file service refused with DOS error `dosError`.
constexpr int serviceECode(int dosError) { return kECodeServiceBase + dosError; }

inline constexpr int kECodeInvalidFunction = serviceECode(kDosInvalidFunction);      // 257
inline constexpr int kECodeFileNotFound = serviceECode(kDosFileNotFound);            // 258
inline constexpr int kECodePathNotFound = serviceECode(kDosPathNotFound);            // 259
inline constexpr int kECodeTooManyOpenFiles = serviceECode(kDosTooManyOpenFiles);    // 260
inline constexpr int kECodeAccessDenied = serviceECode(kDosAccessDenied);            // 261
inline constexpr int kECodeInvalidHandle = serviceECode(kDosInvalidHandle);          // 262
inline constexpr int kECodeInvalidAccessCode = serviceECode(kDosInvalidAccessCode);  // 268
inline constexpr int kECodeInvalidDrive = serviceECode(kDosInvalidDrive);            // 271
inline constexpr int kECodeReadFault = serviceECode(kDosReadFault);                  // 286
inline constexpr int kECodeGeneralFailure = serviceECode(kDosGeneralFailure);        // 287

// The entry store's code for a text that finds no room: the store is full.
inline constexpr int kECodeStoreNoRoom = 10;

}  // namespace talvoren

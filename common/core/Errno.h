#pragma once
// The error numbers the system speaks are the device platform's (22 invalid argument, 12 no
// memory, 45 unsupported operation, 93 no such attribute, ...). Linux numbers differ above 34;
// they are translated here, once, where a Linux call's failure enters the system.

namespace common {

// The device's number for a Linux errno value; unknown values pass through unchanged.
int deviceErrno(int linuxErrno);
// The device's number for the calling thread's current errno.
int lastDeviceErrno();
// The text of a device error number (the platform's strerror for its own numbering).
const char* deviceErrnoString(int deviceErrno);

// Device numbers that callers compare against directly.
namespace device_errno {
inline constexpr int kPermission = 1, kNoEntry = 2, kIo = 5, kBadDescriptor = 9, kNoMemory = 12,
                     kAccess = 13, kBusy = 16, kExists = 17, kNotDirectory = 20, kIsDirectory = 21,
                     kInvalid = 22, kNoSpace = 28, kRange = 34, kAgain = 35, kInProgress = 36,
                     kUnsupported = 45, kTimedOut = 60, kConnectionRefused = 61, kLoop = 62,
                     kNameTooLong = 63, kNotEmpty = 66, kNoSys = 78, kOverflow = 84, kCanceled = 89,
                     kIllegalSequence = 92, kNoAttribute = 93, kBadMessage = 94;
}

}  // namespace common

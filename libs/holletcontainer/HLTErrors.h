#pragma once
// The container manager's errors. An error of the daemon's domain (HolletProtocol.h,
// kErrorDomain) carries its code, the formatted description, the underlying error when there is
// one, and "FunctionName" and "SourceFileLine"; raising it with the log flag also writes
// "<line>: <description>" (and " (<underlying>)") at error level. A POSIX error carries an
// errno number with the same location details and is never logged. Operations report the code
// of the error they ended with as their 64-bit result (1: success).
//
//   return fail(HLT_ERROR(ResultCode::NotFound, "No Container with userId: %u ...", uid, ...));

#include <cstdint>
#include <span>

#include "common/core/Error.h"
#include "common/core/Result.h"
#include "common/log/Argument.h"
#include "platform/containermanager/HolletProtocol.h"

namespace hollet {

using platform::containermanager::ResultCode;

inline constexpr std::string_view kFunctionNameKey = "FunctionName";
inline constexpr std::string_view kSourceFileLineKey = "SourceFileLine";

common::Error makeError(const char* function, int line, std::uint64_t code, const common::Error* underlying, bool log,
                        const char* format, std::span<const common::log::Argument> args);
common::Error makePosixError(const char* function, int line, int deviceErrno, const char* format,
                             std::span<const common::log::Argument> args);

template <class... Args>
common::Error errorWithLocation(const char* function, int line, std::uint64_t code, const common::Error* underlying,
                                bool log, const char* format, Args&&... args) {
    common::Error out;
    common::log::withArguments(
        [&](std::span<const common::log::Argument> packed) {
            out = makeError(function, line, code, underlying, log, format, packed);
        },
        std::forward<Args>(args)...);
    return out;
}

template <class... Args>
common::Error errorOverUnderlying(const char* function, int line, std::uint64_t code, const common::Error& underlying,
                                  const char* format, Args&&... args) {
    return errorWithLocation(function, line, code, &underlying, true, format, std::forward<Args>(args)...);
}

template <class... Args>
common::Error posixErrorWithLocation(const char* function, int line, int deviceErrno, const char* format, Args&&... args) {
    common::Error out;
    common::log::withArguments(
        [&](std::span<const common::log::Argument> packed) { out = makePosixError(function, line, deviceErrno, format, packed); },
        std::forward<Args>(args)...);
    return out;
}

constexpr std::uint64_t codeOf(ResultCode c) { return static_cast<std::uint64_t>(c); }

// The 64-bit result an operation reports for `error` (its code, sign-extended).
std::uint64_t errorNumber(const common::Error& error);
bool isError(const common::Error& error, ResultCode code);
// Whether the error is POSIX error `deviceErrno` (the platform's numbering).
bool isPosixError(const common::Error& error, int deviceErrno);

}  // namespace hollet

// Raised and logged; raised silently; raised over an underlying error (logged).
#define HLT_ERROR(code, ...) ::hollet::errorWithLocation(__func__, __LINE__, ::hollet::codeOf(code), nullptr, true, __VA_ARGS__)
#define HLT_ERROR_QUIET(code, ...) \
    ::hollet::errorWithLocation(__func__, __LINE__, ::hollet::codeOf(code), nullptr, false, __VA_ARGS__)
#define HLT_ERROR_OVER(code, underlying, ...) \
    ::hollet::errorOverUnderlying(__func__, __LINE__, ::hollet::codeOf(code), (underlying), __VA_ARGS__)
// An error whose number is not one of ResultCode (another operation's number passed on).
#define HLT_ERROR_NUMBER(number, ...) ::hollet::errorWithLocation(__func__, __LINE__, (number), nullptr, true, __VA_ARGS__)
#define HLT_POSIX_ERROR(deviceErrno, ...) ::hollet::posixErrorWithLocation(__func__, __LINE__, (deviceErrno), __VA_ARGS__)

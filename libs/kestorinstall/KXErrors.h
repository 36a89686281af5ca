#pragma once
// The installation library's errors: every failure it raises for its own reasons is an error
// of KXInstallerErrorDomain with a code of the library's table, the formatted description, the
// underlying error that caused it, "FunctionName" and "SourceFileLine" of the raising
// statement, and whatever the raising site adds (above all the short code under
// "LegacyErrorString", which clients still read). Failed system calls are POSIX errors (the
// device's numbers) built the same way, usually passed on as the underlying error.
//
//   return fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 104, nullptr, nullptr, "Input Path cannot be nil"));
//
// The "logged" builders also write one error line under the raising function: "%d: %@" (line,
// description), or "%d: %@ (%@:%ld %@)" with the underlying error's domain, code and
// description.

#include <cstdint>
#include <span>
#include <string_view>

#include "common/core/Error.h"
#include "common/log/Argument.h"
#include "platform/install/KestorInstallerProtocol.h"

namespace kestor {

inline constexpr std::string_view kKXInstallerErrorDomain = platform::install::kKXInstallerErrorDomain;
inline constexpr std::string_view kKXFunctionNameErrorKey = "FunctionName";
inline constexpr std::string_view kKXSourceFileLineErrorKey = "SourceFileLine";
inline constexpr std::string_view kKXPathArgumentErrorKey = "PathArgument";
inline constexpr std::string_view kKXLibTTRErrorNumberKey = "LibTTRErrorNumber";
inline constexpr std::string_view kKXLegacyErrorStringKey = common::kLegacyErrorStringKey;

// Steps 1-5 of building: the given user info, then the description (when a format is given),
// the underlying error and the location, each replacing an entry of the same key.
common::Error KXCreateErrorV(const char* function, int line, std::string_view domain, std::int64_t code,
                             const common::Error* underlying, const common::Dictionary* userInfo, const char* format,
                             std::span<const common::log::Argument> args);
common::Error KXCreateAndLogErrorV(const char* function, int line, std::string_view domain, std::int64_t code,
                                   const common::Error* underlying, const common::Dictionary* userInfo, const char* format,
                                   std::span<const common::log::Argument> args);

template <bool Log, class... Args>
common::Error KXCreateError(const char* function, int line, std::string_view domain, std::int64_t code,
                            const common::Error* underlying, const common::Dictionary* userInfo, const char* format,
                            Args&&... args) {
    common::Error out;
    common::log::withArguments(
        [&](std::span<const common::log::Argument> packed) {
            out = Log ? KXCreateAndLogErrorV(function, line, domain, code, underlying, userInfo, format, packed)
                      : KXCreateErrorV(function, line, domain, code, underlying, userInfo, format, packed);
        },
        std::forward<Args>(args)...);
    return out;
}

// A user-info dictionary holding only a short code.
common::Dictionary KXLegacyUserInfo(std::string_view legacyErrorString);

// Whether `error` is the POSIX error `deviceErrno` / the installer error `code`.
bool KXIsPosixError(const common::Error& error, int deviceErrno);
bool KXIsInstallerError(const common::Error& error, std::int64_t code);

// A logged failure of KXInstallerErrorDomain: `underlying` (or nullptr) beneath it and
// `legacy` (or nullptr) as its short code.
template <class... Args>
common::Unexpected KXFailure(const char* function, int line, std::int64_t code, const common::Error* underlying, const char* legacy,
                             const char* format, Args&&... args) {
    const common::Dictionary info = legacy ? KXLegacyUserInfo(legacy) : common::Dictionary{};
    return common::Unexpected(KXCreateError<true>(function, line, kKXInstallerErrorDomain, code, underlying, legacy ? &info : nullptr,
                                                  format, std::forward<Args>(args)...));
}

}  // namespace kestor

// (domain, code, underlying error pointer or nullptr, user info pointer or nullptr, format, args...)
#define KX_ERROR(...) ::kestor::KXCreateError<false>(__func__, __LINE__, __VA_ARGS__)
#define KX_LOGGED_ERROR(...) ::kestor::KXCreateError<true>(__func__, __LINE__, __VA_ARGS__)
// (code, underlying error pointer or nullptr, short code or nullptr, format, args...)
#define KX_FAIL(...) ::kestor::KXFailure(__func__, __LINE__, __VA_ARGS__)
// A POSIX error of a failed call: (device errno, format, args...), never logged.
#define KX_POSIX_ERROR(deviceErrno, ...)                                                                       \
    ::kestor::KXCreateError<false>(__func__, __LINE__, ::common::kPosixErrorDomain, (deviceErrno), nullptr, \
                                   nullptr, __VA_ARGS__)

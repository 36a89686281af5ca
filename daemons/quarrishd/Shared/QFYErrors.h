#pragma once
// The daemon's errors: the QFYErrorDomain codes (also the result codes of the installer
// receiver's messages to the phone) and the two constructors. Every error the daemon builds
// carries its description, the underlying error when there is one, and "FunctionName" and
// "SourceFileLine" of the call that built it. Descriptions use the log's formats.
//
//   return QFY_ERROR(kQFYErrorMalformed, "Hello message did not have app size key set; got dict: %@", hello);

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/core/Error.h"
#include "common/log/Argument.h"

namespace quarrishd {

inline constexpr std::string_view QFYErrorDomain = "QFYErrorDomain";
inline constexpr std::string_view kQFYFunctionNameKey = "FunctionName";
inline constexpr std::string_view kQFYSourceFileLineKey = "SourceFileLine";

enum QFYErrorCode : std::int64_t {
    kQFYSuccess = 0,
    kQFYErrorResource = 1,           // no connection object, memory, socket flags, staging directory, ...
    kQFYErrorSendFailed = 2,
    kQFYErrorReceiveFailed = 3,
    kQFYErrorSocketClosed = 4,       // end of stream, the peer's shutdown record, a forced close
    kQFYErrorCancelled = 6,          // cancelled by the phone
    kQFYErrorNoActiveDevice = 8,
    kQFYErrorExtractionFailed = 9,
    kQFYErrorNotEnoughSpace = 12,
    kQFYErrorInstallationUnavailable = 13,
    kQFYErrorUnexpected = 14,        // not expected in the current state
    kQFYErrorMalformed = 15,
    kQFYErrorDictionaryTooBig = 16,
    kQFYErrorInstallFailed = 17,
    kQFYErrorNoSetupReply = 18,
    kQFYErrorNoSuchApp = 19,
    kQFYErrorBadPreferencesUpdate = 20,
    kQFYErrorNoReply = 26,
    kQFYErrorNotEntitled = 27,
    kQFYErrorMissingCapabilities = 29,
    kQFYErrorCapabilityCheckFailed = 30,
    kQFYErrorBlocked = 31,
    kQFYErrorRemovingUserDataFailed = 36,
};

namespace detail {
std::string formatDescription(const char* format, std::span<const common::log::Argument> arguments);
common::Error buildError(std::string_view function, int line, std::string_view domain, std::int64_t code,
                         std::optional<std::string> description, const std::optional<common::Error>& underlying,
                         const common::Dictionary* userInfo, bool log);
}  // namespace detail

// The description is the formatted text; without a format, the system's text for the code
// (a system error number then). Nothing is logged.
template <class... Args>
common::Error QFYCreateError(std::string_view function, int line, std::string_view domain, std::int64_t code,
                             const char* format, Args&&... args) {
    std::optional<std::string> description;
    if (format) {
        common::log::withArguments(
            [&](std::span<const common::log::Argument> packed) { description = detail::formatDescription(format, packed); },
            std::forward<Args>(args)...);
    }
    return detail::buildError(function, line, domain, code, std::move(description), std::nullopt, nullptr, false);
}

// With a format: the description, logged at error level as "<line>: <description>" (with
// " (<underlying>)" when there is one). Without a format: no description and no line.
template <class... Args>
common::Error QFYCreateAndLogError(std::string_view function, int line, std::string_view domain, std::int64_t code,
                                   const std::optional<common::Error>& underlying, const common::Dictionary* userInfo,
                                   const char* format, Args&&... args) {
    std::optional<std::string> description;
    if (format) {
        common::log::withArguments(
            [&](std::span<const common::log::Argument> packed) { description = detail::formatDescription(format, packed); },
            std::forward<Args>(args)...);
    }
    return detail::buildError(function, line, domain, code, std::move(description), underlying, userInfo, true);
}

// QFYCreateError with an underlying error: for errors whose owner decides whether to log them
// (the record socket's, which end the socket and are logged there unless ordinary).
template <class... Args>
common::Error QFYCreateErrorWithUnderlying(std::string_view function, int line, std::int64_t code,
                                           const std::optional<common::Error>& underlying, const char* format,
                                           Args&&... args) {
    std::string description;
    common::log::withArguments(
        [&](std::span<const common::log::Argument> packed) { description = detail::formatDescription(format, packed); },
        std::forward<Args>(args)...);
    return detail::buildError(function, line, QFYErrorDomain, code, std::move(description), underlying, nullptr, false);
}

// The error itself when it is of the POSIX domain, else the first POSIX error down its chain
// of underlying errors; none without one.
std::optional<common::Error> QFYUnderlyingPOSIXError(const std::optional<common::Error>& error);

}  // namespace quarrishd

#define QFY_ERROR(code, ...)                                                                                \
    ::quarrishd::QFYCreateAndLogError(__func__, __LINE__, ::quarrishd::QFYErrorDomain, code, std::nullopt, \
                                      nullptr, __VA_ARGS__)
#define QFY_QUIET_ERROR(underlying, code, ...) \
    ::quarrishd::QFYCreateErrorWithUnderlying(__func__, __LINE__, code, underlying, __VA_ARGS__)
#define QFY_ERROR_UNDER(underlying, code, ...)                                                             \
    ::quarrishd::QFYCreateAndLogError(__func__, __LINE__, ::quarrishd::QFYErrorDomain, code, underlying, \
                                      nullptr, __VA_ARGS__)

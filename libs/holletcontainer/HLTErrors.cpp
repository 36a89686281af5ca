#include "libs/holletcontainer/HLTErrors.h"

#include "common/log/Format.h"
#include "libs/holletcontainer/HLTLog.h"

namespace hollet {

namespace pc = platform::containermanager;

common::Error makeError(const char* function, int line, std::uint64_t code, const common::Error* underlying, bool log,
                        const char* format, std::span<const common::log::Argument> args) {
    common::Error error(std::string(pc::kErrorDomain), static_cast<std::int64_t>(code));
    std::optional<std::string> description;
    if (format) {
        description = common::log::formatMessage(format, args, {common::log::Privacy::Reveal});
        error.setDetail(std::string(common::kLocalizedDescriptionKey), common::Value(*description));
    }
    if (underlying) error.setUnderlying(*underlying);
    error.setDetail(std::string(kFunctionNameKey), common::Value(function));
    error.setDetail(std::string(kSourceFileLineKey), common::Value::int64(line));
    if (log && description) {
        if (underlying) writeLog(kLogError, function, "%d: %@ (%@)", line, *description, underlying->description());
        else writeLog(kLogError, function, "%d: %@", line, *description);
    }
    return error;
}

common::Error makePosixError(const char* function, int line, int deviceErrno, const char* format,
                             std::span<const common::log::Argument> args) {
    common::Error error(std::string(common::kPosixErrorDomain), deviceErrno);
    error.setDetail(std::string(common::kLocalizedDescriptionKey),
                    common::Value(common::log::formatMessage(format, args, {common::log::Privacy::Reveal})));
    error.setDetail(std::string(kFunctionNameKey), common::Value(function));
    error.setDetail(std::string(kSourceFileLineKey), common::Value::int64(line));
    return error;
}

std::uint64_t errorNumber(const common::Error& error) { return static_cast<std::uint64_t>(error.code()); }

bool isError(const common::Error& error, ResultCode code) {
    return error.is(pc::kErrorDomain, static_cast<std::int64_t>(code));
}

bool isPosixError(const common::Error& error, int deviceErrno) { return error.is(common::kPosixErrorDomain, deviceErrno); }

}  // namespace hollet

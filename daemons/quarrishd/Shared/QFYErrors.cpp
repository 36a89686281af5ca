#include "daemons/quarrishd/Shared/QFYErrors.h"

#include "common/core/Errno.h"
#include "common/log/Format.h"
#include "daemons/quarrishd/Shared/QFYLog.h"

namespace quarrishd {

namespace detail {

std::string formatDescription(const char* format, std::span<const common::log::Argument> arguments) {
    return common::log::formatMessage(format, arguments, common::log::FormatOptions{common::log::Privacy::Reveal, 0});
}

common::Error buildError(std::string_view function, int line, std::string_view domain, std::int64_t code,
                         std::optional<std::string> description, const std::optional<common::Error>& underlying,
                         const common::Dictionary* userInfo, bool log) {
    common::Dictionary details = userInfo ? *userInfo : common::Dictionary{};
    if (!log && !description) description = common::deviceErrnoString(static_cast<int>(code));
    if (description) {
        details[std::string(common::kLocalizedDescriptionKey)] = *description;
        if (log && QFYShouldLog(kQFYLogError)) {
            if (underlying)
                platform::servicelog::MOLogWrite(QFYLogHandle(), kQFYLogError, function, "%d: %@ (%@)", line, *description,
                                                 *underlying);
            else
                platform::servicelog::MOLogWrite(QFYLogHandle(), kQFYLogError, function, "%d: %@", line, *description);
        }
    }
    common::Error error(std::string(domain), code, std::move(details));
    if (underlying) error.setUnderlying(*underlying);
    error.setDetail(std::string(kQFYFunctionNameKey), std::string(function));
    error.setDetail(std::string(kQFYSourceFileLineKey), common::Value::int64(line));
    return error;
}

}  // namespace detail

std::optional<common::Error> QFYUnderlyingPOSIXError(const std::optional<common::Error>& error) {
    for (std::optional<common::Error> at = error; at; at = at->underlying())
        if (at->domain() == common::kPosixErrorDomain) return at;
    return std::nullopt;
}

}  // namespace quarrishd

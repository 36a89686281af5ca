#include "libs/kestorinstall/KXErrors.h"

#include "common/log/Format.h"
#include "libs/kestorinstall/KXLog.h"

namespace kestor {

common::Error KXCreateErrorV(const char* function, int line, std::string_view domain, std::int64_t code,
                             const common::Error* underlying, const common::Dictionary* userInfo, const char* format,
                             std::span<const common::log::Argument> args) {
    common::Error error(std::string(domain), code, userInfo ? *userInfo : common::Dictionary{});
    if (format)
        error.setDetail(std::string(common::kLocalizedDescriptionKey),
                        common::Value(common::log::formatMessage(format, args, {common::log::Privacy::Reveal})));
    if (underlying) error.setUnderlying(*underlying);
    error.setDetail(std::string(kKXFunctionNameErrorKey), common::Value(function));
    error.setDetail(std::string(kKXSourceFileLineErrorKey), common::Value::int64(line));
    return error;
}

common::Error KXCreateAndLogErrorV(const char* function, int line, std::string_view domain, std::int64_t code,
                                   const common::Error* underlying, const common::Dictionary* userInfo, const char* format,
                                   std::span<const common::log::Argument> args) {
    common::Error error = KXCreateErrorV(function, line, domain, code, underlying, userInfo, format, args);
    const std::string description = error.localizedDescription();
    if (underlying)
        KXWriteLog(kKXLogError, function, "%d: %@ (%@:%ld %@)", line, description, underlying->domain(),
                   static_cast<long>(underlying->code()), underlying->localizedDescription());
    else
        KXWriteLog(kKXLogError, function, "%d: %@", line, description);
    return error;
}

common::Dictionary KXLegacyUserInfo(std::string_view legacyErrorString) {
    return {{std::string(kKXLegacyErrorStringKey), common::Value(std::string(legacyErrorString))}};
}

bool KXIsPosixError(const common::Error& error, int deviceErrno) { return error.is(common::kPosixErrorDomain, deviceErrno); }
bool KXIsInstallerError(const common::Error& error, std::int64_t code) { return error.is(kKXInstallerErrorDomain, code); }

}  // namespace kestor

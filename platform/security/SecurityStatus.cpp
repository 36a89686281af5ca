/*
 * Converts between SecurityStatus and the general error type: the status travels as the error's
 * code, and the domain tells whether a code may be read back as one.
 */
#include "platform/security/SecurityStatus.h"

namespace platform::security {

common::Error securityError(SecurityStatus status, std::string description) {
    return common::Error(std::string(kSecurityErrorDomain), static_cast<std::int64_t>(status), std::move(description));
}

std::optional<SecurityStatus> securityStatusOf(const common::Error& error) {
    if (error.domain() != kSecurityErrorDomain) return std::nullopt;
    return static_cast<SecurityStatus>(error.code());
}

}  // namespace platform::security

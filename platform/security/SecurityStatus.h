#pragma once
// Status codes of the security services, carried as the code of a common::Error in
// kSecurityErrorDomain. Callers compare codes, so the numbers are the platform's own.
// No error text made here ever holds an item's secret or a key's bytes.

#include <cstdint>
#include <optional>
#include <string>

#include "common/core/Error.h"
#include "common/core/Result.h"

namespace platform::security {

inline constexpr std::string_view kSecurityErrorDomain = "com.tamsor.security.ErrorDomain";

enum class SecurityStatus : std::int32_t {
    Success = 0,
    Unimplemented = -4,
    Param = -50,
    Allocate = -108,
    NotAvailable = -25291,           // the keychain store cannot be opened
    AuthFailed = -25293,             // a stored secret failed its integrity check
    DuplicateItem = -25299,
    ItemNotFound = -25300,
    InteractionNotAllowed = -25308,  // the item's accessibility forbids it in this lock state
    MissingEntitlement = -34018,     // an access group outside the process's keychain-access-groups
    Decode = -26275,                 // key, certificate or PEM bytes that do not parse
    TlsProtocol = -9800,
    TlsClosedGraceful = -9805,
    TlsClosedAbort = -9806,
    TlsCertificateChainInvalid = -9807,
    TlsBadCertificate = -9808,
};

common::Error securityError(SecurityStatus status, std::string description);

inline common::Unexpected securityFailure(SecurityStatus status, std::string description) {
    return common::Unexpected(securityError(status, std::move(description)));
}

// The status an error carries; none when it is not of the security domain.
std::optional<SecurityStatus> securityStatusOf(const common::Error& error);

// 0 for success, else the error's code when of the security domain, else Param.
template <class T>
std::int32_t statusCodeOf(const common::Result<T>& result) {
    if (result) return 0;
    auto status = securityStatusOf(result.error());
    return static_cast<std::int32_t>(status.value_or(SecurityStatus::Param));
}

}  // namespace platform::security

#pragma once
// The device's built-in identity, as the host-link daemon provisions it: a keychain item of the
// access group "brockel-identities" labelled "com.tamsor.brockel.identity.activation" whose
// secret holds, each in PEM, the certificate, its private key and then the certificates that
// issued it.

#include <optional>
#include <string_view>

#include "platform/security/TlsStream.h"

namespace hostlink {

inline constexpr std::string_view kBuiltInIdentityAccessGroup = "brockel-identities";
inline constexpr std::string_view kBuiltInIdentityLabel = "com.tamsor.brockel.identity.activation";
inline constexpr std::string_view kBuiltInIdentityService = "identity";

// None when the item is missing or does not hold a certificate and its key.
std::optional<platform::security::TlsIdentity> copyBuiltInIdentity();

}  // namespace hostlink

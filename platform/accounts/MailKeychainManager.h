#pragma once
// The mail framework's S/MIME side that configuration profiles reach: the trust policy for
// encrypting mail to an address, and the certificate mail to an address is encrypted for, kept
// in the keychain under the address.

#include <optional>
#include <string_view>

#include "common/core/Result.h"
#include "platform/security/Certificate.h"
#include "platform/security/SmimeTrust.h"

namespace platform::accounts {

inline constexpr std::string_view kSmimeEncryptionCertificateService = "com.tamsor.mail.smime-encryption-certificate";

// None for text that is no address ("local@domain").
std::optional<security::SmimePolicy> copySmimeEncryptionPolicyForAddress(std::string_view address);
common::Result<void> saveEncryptionCertificateForAddress(const security::Certificate& certificate, std::string_view address);
std::optional<security::Certificate> encryptionCertificateForAddress(std::string_view address);

}  // namespace platform::accounts

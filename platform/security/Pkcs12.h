#pragma once
// PKCS #12 archives over OpenSSL 3: the identities (a certificate with its private key, and the
// other certificates that came with it) an archive holds, and an archive made of one identity.
// Every failure is a common::Error of kSecurityErrorDomain: AuthFailed for a wrong password
// (the archive's integrity check or a key that does not decrypt), Decode for bytes that are not
// an archive.

#include <span>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "platform/security/TlsStream.h"

namespace platform::security {

// Each private key of the archive with the certificate it belongs to, in archive order, and the
// archive's other certificates as its intermediates; a key without its certificate is no identity.
common::Result<std::vector<TlsIdentity>> importPkcs12(std::span<const std::uint8_t> archive, std::string_view password);
common::Result<common::Bytes> exportPkcs12(const TlsIdentity& identity, std::string_view password);

}  // namespace platform::security

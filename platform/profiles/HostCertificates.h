#pragma once
// Certificates a paired host presented, kept in the keychain under the host's identifier (the
// mapped label): one generic-password item per host, of service kHostCertificateKeychainService
// and account the host identifier, holding the certificate's DER, usable after the first unlock
// and never leaving this device. A stored certificate is referred to by the SHA-256 of its DER.

#include <optional>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::profiles {

inline constexpr std::string_view kHostCertificateKeychainService = "com.tamsor.tavrin.host-certificate";

// Stores (or replaces) the host's certificate; the stored certificate's reference.
common::Result<common::Bytes> setHostCertificateDataForMappedLabel(const common::Bytes& data, std::string_view hostIdentifier);
// The host's stored certificate; none when there is none or the keychain cannot be read.
std::optional<common::Bytes> hostCertificateDataForMappedLabel(std::string_view hostIdentifier);

}  // namespace platform::profiles

#pragma once
// A bare certificate file given where a profile is expected: one DER or PEM certificate, or a
// PKCS #12 archive of an identity, installs as a profile that wraps it in one certificate
// payload. Its identifier and UUIDs come from the file's SHA-256, so the same file installed
// again replaces its own profile.

#include <optional>
#include <span>
#include <string_view>

#include "common/value/Value.h"

namespace platform::profiles {

// Marks a wrapper profile in its stub; profile data from outside never keeps it.
inline constexpr std::string_view kCertificateWrapperKey = "TGIsCertificateWrapper";
inline constexpr std::string_view kCertificateWrapperIdentifierPrefix = "com.tamsor.certificate.";

// The profile dictionary that wraps the file; none when it is no certificate or archive. A
// certificate's profile is named by its subject; an archive's, which opens only with its
// password, by a generic name until it is installed.
std::optional<common::Dictionary> certificateWrapperProfileDictionary(std::span<const std::uint8_t> data);

}  // namespace platform::profiles

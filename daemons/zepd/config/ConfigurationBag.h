#pragma once
// The signed configuration bag of a push environment: the checks a fetched body passes before
// the daemon believes it (a property list holding the bag, its signature and the certificates
// that vouch for the signer), and how long the server says it stays valid.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/security/Certificate.h"

namespace zepd {

// Error codes of the push client framework's domain for a configuration that cannot be loaded.
enum ZEPConfigurationErrorCode : std::int64_t {
    ZEPConfigurationErrorSecurity = 1,  // a trust object or policy could not be made or evaluated
    ZEPConfigurationErrorInvalid = 2,   // the answer or the bag is not what the service sends
};

common::Error ZEPConfigurationError(ZEPConfigurationErrorCode code, std::string description);

// The roots a bag's signer must chain to (and HTTPS configuration servers too): the PEM
// certificates of this device file, a setting of the deployment. None when it is missing.
inline constexpr std::string_view kZEPConfigurationAnchorsPath = "/System/Library/Verrowmark/ConfigurationRoots.pem";
std::vector<platform::security::Certificate> ZEPConfigurationAnchors();

// The configuration dictionary of a fetched body, once its signer's chain is trusted for `host`
// under one of `anchors` and the RSA signature (PKCS #1 v1.5, SHA-1) over the bag matches.
common::Result<common::Dictionary> ZEPVerifiedConfigurationBag(std::span<const std::uint8_t> body,
                                                               const std::string& host,
                                                               const std::vector<platform::security::Certificate>& anchors);

// Seconds of validity a "Cache-Control" header gives: its leading integer when that is 1 or
// more, else the last "max-age=" above 0 among its comma-separated parts, else 0.
std::int64_t ZEPConfigurationValidity(const std::optional<std::string>& cacheControl);

}  // namespace zepd

#pragma once
// The certificate trust UI library: the names an app and the trust prompt relay share, the
// alert's texts, and the app side of asking. An app that cannot trust a server's certificate
// sends kVouchelPresentTrustInfoMessage with the trust information to the relay's messaging
// centre (a named service) and waits for {kVouchelTrustResponseKey: 0 cancel | 2 continue}.

#include <optional>
#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::ipc {
class Peer;
}

namespace platform::certtrustui {

inline constexpr std::string_view kVouchelMessagingCenterRelayName = "com.tamsor.Vouchel.relay";
inline constexpr std::string_view kVouchelMessagingCenterActualName = "com.tamsor.Vouchel.sheet";
inline constexpr std::string_view kVouchelPresentTrustInfoMessage = "PresentTrustInfo";
inline constexpr std::string_view kVouchelTrustDigestKey = "TrustDigest";
inline constexpr std::string_view kVouchelTrustHostnameKey = "TrustHostname";
inline constexpr std::string_view kVouchelTrustAllowCertificateTrustKey = "AllowCertificateTrust";
inline constexpr std::string_view kVouchelTrustShowContinueKey = "ShowContinue";
inline constexpr std::string_view kVouchelTrustShowCertificateDetailsKey = "ShowCertificateDetails";
inline constexpr std::string_view kVouchelTrustResponseKey = "TrustResponse";
// The message on the wire: {kMessageNameKey: name, kUserInfoKey: the trust information}.
inline constexpr std::string_view kMessageNameKey = "MessageName";
inline constexpr std::string_view kUserInfoKey = "UserInfo";

inline constexpr std::int64_t kTrustResponseCancel = 0;
inline constexpr std::int64_t kTrustResponseContinue = 2;

// The library's English text for `key` ("UNTRUSTED_CERT_TITLE", ...); none for an unknown key.
std::optional<std::string> localizedString(std::string_view key);

// The app that runs `peer`'s executable (an app whose bundle holds it), and its title.
std::optional<std::string> bundleIDFromAuditToken(const ipc::Peer& peer);
std::optional<std::string> localizedAppTitleForBundleID(const std::string& bundleIdentifier);

// The app's side: asks the relay and waits for the wearer's answer.
common::Result<common::Value> presentTrustInfo(const common::Dictionary& trustInfo);

}  // namespace platform::certtrustui

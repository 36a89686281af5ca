#pragma once
// The device identity the courier logs in with: a certificate and its private key, kept in the
// keychain as the daemon's own copy (access group of the push service, label
// "ZEPClientIdentity") and, as the host-link service provisions it, the device identity
// (access group "brockel-identities", label "com.tamsor.brockel.identity.activation"). An
// identity item's secret holds the certificate and the key, both PEM. Main queue only.

#include <optional>
#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "platform/security/Certificate.h"
#include "platform/security/PrivateKey.h"

namespace platform::security {
class Keychain;
}

namespace zepd {

inline constexpr std::string_view kZEPClientIdentityLabel = "ZEPClientIdentity";
inline constexpr std::string_view kZEPDeviceIdentityAccessGroup = "brockel-identities";
inline constexpr std::string_view kZEPDeviceIdentityLabel = "com.tamsor.brockel.identity.activation";

struct ZEPIdentity {
    platform::security::Certificate certificate;
    std::optional<platform::security::PrivateKey> privateKey;  // none when the key cannot be read
};

enum class ZEPIdentityItem { Own, Device };

// None when the item is absent or unreadable (logged, except not-found).
std::optional<ZEPIdentity> ZEPCopyIdentity(platform::security::Keychain& keychain, ZEPIdentityItem which);
common::Result<void> ZEPAddIdentity(platform::security::Keychain& keychain, ZEPIdentityItem which,
                                    const platform::security::Certificate& certificate,
                                    const platform::security::PrivateKey& key);
common::Result<void> ZEPDeleteIdentity(platform::security::Keychain& keychain, ZEPIdentityItem which);

}  // namespace zepd

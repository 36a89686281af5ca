#include "libs/hostlink/BuiltInIdentity.h"

#include <string>

#include "common/log/Log.h"
#include "platform/security/Keychain.h"

namespace hostlink {

namespace {

const common::Log kBuiltInIdentityLog{"com.tamsor.hostlink", "identity"};

// The PEM block of the private key, from its BEGIN line to the end of its END line.
std::optional<std::string> privateKeyBlock(const std::string& pem) {
    for (std::size_t at = pem.find("-----BEGIN "); at != std::string::npos; at = pem.find("-----BEGIN ", at + 1)) {
        const std::size_t lineEnd = pem.find('\n', at);
        if (pem.substr(at, lineEnd - at).find("PRIVATE KEY") == std::string::npos) continue;
        const std::size_t end = pem.find("-----END ", at);
        if (end == std::string::npos) return std::nullopt;
        const std::size_t blockEnd = pem.find("-----", end + 9);
        return blockEnd == std::string::npos ? std::nullopt : std::optional(pem.substr(at, blockEnd + 5 - at));
    }
    return std::nullopt;
}

}  // namespace

std::optional<platform::security::TlsIdentity> copyBuiltInIdentity() {
    auto keychain = platform::security::Keychain::open();
    if (!keychain) {
        kBuiltInIdentityLog.error("cannot open the keychain: %@", keychain.error());
        return std::nullopt;
    }
    platform::security::KeychainQuery query;
    query.service = std::string(kBuiltInIdentityService);
    query.accessGroup = std::string(kBuiltInIdentityAccessGroup);
    query.label = std::string(kBuiltInIdentityLabel);
    auto item = (*keychain)->copyFirst(query);
    if (!item) return std::nullopt;
    auto certificates = platform::security::Certificate::allFromPem(item->data);
    const std::string text(item->data.begin(), item->data.end());
    const auto keyBlock = privateKeyBlock(text);
    if (!certificates || certificates->empty() || !keyBlock) {
        kBuiltInIdentityLog.error("the built-in identity item holds no certificate and key");
        return std::nullopt;
    }
    auto key = platform::security::PrivateKey::fromPem(std::span(reinterpret_cast<const std::uint8_t*>(keyBlock->data()), keyBlock->size()));
    if (!key) {
        kBuiltInIdentityLog.error("the built-in identity's key does not read: %@", key.error());
        return std::nullopt;
    }
    platform::security::TlsIdentity identity{certificates->front(), std::move(*key), {}};
    identity.intermediates.assign(certificates->begin() + 1, certificates->end());
    return identity;
}

}  // namespace hostlink

#include "daemons/zepd/courier/ZEPClientIdentity.h"

#include "common/log/Log.h"
#include "platform/push/PushProtocol.h"
#include "platform/security/Keychain.h"
#include "platform/security/SecurityStatus.h"

namespace zepd {

namespace {

const common::Log kZEPClientIdentityLog{"com.tamsor.zepd", "identity"};
constexpr std::string_view kIdentityService = "identity";

platform::security::KeychainQuery queryFor(ZEPIdentityItem which) {
    platform::security::KeychainQuery q;
    q.service = std::string(kIdentityService);
    q.accessGroup = which == ZEPIdentityItem::Own ? std::string(platform::push::kBundleIdentifier)
                                                  : std::string(kZEPDeviceIdentityAccessGroup);
    q.label = which == ZEPIdentityItem::Own ? std::string(kZEPClientIdentityLabel) : std::string(kZEPDeviceIdentityLabel);
    return q;
}

}  // namespace

std::optional<ZEPIdentity> ZEPCopyIdentity(platform::security::Keychain& keychain, ZEPIdentityItem which) {
    auto items = keychain.copyMatching(queryFor(which));
    if (!items || items->empty()) {
        if (!items && items.error().code() != static_cast<std::int64_t>(platform::security::SecurityStatus::ItemNotFound))
            kZEPClientIdentityLog.error("SecItemCopyMatching() failed: %ld", static_cast<long>(items.error().code()));
        return std::nullopt;
    }
    const common::Bytes& pem = items->front().data;
    auto certificate = platform::security::Certificate::fromPem(pem);
    if (!certificate) {
        kZEPClientIdentityLog.error("The identity item holds no certificate: %@", certificate.error());
        return std::nullopt;
    }
    ZEPIdentity identity{std::move(*certificate), std::nullopt};
    // The key's block follows the certificate's.
    const std::string text(pem.begin(), pem.end());
    const std::size_t end = text.find("-----END CERTIFICATE-----");
    const std::size_t keyStart = end == std::string::npos ? std::string::npos : text.find("-----BEGIN", end);
    if (keyStart != std::string::npos)
        if (auto key = platform::security::PrivateKey::fromPem(std::span(pem).subspan(keyStart))) identity.privateKey = std::move(*key);
    return identity;
}

common::Result<void> ZEPAddIdentity(platform::security::Keychain& keychain, ZEPIdentityItem which,
                                    const platform::security::Certificate& certificate,
                                    const platform::security::PrivateKey& key) {
    const auto q = queryFor(which);
    platform::security::KeychainItem item;
    item.service = *q.service;
    item.accessGroup = *q.accessGroup;
    item.label = *q.label;
    item.accessibility = platform::security::Accessibility::AlwaysThisDeviceOnly;
    item.data = certificate.toPem();
    auto keyPem = key.toPem();
    if (!keyPem) return common::fail(keyPem.error());
    item.data.insert(item.data.end(), keyPem->begin(), keyPem->end());
    return keychain.add(item);
}

common::Result<void> ZEPDeleteIdentity(platform::security::Keychain& keychain, ZEPIdentityItem which) {
    return keychain.remove(queryFor(which));
}

}  // namespace zepd

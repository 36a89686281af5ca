#pragma once
// The global HTTP proxy payload's handler: the proxy settings become the managed "Proxies" of
// the network configuration's preference domain, announced in the dynamic store; a manual
// proxy's credential goes to the URL credential storage, with a copy in the keychain that
// brings it back after a set aside.

#include <optional>

#include "daemons/tavrind/NewHandlers/TGNewPayloadHandler.h"
#include "platform/url/URLCredentialStorage.h"

namespace tavrind {

class TGNewGlobalHTTPProxyPayloadHandler : public TGNewPayloadHandler {
public:
    using TGNewPayloadHandler::TGNewPayloadHandler;

    common::Array userInputFields() override;
    common::Result<void> preflightUserInputResponses(const common::Array& responses) override;
    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    void setAside() override;
    void unsetAside() override;
    void remove() override;

    // The "Proxies" dictionary of the payload's settings.
    common::Dictionary proxiesDictionary() const;
    // 1 manual, 0 automatic (a payload's "Manual" or "Auto" too), another number as it is.
    std::int64_t proxyType() const;

private:
    std::optional<std::string> proxyPassword() const;
    std::vector<platform::url::ProtectionSpace> protectionSpaces() const;
    void applyProxyCredential(const platform::url::URLCredential& credential) const;
    void removeProxyCredential() const;
    void recoverProxyCredential() const;
    bool install() const;
    void removeProxies() const;
    bool sendProxyChangeNotification() const;

    std::optional<std::string> answeredPassword_;
};

}  // namespace tavrind

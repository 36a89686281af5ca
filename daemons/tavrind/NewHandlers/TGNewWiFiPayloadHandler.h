#pragma once
// The Wi-Fi payload's handler: the payload becomes a known network of the Wi-Fi manager, marked
// with the payload's UUID, with its password in the keychain and, for a proxy or a QoS policy, a
// network set of its own in the network configuration. An update sets the network aside under
// a temporary UUID; removal takes the network and the proxy credential away.

#include <optional>
#include <string>

#include "daemons/tavrind/NewHandlers/TGNewPayloadHandler.h"
#include "platform/url/URLCredentialStorage.h"
#include "platform/wifi/WiFiManagerClient.h"

namespace tavrind {

class TGNewWiFiPayloadHandler : public TGNewPayloadHandler {
public:
    TGNewWiFiPayloadHandler(platform::profiles::Payload payload, std::weak_ptr<TGProfileHandler> owner);

    common::Array userInputFields() override;
    // Both apply the answers: a final answer that no preflight saw still counts.
    void setUserInputResponses(common::Array responses) override;
    common::Result<void> preflightUserInputResponses(const common::Array& responses) override;
    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    bool isInstalled() override;
    void setAside() override;
    void unsetAside() override;
    void remove() override;

    // The network record of the payload (without the network-set step).
    common::Result<platform::wifi::Network> networkRecord(const common::Dictionary& options) const;
    // An MCC/MNC entry whose fourth character is "0" gets "F" there.
    static std::string rewrittenMCCAndMNC(std::string entry);
    // 0 none, 1 automatic, 2 manual.
    std::int64_t proxyType() const;

private:
    std::string ssid() const;
    std::optional<std::string> username() const;
    std::optional<std::string> password() const;
    bool usernameRequired() const;
    // A secured network with neither its password nor an EAP exchange that brings its own (a
    // certificate, a one-time password).
    bool passwordRequired() const;
    // The EAP configuration as the record carries it: without its secrets.
    common::Result<common::Dictionary> eapClientDictionary() const;
    // Those secrets by their paths in the configuration.
    common::Dictionary eapSecrets() const;
    common::Dictionary proxiesEntity() const;
    common::Result<void> configureNetworkService(platform::wifi::Network& network);
    common::Result<void> applyProxyCredential(const platform::url::URLCredential& credential) const;
    void removeProxyCredential() const;
    void recoverProxyCredential() const;
    void updateCustomSet(const std::string& setID) const;
    void removeNetworkWithUUID(const std::string& uuid) const;
    std::optional<platform::wifi::Network> networkWithUUID(const std::string& uuid) const;
    std::optional<common::Bytes> certificateWithPersistentID(const common::Bytes& persistentID) const;
    common::Error proxyError() const;

    // The manager keeps its state itself: a client changes nothing of its own.
    mutable std::optional<platform::wifi::WiFiManagerClient> manager_;
    std::optional<std::string> setAsideUUID_;
    // The set-aside record as it was: a network of the same name may replace it and go with
    // a failed update, and unsetting aside brings it back.
    std::optional<platform::wifi::Network> setAsideNetwork_;
    // Its secrets, which a same-named replacement overwrites: back with the record.
    struct Secrets {
        std::optional<common::Bytes> password, eap;
    };
    Secrets setAsideSecrets_;
    std::optional<std::string> answeredUsername_, answeredPassword_;
};

}  // namespace tavrind

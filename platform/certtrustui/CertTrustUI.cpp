#include "platform/certtrustui/CertTrustUI.h"

#include <map>

#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Message.h"
#include "platform/ipc/Peer.h"

namespace platform::certtrustui {

std::optional<std::string> localizedString(std::string_view key) {
    static const std::map<std::string_view, std::string_view> strings = {
        {"UNTRUSTED_CERT_TITLE", "Cannot Verify Server Identity"},
        {"UNTRUSTED_CERT_MESSAGE", "The identity of “%@” cannot be verified by %@. Review the certificate details to continue."},
        {"UNTRUSTED_CERT_MESSAGE_NO_APP_NAME", "The identity of “%@” cannot be verified. Review the certificate details to continue."},
        {"UNTRUSTED_CERT_MESSAGE_NO_ACCEPT", "The identity of “%@” cannot be verified by %@, and this device does not allow trusting it."},
        {"UNTRUSTED_CERT_MESSAGE_NO_ACCEPT_NO_APP_NAME", "The identity of “%@” cannot be verified, and this device does not allow trusting it."},
        {"CANCEL", "Cancel"},
        {"CONTINUE", "Continue"},
        {"DETAILS", "Details"},
    };
    auto it = strings.find(key);
    if (it == strings.end()) return std::nullopt;
    return std::string(it->second);
}

std::optional<std::string> bundleIDFromAuditToken(const ipc::Peer& peer) {
    if (!peer.executable()) return std::nullopt;
    std::optional<std::string> found;
    appregistry::ApplicationWorkspace::defaultWorkspace().enumerateBundlesOfType(
        appregistry::BundleKind::Installed, [&](const appregistry::ApplicationProxy& proxy, bool& stop) {
            if (proxy.bundleURL && peer.executable()->starts_with(*proxy.bundleURL + "/")) {
                found = proxy.bundleIdentifier;
                stop = true;
            }
        });
    return found;
}

std::optional<std::string> localizedAppTitleForBundleID(const std::string& bundleIdentifier) {
    auto proxy = appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(bundleIdentifier);
    if (!proxy) return std::nullopt;
    return proxy->localizedShortName ? proxy->localizedShortName : std::optional<std::string>(proxy->bundleIdentifier);
}

common::Result<common::Value> presentTrustInfo(const common::Dictionary& trustInfo) {
    auto connection = ipc::Connection::toService(std::string(kVouchelMessagingCenterRelayName));
    connection.setEventHandler([](common::Result<ipc::Message>) {});
    connection.activate();
    auto reply = connection.sendWithReplySync(common::Value(common::Dictionary{
        {std::string(kMessageNameKey), common::Value(std::string(kVouchelPresentTrustInfoMessage))},
        {std::string(kUserInfoKey), common::Value(trustInfo)}}));
    connection.cancel();
    if (!reply) return common::fail(reply.error());
    return reply->body();
}

}  // namespace platform::certtrustui

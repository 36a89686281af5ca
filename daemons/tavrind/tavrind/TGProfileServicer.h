#pragma once
// The service object of one client connection: it admits each operation of the service
// interface by the caller's entitlements alone, read afresh from the connection for every call,
// then forwards the request to the service server or answers it itself. A refused request gets
// its reply's neutral values with the check's error and changes nothing.
//
// Entitlements: a boolean one passes when its value is a true number (or boolean); an array one
// when it is an array of strings only that holds the demanded string. The master entitlement
// "com.tamsor.tavrin.tavrind-access" satisfies every check made with the fallback.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Error.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Peer.h"
#include "platform/ipc/ProxyConnection.h"

namespace tavrind {

class TGInteractionClient;

class TGProfileServicer {
public:
    explicit TGProfileServicer(platform::ipc::Peer peer) : peer_(std::move(peer)) {}

    // The exported object answering the service interface for `servicer`.
    static std::shared_ptr<const platform::ipc::ExportedObject> exportedObject(std::shared_ptr<TGProfileServicer> servicer);

    bool remoteProcessHasBooleanEntitlement(std::string_view name) const;
    std::optional<std::vector<std::string>> remoteProcessEntitlementStringArrayForKey(std::string_view name) const;
    bool remoteProcessHasEntitlementArray(std::string_view name, std::optional<std::string_view> containing) const;
    // With the master fallback; the error when refused.
    std::optional<common::Error> checkBooleanEntitlement(std::string_view name) const;
    std::optional<common::Error> checkEntitlementArray(std::string_view name, std::string_view containing) const;
    // The removal right: vpn-profile-access (no fallback) or configurationprofiles with "Removal".
    std::optional<common::Error> checkCanRemoveProfiles() const;
    // "UserSettings", or the feature-setting entitlement of every setting the dictionary names.
    std::optional<common::Error> checkSettingsEntitlements(const common::Value& settingsByType) const;
    // None for the caller's own bundle identifier or none given; else `entitlement`.
    std::optional<common::Error> checkSharingEntitlement(const std::string* originating, std::string_view entitlement) const;
    // The caller's code-signing identifier as the device attests it; none for an unsigned caller.
    std::optional<std::string> remoteProcessSigningIdentifier() const;
    // The caller's bundle identifier, which on this device is its signing identifier.
    std::optional<std::string> remoteProcessBundleID() const { return remoteProcessSigningIdentifier(); }
    pid_t remoteProcessID() const { return peer_.pid(); }
    // The caller's own connection, over which an interactive request talks back to its user
    // interface; dropped when the connection ends. Both on the connection's queue.
    void setClientConnection(std::optional<platform::ipc::ProxyConnection> connection) { connection_ = std::move(connection); }
    // A new interaction client over that connection for an interactive request, else none.
    std::shared_ptr<TGInteractionClient> interactionClientIf(bool interactive) const;

    static common::Error lacksBooleanEntitlementError(std::string_view name);
    static common::Error lacksArrayEntitlementError(std::string_view name, std::string_view member);
    static std::string prefixedFeaturePromptIdentifierForIdentifier(const std::string* identifier);

private:
    platform::ipc::Peer peer_;
    std::optional<platform::ipc::ProxyConnection> connection_;
};

// The listener's delegate: every connection is accepted and gets its own service object.
// Runs on the listeners' queue.
class TGProfileServiceDelegate {
public:
    explicit TGProfileServiceDelegate(platform::Queue queue);
    void accept(platform::ipc::Connection connection);

private:
    platform::Queue queue_;
    // Open connections, each dropped at its invalidation.
    std::map<std::uint64_t, platform::ipc::ProxyConnection> connections_;
    std::uint64_t nextConnection_ = 0;
};

}  // namespace tavrind

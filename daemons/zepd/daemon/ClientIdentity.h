#pragma once
// What a client may claim: entitlements read from the task of its audit token, the port name
// it may register (a service name of its own job, or its own bundle identifier) and the topics
// it may use (its own, or those its allowed-topics entitlement lists).

#include <optional>
#include <string>
#include <string_view>

#include "platform/ipc/Peer.h"

namespace zepd {

// True only when the task of the token has the entitlement with the boolean value true.
bool ZEPAuditTokenTaskHasEntitlement(const platform::ipc::AuditToken& token, std::string_view entitlement);
// The same for a task already made: its entitlements are read now, and a task gone since gives
// none.
bool ZEPTaskHasEntitlement(const platform::ipc::Peer& task, std::string_view entitlement);

// The bundle identifier of the app the peer runs; none for a program outside an app bundle.
std::optional<std::string> ZEPBundleIdentifierOfPeer(const platform::ipc::Peer& peer);

// Whether the peer may register `portName`: a service name of the job it runs, or (with
// `isBundleId`) its own bundle identifier.
bool ZEPPeerOwnsPortName(const platform::ipc::Peer& peer, const std::string& portName, bool isBundleId);

// Whether the peer may use `topic`: the topic is its bundle identifier or lies under it
// ("<bundle id>.<more>"), or its allowed-topics entitlement lists the topic or "*". "*" itself
// needs the entitlement to list it.
class ZEPTopicPolicy {
public:
    explicit ZEPTopicPolicy(const platform::ipc::Peer& peer);
    bool allows(const std::string& topic) const;

private:
    std::optional<std::string> bundleIdentifier_;
    std::vector<std::string> allowed_;
};

}  // namespace zepd

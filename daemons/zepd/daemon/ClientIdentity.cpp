#include "daemons/zepd/daemon/ClientIdentity.h"

#include <algorithm>

#include "common/fs/DeviceRoot.h"
#include "common/log/Log.h"
#include "platform/bundle/Bundle.h"
#include "platform/launch/Launch.h"
#include "platform/push/PushProtocol.h"

namespace zepd {

namespace {
const common::Log kClientIdentityLog{"com.tamsor.zepd", "security"};
}

bool ZEPAuditTokenTaskHasEntitlement(const platform::ipc::AuditToken& token, std::string_view entitlement) {
    auto task = platform::ipc::Peer::fromAuditToken(token);
    if (!task) {
        kClientIdentityLog.fault("Unable to create security task from audit token.");
        return false;
    }
    return ZEPTaskHasEntitlement(*task, entitlement);
}

bool ZEPTaskHasEntitlement(const platform::ipc::Peer& task, std::string_view entitlement) {
    auto entitlements = task.readEntitlements();
    if (!entitlements) {
        kClientIdentityLog.fault("Unable to get entitlements for client task. Error: %{public}@", entitlements.error());
        return false;
    }
    const common::Value* value = entitlements->value(entitlement);
    return value && value->isBool() && *value->asBool();
}

std::optional<std::string> ZEPBundleIdentifierOfPeer(const platform::ipc::Peer& peer) {
    if (!peer.executable()) return std::nullopt;
    const std::filesystem::path executable(*peer.executable());
    auto bundle = platform::bundle::Bundle::open(common::fs::hostPath(executable.parent_path().string()));
    if (!bundle || !bundle->identifier()) return std::nullopt;
    // Only the bundle's own executable speaks for it.
    auto own = bundle->executablePath();
    if (!own || common::fs::devicePathOf(*own) != executable.string()) return std::nullopt;
    return *bundle->identifier();
}

bool ZEPPeerOwnsPortName(const platform::ipc::Peer& peer, const std::string& portName, bool isBundleId) {
    if (isBundleId) return ZEPBundleIdentifierOfPeer(peer) == portName;
    auto job = platform::launch::managedJobDetailsOf(peer.pid());
    if (!job || !*job) return false;
    const auto& names = (*job)->serviceNames;
    return std::find(names.begin(), names.end(), portName) != names.end();
}

ZEPTopicPolicy::ZEPTopicPolicy(const platform::ipc::Peer& peer) : bundleIdentifier_(ZEPBundleIdentifierOfPeer(peer)) {
    const common::Value* allowed = peer.entitlements().value(platform::push::entitlements::kAllowedTopics);
    if (!allowed || !allowed->array()) return;
    for (const common::Value& topic : *allowed->array())
        if (topic.string()) allowed_.push_back(*topic.string());
}

bool ZEPTopicPolicy::allows(const std::string& topic) const {
    auto listed = [&](std::string_view t) { return std::find(allowed_.begin(), allowed_.end(), t) != allowed_.end(); };
    if (listed(topic) || listed(platform::push::kWildcardTopic)) return true;
    if (topic == platform::push::kWildcardTopic || !bundleIdentifier_) return false;
    return topic == *bundleIdentifier_ || topic.starts_with(*bundleIdentifier_ + ".");
}

}  // namespace zepd

#pragma once
// What the payloads that become network-extension configurations share (VPN, DNS proxy,
// network usage rules, the plug-in content filter): ingestion under the store's lock, the
// certificates the configuration still needs, the payload and profile tags, and set aside,
// restore and removal by the configuration identifier the payload keeps.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/tavrind/NewHandlers/TGNewPayloadHandler.h"
#include "platform/netext/ExtensionConfigurations.h"

namespace tavrind {

// The errors and log texts of one kind of payload.
struct NEPayloadKind {
    const char* logName;  // "VPN", "DNSProxy", ...
    // The error for a failed lock, creation or save (`step` names which).
    enum class Step { Lock, Create, Save, Certificates };
    common::Error (*error)(const platform::profiles::Payload& payload, Step step);
    // Whether a payload the framework skips (no configuration) still installs.
    bool skippedInstalls;
    // Who "remove failed: empty configuration id" names; none: a payload without a configuration
    // is removed without that line.
    const char* removalName;
    // Whether an installation that cannot take the store lock fails without a log line.
    bool quietLockFailure = false;
};

class TGNEPayloadHandler : public TGNewPayloadHandler {
public:
    TGNEPayloadHandler(platform::profiles::Payload payload, std::weak_ptr<TGProfileHandler> owner, const NEPayloadKind& kind)
        : TGNewPayloadHandler(std::move(payload), std::move(owner)), kind_(kind) {}

    void setAside() override;
    void unsetAside() override;
    void remove() override;

    std::optional<std::string> persistentResourceID() const;

protected:
    // The payload type whose ingestion handler serves this payload.
    virtual std::string ingestionType() const { return payload().type; }
    // The payload as the network-extension side reads it.
    virtual platform::netext::NEPayload nePayload() const;
    // Whether the configuration takes the certificates it names.
    virtual bool takesCertificates() const { return true; }
    // A step of the handler's own between the certificates and the tags.
    virtual std::optional<common::Error> installService(platform::netext::IngestedConfiguration&) { return std::nullopt; }
    // Ingests the payload (the lock held throughout); `nePayload` is what the store reads.
    common::Result<void> ingest(const platform::netext::NEPayload& nePayload);
    std::unique_ptr<platform::netext::ProfileIngestionHandler> ingestionHandler() const {
        return platform::netext::ProfileIngestionHandler::forPayloadType(ingestionType());
    }

private:
    // A copy of the identity a certificate payload of the profile installed, labelled
    // "NE:<uuid>" in the access group the network-extension side reads; its persistent ID.
    std::optional<common::Bytes> copyCertificateWithPayloadUUID(const std::string& uuid, const std::string& accessGroup);
    // The slot -> persistent ID map of the pending certificates; the dependencies it recorded.
    std::optional<std::map<std::string, common::Bytes>> certificatesFor(const common::Dictionary& pending, std::vector<common::Bytes>& retained);
    // Lock, reload, `step`, unlock; logs a lock not obtained.
    void underLock(const char* what, bool removal, const std::function<void(platform::netext::ProfileIngestionHandler&)>& step);

    const NEPayloadKind& kind_;
};

}  // namespace tavrind

#include "platform/companion/PairedDeviceRegistry.h"

#include "platform/companion/CompanionProtocol.h"

namespace platform::companion {

const common::Value* PairedDevice::property(std::string_view key) const {
    auto found = properties.find(key);
    return found == properties.end() ? nullptr : &found->second;
}

PairedDeviceRegistry& PairedDeviceRegistry::shared() {
    static PairedDeviceRegistry* registry = new PairedDeviceRegistry();  // lives for the process
    return *registry;
}

PairedDeviceRegistry::PairedDeviceRegistry() : connection_(LinkConnection::toWristSide()) {
    connection_.setEventHandler(Queue::serial("com.tamsor.platform.companion.registry"), [](LinkEvent) {});
}

common::Result<std::optional<PairedDevice>> PairedDeviceRegistry::activePairedDevice() const {
    common::Value body;
    body.set(std::string(protocol::kRequestKey), protocol::kPairedDevice);
    TRY_ASSIGN(auto reply, connection_.request(std::move(body)));
    const std::string* pairingId = reply.stringAt(protocol::kPairingIdKey);
    auto uuid = pairingId ? common::Uuid::parse(*pairingId) : std::nullopt;
    if (!uuid) return std::optional<PairedDevice>();
    PairedDevice device{*uuid, {}};
    if (const auto* properties = reply.dictionaryAt(protocol::kPropertiesKey)) device.properties = *properties;
    return std::optional<PairedDevice>(std::move(device));
}

}  // namespace platform::companion

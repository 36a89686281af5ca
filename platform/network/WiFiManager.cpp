#include "platform/network/WiFiManager.h"

#include <algorithm>

#include "platform/device/Device.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/network/PathMonitor.h"

namespace platform::network {

namespace {
// The first Wi-Fi interface that is up.
std::optional<common::Value> upWiFiEntry() {
    auto status = device::Device::shared().networkStatus();
    if (!status) return std::nullopt;
    for (const auto& name : status->interfaceOrder) {
        auto found = status->interfaces.find(name);
        if (found == status->interfaces.end()) continue;
        const common::Value& entry = found->second;
        const std::string* type = entry.stringAt("Type");
        if (type && *type == "WiFi" && entry.boolAt("Up").value_or(false)) return entry;
    }
    return std::nullopt;
}
}  // namespace

WiFiManager& WiFiManager::shared() {
    static WiFiManager* manager = new WiFiManager();
    return *manager;
}

void WiFiManager::addDelegate(WiFiManagerDelegate* delegate) {
    if (std::find(delegates_.begin(), delegates_.end(), delegate) == delegates_.end()) delegates_.push_back(delegate);
    if (monitor_) return;
    auto monitor = PathMonitor::start(Queue::main(), [this](const NetworkPath& path) { pathChanged(path); }, InterfaceType::WiFi);
    if (monitor) monitor_ = std::move(*monitor);
}

void WiFiManager::removeDelegate(WiFiManagerDelegate* delegate) {
    std::erase(delegates_, delegate);
    if (delegates_.empty()) {
        monitor_.reset();
        associated_.reset();
    }
}

bool WiFiManager::isWiFiAssociated() const { return upWiFiEntry().has_value(); }

std::optional<std::string> WiFiManager::currentSSID() const {
    auto entry = upWiFiEntry();
    const std::string* ssid = entry ? entry->stringAt("SSID") : nullptr;
    return ssid ? std::optional<std::string>(*ssid) : std::nullopt;
}

void WiFiManager::pathChanged(const NetworkPath& path) {
    const bool associated = path.satisfied;
    const bool first = !associated_;
    const bool changed = associated_ != associated;
    associated_ = associated;
    if (first || !changed) return;
    common::Dictionary context;
    context.emplace(std::string(kWiFiManagerAssociatedKey), common::Value(associated));
    if (auto ssid = currentSSID()) context.emplace(std::string(kWiFiManagerSSIDKey), common::Value(*ssid));
    const auto delegates = delegates_;
    for (auto* d : delegates)
        if (std::find(delegates_.begin(), delegates_.end(), d) != delegates_.end()) d->wifiManagerLinkDidChange(context);
}

void WiFiManager::reportPowerReading(const common::Dictionary& reading) {
    const auto delegates = delegates_;
    for (auto* d : delegates)
        if (std::find(delegates_.begin(), delegates_.end(), d) != delegates_.end()) d->wifiManagerGeneratedPowerReading(reading);
}

}  // namespace platform::network

#include "platform/network/PathMonitor.h"

#include <algorithm>
#include <atomic>

#include "platform/device/Device.h"
#include "platform/device/DeviceProtocol.h"
#include "platform/device/NetworkState.h"

namespace platform::network {

namespace {

InterfaceType typeNamed(std::string_view name) {
    if (name == device::kInterfaceWiFi) return InterfaceType::WiFi;
    if (name == device::kInterfaceCellular) return InterfaceType::Cellular;
    if (name == device::kInterfaceWired) return InterfaceType::Wired;
    return InterfaceType::Other;
}

}  // namespace

bool NetworkPath::usesInterfaceType(InterfaceType type) const {
    return std::any_of(interfaces.begin(), interfaces.end(), [&](const PathInterface& i) { return i.type == type; });
}

NetworkPath NetworkPath::fromStatus(const device::NetworkStatus& status, std::optional<InterfaceType> required) {
    NetworkPath path;
    bool primary = true;
    for (const std::string& name : status.interfaceOrder) {
        auto found = status.interfaces.find(name);
        if (found == status.interfaces.end()) continue;
        const common::Value& entry = found->second;
        if (!entry.boolAt("Up").value_or(false)) continue;
        const InterfaceType type = typeNamed(entry.stringAt("Type") ? *entry.stringAt("Type") : "");
        if (required && type != *required) continue;
        path.interfaces.push_back({name, type});
        if (primary) {
            path.expensive = entry.boolAt("Expensive").value_or(false);
            path.constrained = entry.boolAt("Constrained").value_or(false);
            primary = false;
        }
    }
    path.satisfied = !path.interfaces.empty();
    return path;
}

common::Result<NetworkPath> currentPath(std::optional<InterfaceType> required) {
    return currentPath(device::Device::shared(), required);
}

common::Result<NetworkPath> currentPath(device::Device& device, std::optional<InterfaceType> required) {
    return NetworkPath::fromStatus(TRY(device.networkStatus()), required);
}

// Lives on the monitor's queue; the observation's handler and the first report share it.
struct PathMonitor::State {
    device::Device& device;
    Handler handler;
    std::optional<InterfaceType> required;
    std::optional<NetworkPath> last;
    std::atomic<bool> stopped{false};

    State(device::Device& d, Handler h, std::optional<InterfaceType> r) : device(d), handler(std::move(h)), required(r) {}

    // Asks for the path rather than trusting an event's copy: reports run in order on the queue,
    // so the last one always tells the latest path, whatever order events and the first answer
    // arrive in.
    void reportCurrent() {
        if (stopped.load()) return;
        auto path = currentPath(device, required);
        if (!path || (last && *last == *path)) return;
        last = *path;
        handler(*path);
    }
};

common::Result<std::unique_ptr<PathMonitor>> PathMonitor::start(Queue queue, Handler handler,
                                                                std::optional<InterfaceType> required) {
    return start(device::Device::shared(), std::move(queue), std::move(handler), required);
}

common::Result<std::unique_ptr<PathMonitor>> PathMonitor::start(device::Device& device, Queue queue, Handler handler,
                                                                std::optional<InterfaceType> required) {
    TRY(device.networkStatus());  // a device that cannot be asked fails the start
    std::unique_ptr<PathMonitor> monitor(new PathMonitor());
    auto state = std::make_shared<State>(device, std::move(handler), required);
    monitor->state_ = state;
    // Observe before the first report, so a change in between is not missed.
    monitor->observation_ = device.observeEvent(std::string(device::protocol::event::kNetworkChanged), queue,
                                                [state](const common::Dictionary&) { state->reportCurrent(); });
    queue.async([state] { state->reportCurrent(); });
    return monitor;
}

PathMonitor::~PathMonitor() {
    observation_.reset();
    // A first report still queued finds the monitor gone.
    state_->stopped.store(true);
}

}  // namespace platform::network

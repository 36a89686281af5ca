#pragma once
// Network paths over the simulated network's interfaces: whether the device can reach the
// network (satisfied), through which interfaces (primary first, with their types), and whether
// the primary one is expensive or constrained. A PathMonitor reports the current path on its
// queue and then every change, as `wrist-device network-up/-down/-traits` or a test changes
// the network, until it is destroyed; destroyed on its queue, no report runs after.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"

namespace platform::device {
class Device;
class DeviceObservation;
struct NetworkStatus;
}  // namespace platform::device

namespace platform::network {

enum class InterfaceType { Other, WiFi, Cellular, Wired };

struct PathInterface {
    std::string name;
    InterfaceType type = InterfaceType::Other;
    friend bool operator==(const PathInterface&, const PathInterface&) = default;
};

struct NetworkPath {
    bool satisfied = false;
    std::vector<PathInterface> interfaces;  // the usable ones, primary first
    bool expensive = false;
    bool constrained = false;

    bool usesInterfaceType(InterfaceType type) const;
    // `required`: only interfaces of that type count.
    static NetworkPath fromStatus(const device::NetworkStatus& status, std::optional<InterfaceType> required = {});
    friend bool operator==(const NetworkPath&, const NetworkPath&) = default;
};

// The path now, asked of the device.
common::Result<NetworkPath> currentPath(std::optional<InterfaceType> required = {});
common::Result<NetworkPath> currentPath(device::Device& device, std::optional<InterfaceType> required = {});

class PathMonitor {
public:
    using Handler = common::RepeatingCallback<void(const NetworkPath&)>;

    // Reports the current path on `queue` at once, then each path that differs from the last.
    // `device` must outlive the monitor.
    static common::Result<std::unique_ptr<PathMonitor>> start(Queue queue, Handler handler,
                                                              std::optional<InterfaceType> required = {});
    static common::Result<std::unique_ptr<PathMonitor>> start(device::Device& device, Queue queue, Handler handler,
                                                              std::optional<InterfaceType> required = {});
    ~PathMonitor();
    PathMonitor(const PathMonitor&) = delete;
    PathMonitor& operator=(const PathMonitor&) = delete;

private:
    struct State;
    PathMonitor() = default;

    std::shared_ptr<State> state_;
    std::unique_ptr<device::DeviceObservation> observation_;
};

}  // namespace platform::network

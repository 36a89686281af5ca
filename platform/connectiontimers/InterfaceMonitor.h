#pragma once
// The persistent-connection service's view of one kind of interface (the cellular one, or the
// first non-cellular one) of the simulated network: whether it is up, its link quality (0-100,
// none when unknown) and whether that is poor, its radio access technology code and its radio
// state. The delegate hears each change on the monitor's queue until the monitor is destroyed
// there.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/connectiontimers/ConnectionManager.h"
#include "platform/dispatch/Queue.h"

namespace platform::device {
class Device;
class DeviceObservation;
}  // namespace platform::device

namespace platform::connectiontimers {

// Below this the link counts as poor.
inline constexpr std::int64_t kPoorLinkQuality = 20;

class InterfaceMonitor;

class InterfaceMonitorDelegate {
public:
    virtual ~InterfaceMonitorDelegate() = default;
    virtual void interfaceLinkQualityChanged(InterfaceMonitor& monitor, std::optional<std::int64_t> previous) = 0;
    virtual void interfaceReachabilityChanged(InterfaceMonitor& monitor) = 0;
    virtual void interfaceRadioHotnessChanged(InterfaceMonitor& monitor) = 0;
};

class InterfaceMonitor {
public:
    // Reads the device's network at once; `device` must outlive the monitor.
    InterfaceMonitor(InterfaceKind kind, Queue queue, device::Device& device);
    ~InterfaceMonitor();
    InterfaceMonitor(const InterfaceMonitor&) = delete;
    InterfaceMonitor& operator=(const InterfaceMonitor&) = delete;

    void setDelegate(InterfaceMonitorDelegate* delegate) { delegate_ = delegate; }
    InterfaceKind kind() const { return kind_; }
    // 0 for the non-cellular interface, 1 for the cellular one.
    int interfaceIdentifier() const { return kind_ == InterfaceKind::NonCellular ? 0 : 1; }

    bool isInterfaceUsable() const { return state_.up; }
    // Up now, or up at some point within the last ten minutes.
    bool isInterfaceHistoricallyUsable() const;
    std::optional<std::int64_t> linkQuality() const { return state_.linkQuality; }
    bool isPoorLinkQuality() const { return isPoorLinkQuality(state_.linkQuality); }
    static bool isPoorLinkQuality(std::optional<std::int64_t> quality) { return quality && *quality < kPoorLinkQuality; }
    // The interface's "RAT" code, -1 when it gives none.
    std::int64_t currentRAT() const { return state_.rat; }
    bool isLTEWithCDRX() const { return state_.lteWithCDRX; }
    bool isRadioHot() const { return state_.radioHot; }
    // Down because the network put it on hold (its connections may survive).
    bool isSuspended() const { return state_.suspended; }
    // The code of the cellular network the device is registered on; none when it gives none or
    // this monitor is not the cellular one.
    std::optional<std::string> networkCode() const;
    // The interface's name while it is up.
    const std::optional<std::string>& interfaceName() const { return state_.name; }

    // Reads the device's network again and tells the delegate what changed.
    void refresh();

    // Networking costs much power now: no non-cellular interface is up and the cellular one
    // that is has a poor link.
    static bool isNetworkingPowerExpensiveToUse(device::Device& device);

private:
    struct Snapshot {
        bool up = false;
        std::optional<std::string> name;
        std::optional<std::int64_t> linkQuality;
        std::int64_t rat = -1;
        bool lteWithCDRX = false;
        bool radioHot = false;
        bool suspended = false;
    };
    Snapshot read() const;

    InterfaceKind kind_;
    Queue queue_;
    device::Device& device_;
    InterfaceMonitorDelegate* delegate_ = nullptr;
    Snapshot state_;
    std::optional<double> lastUp_;
    std::unique_ptr<device::DeviceObservation> observation_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform::connectiontimers

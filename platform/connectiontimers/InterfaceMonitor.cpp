/*
 * Keeps a snapshot of the device's first usable interface of one kind and tells a delegate what
 * changed in it. The constructor takes the first snapshot; after that each network event on the
 * queue calls refresh(), which reads a new one, compares it with the old and makes the calls that
 * apply. The time the interface was last up is kept beside the snapshot, so that one lost a short
 * while ago still counts as usable.
 */
#include "platform/connectiontimers/InterfaceMonitor.h"

#include "common/core/Time.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceProtocol.h"
#include "platform/device/TelephonyProperties.h"

namespace platform::connectiontimers {

namespace {
constexpr double kHistoricallyUsableSeconds = 600;

double continuousSeconds() { return static_cast<double>(common::continuousNanos()) / 1e9; }
}  // namespace

InterfaceMonitor::InterfaceMonitor(InterfaceKind kind, Queue queue, device::Device& device)
    : kind_(kind), queue_(std::move(queue)), device_(device) {
    // Observing starts before the first read, so a change that comes between the two still leads
    // to a refresh.
    std::weak_ptr<bool> alive = alive_;
    observation_ = device_.observeEvent(std::string(device::protocol::event::kNetworkChanged), queue_,
                                        [this, alive](const common::Dictionary&) {
                                            if (!alive.expired()) refresh();
                                        });
    state_ = read();
    if (state_.up) lastUp_ = continuousSeconds();
}

InterfaceMonitor::~InterfaceMonitor() {
    *alive_ = false;
    observation_.reset();
}

// With the interface last up at 1000 s on the continuous clock, this holds up to and including
// 1600 s. One that has never been up has no time recorded and gives false.
bool InterfaceMonitor::isInterfaceHistoricallyUsable() const {
    if (state_.up) return true;
    return lastUp_ && continuousSeconds() - *lastUp_ <= kHistoricallyUsableSeconds;
}

// Follows the device's interface order. With en0 down and en1 up the result is en1; with both down
// it has en0's details but no name. An unreadable status gives the default snapshot, and names
// without an entry are skipped.
InterfaceMonitor::Snapshot InterfaceMonitor::read() const {
    Snapshot s;
    auto status = device_.networkStatus();
    if (!status) return s;
    const bool wantCellular = kind_ == InterfaceKind::WWAN;
    bool seen = false;
    for (const std::string& name : status->interfaceOrder) {
        auto found = status->interfaces.find(name);
        if (found == status->interfaces.end()) continue;
        const common::Value& entry = found->second;
        if (entry.boolAt("Cellular").value_or(false) != wantCellular) continue;
        const bool up = entry.boolAt("Up").value_or(false);
        // The first one that is up, else the first one of the kind.
        if (seen && !up) continue;
        seen = true;
        s.up = up;
        s.name = up ? std::optional<std::string>(name) : std::nullopt;
        s.linkQuality = entry.int64At("LinkQuality");
        s.rat = entry.int64At("RAT").value_or(-1);
        s.lteWithCDRX = entry.boolAt("LTEWithCDRX").value_or(false);
        s.radioHot = entry.boolAt("RadioHot").value_or(false);
        s.suspended = entry.boolAt("Suspended").value_or(false);
        if (up) break;
    }
    return s;
}

std::optional<std::string> InterfaceMonitor::networkCode() const {
    if (kind_ != InterfaceKind::WWAN) return std::nullopt;
    auto code = device_.property(std::string(device::kNetworkCodeProperty));
    if (!code || !code->string()) return std::nullopt;
    return *code->string();
}

// The new snapshot is stored before any call, so the delegate sees current values.
void InterfaceMonitor::refresh() {
    const Snapshot previous = state_;
    state_ = read();
    // An interface that was up until this event was last up now, not when it came up, so the
    // usable period starts from the loss.
    if (previous.up) lastUp_ = continuousSeconds();
    if (state_.up) lastUp_ = continuousSeconds();
    if (!delegate_) return;
    std::weak_ptr<bool> alive = alive_;
    if (previous.up != state_.up || previous.suspended != state_.suspended) delegate_->interfaceReachabilityChanged(*this);
    // A delegate may destroy the monitor or clear itself during a call, so both are checked again
    // before members are touched. The weak pointer is a local copy and outlives the monitor.
    if (alive.expired() || !delegate_) return;
    if (previous.linkQuality != state_.linkQuality) delegate_->interfaceLinkQualityChanged(*this, previous.linkQuality);
    if (alive.expired() || !delegate_) return;
    if (previous.radioHot != state_.radioHot) delegate_->interfaceRadioHotnessChanged(*this);
}

// One non-cellular interface that is up settles it as false, wherever it comes in the walk.
// Otherwise a single cellular interface that is up with poor link quality is enough for true, and
// with nothing up the answer is false.
bool InterfaceMonitor::isNetworkingPowerExpensiveToUse(device::Device& device) {
    auto status = device.networkStatus();
    if (!status) return false;
    bool cellularPoor = false;
    for (const auto& [name, entry] : status->interfaces) {
        if (!entry.boolAt("Up").value_or(false)) continue;
        if (!entry.boolAt("Cellular").value_or(false)) return false;
        cellularPoor = cellularPoor || isPoorLinkQuality(entry.int64At("LinkQuality"));
    }
    return cellularPoor;
}

}  // namespace platform::connectiontimers

/*
 * Keeps a persistent-interface setting in a shared state file, and two sets of delegates in this
 * process's memory. The setting is replaced as a whole on each write. A Wi-Fi request stands while
 * its set holds at least one delegate.
 */
#include "platform/network/PersistentInterface.h"

#include <mutex>
#include <set>

#include "platform/device/Device.h"
#include "platform/sharedstate/SharedStateFile.h"

namespace platform::network {

namespace {
const sharedstate::SharedStateFile kFile{"network", "persistent-interface.plist"};
constexpr std::string_view kGuidanceKey = "Guidance";
constexpr std::string_view kInterfaceKey = "Interface";
}  // namespace

common::Result<void> setPersistentInterface(const PersistentInterface& guidance) {
    return kFile.update([&](common::Dictionary& d) -> common::Result<void> {
        // Cleared first because the reader looks at Guidance before Interface: a Guidance key left
        // from an earlier call would hide the new name.
        d.clear();
        if (guidance.noGuidance) d.emplace(std::string(kGuidanceKey), common::Value("no guidance"));
        else if (guidance.name) d.emplace(std::string(kInterfaceKey), common::Value(*guidance.name));
        return {};
    });
}

common::Result<PersistentInterface> persistentInterface() {
    TRY_ASSIGN(common::Dictionary d, kFile.read());
    if (d.empty() || d.contains(kGuidanceKey)) return PersistentInterface::noGuidanceValue();
    auto it = d.find(kInterfaceKey);
    if (it != d.end() && it->second.string()) return PersistentInterface::named(*it->second.string());
    return PersistentInterface::none();
}

}  // namespace platform::network

namespace platform::network {

namespace {
// Guards both sets, wake-on-Wi-Fi included. The accessors below do not lock, so callers must hold
// it while they use the returned reference.
std::mutex gAutoAssociationLock;
std::set<const void*>& autoAssociationDelegates() {
    static std::set<const void*> delegates;
    return delegates;
}
std::set<const void*>& wakeOnWiFiDelegates() {
    static std::set<const void*> delegates;
    return delegates;
}
}  // namespace

// A set, not a count: enabling twice for one delegate is undone by a single disable, and disabling
// an unknown one does nothing. The pointer serves only as a key and is not dereferenced.
void enableWiFiAutoAssociation(bool enable, const void* forDelegate) {
    std::lock_guard lock(gAutoAssociationLock);
    if (enable) autoAssociationDelegates().insert(forDelegate);
    else autoAssociationDelegates().erase(forDelegate);
}

bool isWakeOnWiFiSupported() {
    auto supported = device::Device::shared().property("WakeOnWiFiSupported");
    // A property that cannot be read or is no boolean counts as unsupported.
    return supported && supported->asBool().value_or(false);
}

bool isWiFiAutoAssociationRequested() {
    std::lock_guard lock(gAutoAssociationLock);
    return !autoAssociationDelegates().empty();
}

void enableWakeOnWiFi(bool enable, const void* forDelegate) {
    std::lock_guard lock(gAutoAssociationLock);
    if (enable) wakeOnWiFiDelegates().insert(forDelegate);
    else wakeOnWiFiDelegates().erase(forDelegate);
}

bool isWakeOnWiFiRequested() {
    std::lock_guard lock(gAutoAssociationLock);
    return !wakeOnWiFiDelegates().empty();
}

}  // namespace platform::network

#pragma once
// The network configuration's persistent-interface setting: which interface a long-lived
// connection (the push connection) wants kept up. Three values: no guidance (nobody asks), an
// interface by name, or none (a connection that wants the network but has no interface yet).
// Kept in the shared platform state ("network/persistent-interface.plist", key "Guidance":
// "no guidance", or "Interface": a name, absent for none), where every process of the device
// reads the last one set.

#include <optional>
#include <string>

#include "common/core/Result.h"

namespace platform::network {

struct PersistentInterface {
    bool noGuidance = true;
    std::optional<std::string> name;

    static PersistentInterface none() { return {false, std::nullopt}; }
    static PersistentInterface named(std::optional<std::string> interface) { return {false, std::move(interface)}; }
    static PersistentInterface noGuidanceValue() { return {true, std::nullopt}; }
    friend bool operator==(const PersistentInterface&, const PersistentInterface&) = default;
};

common::Result<void> setPersistentInterface(const PersistentInterface& guidance);
common::Result<PersistentInterface> persistentInterface();

}  // namespace platform::network

namespace platform::network {

// Wi-Fi auto-association asked of the interface manager on behalf of long-lived connections,
// for this process: on while any delegate asks for it.
void enableWiFiAutoAssociation(bool enable, const void* forDelegate);
bool isWiFiAutoAssociationRequested();
// Wake-on-Wi-Fi asked of the interface manager, for this process: on while any delegate asks.
void enableWakeOnWiFi(bool enable, const void* forDelegate);
bool isWakeOnWiFiRequested();
// Whether the device's Wi-Fi can wake it for incoming traffic (device property
// "WakeOnWiFiSupported").
bool isWakeOnWiFiSupported();

}  // namespace platform::network

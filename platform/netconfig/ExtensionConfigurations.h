#pragma once
// The network-extension configuration store, as a stand-in: the property list at
// kExtensionConfigurationsFile, which tests load from a fixture:
//   "Configurations"           array of {"Identifier": string, "PayloadUUID": string}; a
//                              configuration that carries a payload UUID came from a profile
//   "AppLayerVPNMappingRules"  configuration identifier -> the bundle identifiers that use it
//   "ManagedAppRules"          the bundle identifiers of managed apps
// The profile-ingestion handler reads and changes it under a lock that every process of the
// device root shares.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::netconfig {

inline constexpr const char* kExtensionConfigurationsFile = "/private/var/preferences/com.tamsor.networkextension.plist";
// A managed app's attribute naming the VPN payload its traffic goes through.
inline constexpr std::string_view kAppAttributeVPNUUIDKey = "VPNUUID";

class ProfileIngestionHandler {
public:
    // The handler of a payload type; none for a type the store does not take.
    static std::unique_ptr<ProfileIngestionHandler> forPayloadType(std::string_view payloadType);
    ~ProfileIngestionHandler();

    // Takes the store's lock without waiting; false when another holds it.
    bool lockConfigurations();
    void unlockConfigurations();
    void loadConfigurationsForceReloadFromDisk();
    // The identifiers of the configurations a profile installed, in the store's order.
    std::vector<std::string> managedConfigurationIdentifiers() const;
    // Each configuration's apps: those whose attributes name its payload UUID. Saved at once.
    common::Result<void> updateAppLayerVPNMappingRules(const common::Dictionary& attributesByAppID);
    common::Result<void> updateManagedAppRules(const std::vector<std::string>& bundleIDs);

private:
    ProfileIngestionHandler() = default;
    common::Result<void> save();

    common::Dictionary store_;
    int lockFile_ = -1;
};

}  // namespace platform::netconfig

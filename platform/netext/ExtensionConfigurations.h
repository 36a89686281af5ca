#pragma once
// The network-extension configuration store, as a stand-in: the property list at
// kExtensionConfigurationsFile, shared by every process of the device root under one lock.
//   "Configurations"           array of configuration records (below), in the order added
//   "DefaultConfiguration"     the identifier of the VPN configuration in use, absent: none
//   "AppLayerVPNMappingRules"  configuration identifier -> the bundle identifiers that use it
//   "ManagedAppRules"          the bundle identifiers of managed apps
// A record: "Identifier", "PayloadType", "Payload" (the contents the configuration was made
// from, secrets left out), "PayloadUUID" and "PayloadOrganization" (a configuration that
// carries a payload UUID came from a profile), "PayloadIdentity", "ProfileInfo",
// "Certificates" (slot -> keychain persistent ID), "SetAside", "AlwaysOn",
// "AppLayerVPNUUID" and "CorsalDomains". The secrets of a configuration ("AuthPassword",
// "SharedSecret", "HTTPProxyPassword", "PromptForVPNPIN") live in the keychain, service
// kSecretsService, account "<identifier>/<key>".
//
// Profiles reach the store through the ingestion handler of their payload type: it makes a
// configuration from a payload, names the certificates the configuration still needs, and
// sets aside, restores or removes configurations by identifier.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::netext {

inline constexpr const char* kExtensionConfigurationsFile = "/private/var/preferences/com.tamsor.networkextension.plist";
inline constexpr std::string_view kSecretsService = "com.tamsor.networkextension";
// A managed app's attribute naming the VPN payload its traffic goes through.
inline constexpr std::string_view kAppAttributeVPNUUIDKey = "VPNUUID";
// The access group of identities the network-extension side reads itself.
inline constexpr std::string_view kIdentitiesAccessGroup = "com.tamsor.networkextensionsharing";

inline constexpr std::string_view kAlwaysOnVPNPayloadType = "com.tamsor.vpn.managed.alwayson";
inline constexpr std::string_view kNoPayloadType = "PayloadTypeNone";

// The payload as the store reads it: its contents and the user's answers merged over them.
class NEPayload {
public:
    explicit NEPayload(common::Dictionary contents) : contents_(std::move(contents)) {}
    const common::Dictionary& preprocessedPayloadContents() const { return contents_; }
    void setPostprocessedPayloadContents(common::Dictionary answers) { answers_ = std::move(answers); }
    common::Dictionary mergedContents() const;

private:
    common::Dictionary contents_;
    common::Dictionary answers_;
};

// One configuration being made from a payload, until it is saved.
class IngestedConfiguration {
public:
    // Slot -> {"PayloadUUID": the certificate payload's UUID, "AccessGroup": for an identity the
    // network-extension side reads itself}.
    common::Dictionary pendingCertificateInfo() const;
    // Takes the persistent IDs of every pending slot; false when one is missing.
    bool setCertificates(const std::map<std::string, common::Bytes>& certificates);
    void setPayloadInfoIdentity(const NEPayload& payload);
    void setPayloadInfoCommon(const std::string& payloadUUID, const std::string& organization);
    void setProfileInfo(common::Dictionary info);
    // The per-app rules; false without a VPN UUID.
    bool setAppLayerVPNUUID(const std::string& vpnUUID, const common::Array& corsalDomains);
    const std::string& configurationIdentifier() const { return identifier_; }

private:
    friend class ProfileIngestionHandler;
    std::string identifier_;
    common::Dictionary record_;
    common::Dictionary secrets_;
};

class ProfileIngestionHandler {
public:
    // The handler of a payload type; none for a type the store does not take.
    static std::unique_ptr<ProfileIngestionHandler> forPayloadType(std::string_view payloadType);
    ~ProfileIngestionHandler();

    // Takes the store's lock without waiting; false when another holds it.
    bool lockConfigurations();
    void unlockConfigurations();
    void loadConfigurationsForceReloadFromDisk();

    // A configuration made from the payload under `payloadType`; false when the contents are not
    // one of that type. A payload of a kind this device does not run is skipped: it makes no
    // ingested configuration.
    bool createConfigurationFromPayload(const NEPayload& payload, std::string_view payloadType);
    IngestedConfiguration* ingestedConfiguration() { return ingested_ ? &*ingested_ : nullptr; }
    // Stores the ingested configuration (and its secrets) and forgets it.
    common::Result<void> saveIngestedConfiguration();
    // The default VPN configuration: the newest one not set aside after an addition, the
    // first one left after a deletion.
    void updateDefaultAfterAddingConfiguration();
    void updateDefaultAfterDeletingConfiguration();

    bool isInstalled(const std::string& payloadUUID) const;
    std::vector<common::Bytes> certificatesForConfigurationWithIdentifier(const std::string& identifier) const;
    common::Result<void> removeConfigurationWithIdentifier(const std::string& identifier);
    common::Result<void> setAsideConfigurationName(const std::string& identifier, bool unsetAside);
    common::Result<void> enableAlwaysOnVpn();
    // The identifiers of the configurations a profile installed, in the store's order.
    std::vector<std::string> managedConfigurationIdentifiers() const;
    // A configuration's record as stored; none when there is no such configuration.
    std::optional<common::Dictionary> configurationWithIdentifier(const std::string& identifier) const;

    // Each configuration's apps: those whose attributes name its payload UUID. Saved at once.
    common::Result<void> updateAppLayerVPNMappingRules(const common::Dictionary& attributesByAppID);
    common::Result<void> updateManagedAppRules(const std::vector<std::string>& bundleIDs);

private:
    explicit ProfileIngestionHandler(std::string type) : type_(std::move(type)) {}
    common::Result<void> save();
    common::Array& configurations();

    std::string type_;
    common::Dictionary store_;
    std::optional<IngestedConfiguration> ingested_;
    int lockFile_ = -1;
};

// A configuration's secret as the network-extension side reads it, by its key or, for one in a
// section of the contents, its path ("PPP.AuthPassword"); none when it has none.
std::optional<std::string> configurationSecret(const std::string& identifier, std::string_view key);

}  // namespace platform::netext

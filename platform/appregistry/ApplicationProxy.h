#pragma once
// One app's record in the app registry, as its clients read it. Plain data.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/value/Value.h"

namespace platform::appregistry {

// Values of applicationType; apps of any other type are the user's ("User") or hidden ("Hidden").
inline constexpr const char* kSystemApplicationType = "System";
inline constexpr const char* kInternalApplicationType = "Internal";
inline constexpr const char* kUserApplicationType = "User";
// A VPN plug-in's record: enumerated as its own bundle class, never among the applications.
inline constexpr const char* kVPNPluginApplicationType = "VPNPlugin";

// The Info.plist key listing an app's tags (an array of strings, "hidden" among them).
inline constexpr const char* kAppTagsInfoKey = "HQAppTags";

// The extension point of wrist-app plug-ins (a plug-in's `protocol`).
inline constexpr const char* kWristelPluginProtocol = "com.tamsor.wristel";

// A group container an app or plug-in may use: its group identifier and its device path.
struct GroupContainer {
    std::string groupIdentifier;
    std::string path;
    friend bool operator==(const GroupContainer&, const GroupContainer&) = default;
};

// An app extension inside an app's bundle.
struct PluginProxy {
    std::string bundleIdentifier;
    std::string protocol;  // the extension point the plug-in serves
    std::optional<std::string> bundleURL;
    // In the order the plug-in lists its groups; the first is its primary container.
    std::vector<GroupContainer> groupContainerURLs;

    common::Value toValue() const;
    static std::optional<PluginProxy> fromValue(const common::Value& value);
    friend bool operator==(const PluginProxy&, const PluginProxy&) = default;
};

// How the registry judges an app's record.
struct ApplicationState {
    bool isValid = true;
    bool isRestricted = false;
    bool isRemovedSystemApp = false;
};

// Some values of an app's Info.plist, as objectsForInfoDictionaryKeys read them.
class InfoDictionary {
public:
    InfoDictionary() = default;
    explicit InfoDictionary(common::Dictionary values) : values_(std::move(values)) {}
    const common::Dictionary& values() const { return values_; }
    const common::Value* objectForKey(std::string_view key) const;
    // True for a boolean true or a non-zero number; false for anything else, absent included.
    bool boolForKey(std::string_view key) const;
    // The strings of an array value, in order (other elements skipped); none unless an array.
    std::optional<std::vector<std::string>> stringArrayForKey(std::string_view key) const;

private:
    common::Dictionary values_;
};

struct ApplicationProxy {
    std::string bundleIdentifier;
    std::optional<std::string> bundleVersion;
    std::optional<std::string> shortVersionString;
    // The bundle type: kSystemApplicationType, kInternalApplicationType, kUserApplicationType, ...
    std::optional<std::string> applicationType;
    common::Value entitlements;  // a dictionary, or null
    std::optional<common::Uuid> deviceIdentifierForVendor;
    std::optional<std::int64_t> itemID;  // store item identifier
    std::optional<std::string> storeCohortMetadata;
    std::optional<std::int64_t> storeFront;
    std::uint64_t applicationDSID = 0;  // the store account the app was bought with; 0 for none
    bool isPlaceholder = false;
    bool isAppUpdate = false;
    bool isPurchasedReDownload = false;
    std::uint32_t originalInstallType = 0;
    std::uint32_t installType = 0;
    bool userInitiatedUninstall = false;
    // Where the app lies (device paths), and its containers.
    std::optional<std::string> bundleURL;
    std::optional<std::string> bundleContainerURL;
    std::optional<std::string> dataContainerURL;
    std::vector<GroupContainer> groupContainerURLs;
    std::vector<PluginProxy> fennixPlugins;  // in the bundle's order
    std::optional<std::string> teamID;
    // Who signed its code (none for ad-hoc signatures), and the environment its process gets
    // (HOME and TMPDIR in its data container).
    std::optional<std::string> signerIdentity;
    common::Dictionary environmentVariables;
    std::optional<std::string> sdkVersion;
    std::optional<std::string> localizedShortName;
    std::optional<std::string> localizedName;
    std::optional<std::string> wristelVersion;  // the wrist-app framework version of a wrist app
    bool isWristelApp = false;                  // an app of the wrist-app framework
    bool isBetaApp = false;
    // The app shares its Documents folder with a host ("UIFileSharingEnabled").
    bool fileSharingEnabled = false;
    // How its code signature was validated: by a provisioning profile, ad hoc, or by a profile
    // of the universal kind (one that provisions every device).
    bool profileValidated = false;
    bool isAdHocCodeSigned = false;
    bool UPPValidated = false;
    // The wearer may remove it (user apps, and the system's removable apps).
    bool isDeletable = true;
    // A system app the wearer removed; its record stays so that it may come back.
    bool isRemovedSystemApp = false;
    // The registry's state of the app is sound; an app it lost track of is not.
    bool appStateIsValid = true;
    // A placeholder stands beside the installed app (an update on its way).
    bool hasParallelPlaceholder = false;
    // The phone's app this one goes with, and the identifiers the phone may know it by.
    std::optional<std::string> companionApplicationIdentifier;
    std::optional<std::vector<std::string>> counterpartIdentifiers;
    std::uint32_t sequenceNumber = 0;          // the registry's, raised by each registration
    // Bytes the app's bundle takes (fixed once installed), its data containers take now, and
    // its shared data takes.
    std::optional<std::uint64_t> staticDiskUsage;
    std::optional<std::uint64_t> dynamicDiskUsage;
    std::optional<std::uint64_t> sharedDiskUsage;
    std::optional<common::Uuid> cacheGUID;     // new with each registration
    // The store's names of the app's vendor and of its item.
    std::optional<std::string> vendorName;
    std::optional<std::string> itemName;
    // The registry's tags of the app, in order (its Info.plist's kAppTagsInfoKey).
    std::vector<std::string> appTags;
    // Restrictions keep the app from launching.
    bool isRestricted = false;

    ApplicationState appState() const { return {appStateIsValid, isRestricted, isRemovedSystemApp}; }
    // The values of `keys` in the app's Info.plist (at bundleURL in the device root); empty when
    // it has no bundle or the file cannot be read.
    InfoDictionary objectsForInfoDictionaryKeys(const std::set<std::string>& keys) const;

    common::Value toValue() const;
    // None when `value` has no bundle identifier.
    static std::optional<ApplicationProxy> fromValue(const common::Value& value);
    friend bool operator==(const ApplicationProxy&, const ApplicationProxy&) = default;
};

}  // namespace platform::appregistry

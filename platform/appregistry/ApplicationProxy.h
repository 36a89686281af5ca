#pragma once
// One app's record in the app registry, as its clients read it. Plain data.

#include <cstdint>
#include <optional>
#include <string>

#include "common/value/Value.h"

namespace platform::appregistry {

// Values of applicationType; apps of any other type are the user's ("User") or hidden ("Hidden").
inline constexpr const char* kSystemApplicationType = "System";
inline constexpr const char* kInternalApplicationType = "Internal";
inline constexpr const char* kUserApplicationType = "User";

struct ApplicationProxy {
    std::string bundleIdentifier;
    std::optional<std::string> bundleVersion;
    std::optional<std::string> shortVersionString;
    std::optional<std::string> applicationType;
    common::Value entitlements;  // a dictionary, or null
    std::optional<common::Uuid> deviceIdentifierForVendor;
    std::optional<std::int64_t> itemID;  // store item identifier
    std::optional<std::string> storeCohortMetadata;
    std::optional<std::int64_t> storeFront;
    bool isPlaceholder = false;
    bool isAppUpdate = false;
    bool isPurchasedReDownload = false;
    std::uint32_t originalInstallType = 0;
    std::uint32_t installType = 0;
    bool userInitiatedUninstall = false;

    common::Value toValue() const;
    // None when `value` has no bundle identifier.
    static std::optional<ApplicationProxy> fromValue(const common::Value& value);
    friend bool operator==(const ApplicationProxy&, const ApplicationProxy&) = default;
};

}  // namespace platform::appregistry

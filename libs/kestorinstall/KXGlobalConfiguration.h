#pragma once
// The installation library's one configuration object of the process: the mobile home and the
// legacy (per-app container) locations beneath it, as device paths. Thread-safe.

#include <array>
#include <string>
#include <string_view>

#include "common/log/Log.h"

namespace kestor {

inline constexpr common::Log kInstallationLibraryLog{"com.tamsor.kestor", "library"};

class KXGlobalConfiguration {
public:
    // Created on first use.
    static const KXGlobalConfiguration& sharedInstance();

    const std::string& mobileHome() const { return mobileHome_; }
    std::string oldContainerPath() const { return mobileHome_ + "Applications"; }
    std::string oldInstallMapPath() const { return mobileHome_ + "Library/Caches/com.tamsor.mobile.installation.plist"; }
    std::string oldDataDirectoryPath() const { return mobileHome_ + "Library/Kestor"; }
    // Where the legacy layout kept app group containers and harbored data; paths read from the
    // legacy (mobile-writable) maps are accepted only beneath these.
    std::string oldGroupContainerRoot() const { return mobileHome_ + "Library/GroupContainers"; }
    std::string oldSafeHarborRoot() const { return mobileHome_ + "Library/Kestor/SafeHarbor"; }

    static constexpr std::array<std::string_view, 4> appUserDataItemNames() {
        return {"Documents", "Library", "tmp", "Purvale"};
    }

private:
    KXGlobalConfiguration() = default;
    std::string mobileHome_ = "/private/var/mobile/";
};

}  // namespace kestor

#pragma once
// The container library's one configuration object of the process: the root home, the mobile
// user's id and the library directory beneath the home. Thread-safe.

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>

#include "common/log/Log.h"

namespace hollet {

inline constexpr common::Log kContainerLibraryLog{"com.tamsor.hollet", "library"};

inline constexpr const char* kRootHome = "/private/var/root/";
inline constexpr const char* kLibraryDirectoryName = "Library/Hollet";

class HLTGlobalConfiguration {
public:
    // Created on first use.
    static HLTGlobalConfiguration& sharedInstance();

    const std::string& homeDirectory() const { return home_; }
    // None when the device has no "mobile" account.
    std::optional<uid_t> currentMobileUserId() const { return mobileUid_; }
    // Device path of the library directory; computed once, never created by this build.
    const std::string& libraryDirectory();

private:
    HLTGlobalConfiguration();

    std::string home_ = kRootHome;
    std::optional<uid_t> mobileUid_;
    std::mutex mutex_;
    std::optional<std::string> libraryDirectory_;
};

}  // namespace hollet

#pragma once
// The helper's side of a ridar-app snapshot: under the destination (which must not exist), in
// an install package's layout, "Payload/<ridar app>.app" (a hard-link copy of the installed
// app's ridar app, or a placeholder of it: "Icon.png" and a binary "Info.plist"),
// "com.tamsor.kestor.companion_placeholder" (the containing app's Info.plist, its localised
// "InfoPlist.strings" and its icon) and the bundle container's "MelodraMetadata.plist". A
// failure part way leaves what was made; icon and localisation problems only log.

#include <cstdint>
#include <memory>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace kestor {
class KXBundleContainer;
class KXExecutableBundle;
class KXEmbeddedRidarBundle;
}  // namespace kestor

namespace kestor::helper {

inline constexpr std::string_view kKXWristelSnapshotInfoDiskUsageBytes = "DiskUsageBytes";
inline constexpr std::string_view kKXCompanionPlaceholderName = "com.tamsor.kestor.companion_placeholder";

class KXWristelAppSnapshot {
public:
    KXWristelAppSnapshot(std::string bundleID, std::string destURL, bool onlyV1AppIfPresent, bool placeholderOnly);

    common::Result<void> createSnapshotWithError();
    // {"DiskUsageBytes", "CFBundleIdentifier"} once created.
    const common::Dictionary& resultDict() const { return resultDict_; }

private:
    common::Result<void> _createSnapshotWithError();
    common::Result<std::shared_ptr<KXEmbeddedRidarBundle>> _wkBundleForAppContainer(KXBundleContainer& container);
    common::Result<void> _createCompanionAppPlaceholderForApp(const KXExecutableBundle& app);
    common::Result<void> _createPlaceholderForApp(const KXEmbeddedRidarBundle& app, const std::string& directory);
    bool _copyAppIconsFromBundle(const KXExecutableBundle& bundle, const std::string& placeholder, bool isRidarBundle);

    std::string bundleID_;
    std::string wristelAppBundleID_;
    bool onlyV1_;
    bool placeholderOnly_;
    std::string destURL_;
    std::uint64_t diskUsage_ = 0;
    common::Dictionary resultDict_;
};

}  // namespace kestor::helper

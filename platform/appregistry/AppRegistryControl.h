#pragma once
// Fake app bundles for tests and developer tools: each is written into the device root (its
// Info.plist and, per localization, "<name>.lproj/InfoPlist.strings") and registered with the
// simulated registry, whose observers then hear of it as of a real install, removal or state
// change (AppRegistrySimulator.h). Works from any process of the device root.

#include <map>
#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/appregistry/ApplicationProxy.h"

namespace platform::appregistry {

// Where fake bundles go: "<folder>/<bundle identifier>.app".
inline constexpr std::string_view kFakeBundlesFolder = "/Applications";

struct FakeBundle {
    // The app's record; its bundleURL, bundle version and tags are filled from the bundle when
    // unset (bundleURL: under kFakeBundlesFolder).
    ApplicationProxy proxy;
    // The Info.plist; CFBundleIdentifier is the proxy's identifier unless given.
    common::Dictionary info;
    // Localized Info.plist values by localization name ("en", "fr", ...).
    std::map<std::string, common::Dictionary> localizedInfo;
};

class AppRegistryControl {
public:
    // Writes the bundle (replacing one of the same identifier) and installs it; the registered record.
    static common::Result<ApplicationProxy> installBundle(FakeBundle bundle);
    // Uninstalls the app and deletes its bundle folder when it is a fake bundle's.
    static common::Result<void> removeBundle(std::string_view bundleIdentifier);
    // Replaces the record of an installed app (its state, names, tags) and reports the change of
    // its state; the bundle on disk stays.
    static common::Result<ApplicationProxy> changeApplication(const ApplicationProxy& proxy);
    // Rebuilds the registry's database: a new knowledge UUID, every app registered again and
    // reported as installed (one report, also when there is no app).
    static common::Result<void> rebuild();
};

}  // namespace platform::appregistry

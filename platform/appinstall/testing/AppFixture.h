#pragma once
// Apps for tests: a bundle with its Info.plist, an executable and plug-ins (each with its own
// Info.plist and extension point), written where a test wants it or installed through the
// install calls with its group containers:
//
//   auto proxy = AppFixture("com.example.wristapp")
//                    .plugin({.bundleIdentifier = "com.example.wristapp.ext", .groups = {"group.com.example"}})
//                    .install();
//
// Never linked into a deliverable.

#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/appregistry/ApplicationProxy.h"

namespace platform::appinstall::testing {

struct PluginFixture {
    std::string bundleIdentifier;
    std::string protocol = appregistry::kWristelPluginProtocol;
    std::vector<std::string> groups = {};  // in order; the first is the primary container
    common::Dictionary info = {};     // more Info.plist keys
};

enum class Package { Customer, Placeholder };

class AppFixture {
public:
    explicit AppFixture(std::string bundleIdentifier);

    AppFixture& name(std::string name);  // the bundle's folder "<name>.app" and CFBundleName
    AppFixture& version(std::string version);
    AppFixture& info(std::string key, common::Value value);
    AppFixture& executable(common::Bytes contents);
    AppFixture& groups(std::vector<std::string> groups);
    AppFixture& plugin(PluginFixture plugin);

    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    std::string bundleName() const { return name_ + ".app"; }

    // The bundle's folder at the device path.
    common::Result<void> writeBundle(const std::string& devicePath) const;
    // A customer package at the device path: "<path>/Payload/<name>.app".
    common::Result<void> writePackage(const std::string& devicePath) const;
    // Sets the groups installs of the app and of its plug-ins get.
    common::Result<void> prepareGroups() const;
    // Installed through the install call, its groups (and its plug-ins') set first.
    common::Result<appregistry::ApplicationProxy> install(Package package = Package::Customer) const;

private:
    std::string bundleIdentifier_;
    std::string name_;
    std::string version_ = "1.0";
    common::Dictionary info_;
    std::optional<common::Bytes> executable_;
    std::vector<std::string> groups_;
    std::vector<PluginFixture> plugins_;
};

}  // namespace platform::appinstall::testing

// wrist-appregistry-build: runs once at every boot (its launch job). Builds the app registry's
// database from kestord's inventory when it was never built or was built for another build of
// the system (ApplicationWorkspace::buildDatabaseAtBoot); exits 1 when the build failed, which
// the next boot then does again.

#include <cstddef>
#include <optional>
#include <string>

#include "common/log/Log.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/device/Device.h"
#include "platform/firehose/SystemLog.h"

namespace {

constexpr common::Log kLog{"com.tamsor.platform.appregistry", "boot"};

// The running system's build, as kestord reads it; none when the device cannot tell.
std::optional<std::string> runningBuild() {
    auto version = platform::device::Device::shared().property("SystemVersion");
    const std::string* build = version ? version->stringAt("ProductBuildVersion") : nullptr;
    return build ? std::optional<std::string>(*build) : std::nullopt;
}

}  // namespace

int main() {
    platform::firehose::logToSystemLog();
    using platform::appregistry::BootBuildReason;
    auto& workspace = platform::appregistry::ApplicationWorkspace::defaultWorkspace();
    const std::optional<std::string> running = runningBuild();
    auto built = workspace.buildDatabaseAtBoot(running);
    if (!built) {
        kLog.error("Could not build the app registry's database from the installed apps: %@", built.error());
        return 1;
    }
    const auto apps = workspace.allInstalledApplications();
    const std::size_t count = apps ? apps->size() : 0;
    switch (built->reason) {
        case BootBuildReason::FirstBuild:
            kLog.log("Built the app registry's database from the installed apps (%zu apps) for build %{public}@: it had never been built",
                     count, *running);
            break;
        case BootBuildReason::BuildChanged:
            kLog.log("Rebuilt the app registry's database from the installed apps (%zu apps): it was built for %{public}@, the system is now %{public}@",
                     count, *built->builtFor, *running);
            break;
        case BootBuildReason::BuildUnknown:
            kLog.log("Rebuilt the app registry's database from the installed apps (%zu apps): the system's build is unknown", count);
            break;
        case BootBuildReason::Current:
            kLog.log("The app registry's database is current for build %{public}@; nothing to build", *running);
            break;
    }
    return 0;
}

#pragma once
// What is left of the stand-in installation daemon that ran inside its callers, for the calls
// kestord does not serve yet: app metadata and safe-harbor registration. Installs, uninstalls
// and the capability check are kestord's, through the app registry's calls. What it keeps
// (scripted harbor failures, the harbors made) is its own shared state file
// (platform/sharedstate, "appinstall/installer.plist"). A harbor moves the harbored data into
// kSafeHarborRoot/<identifier>.
//
// Identifiers name folders here, so only reverse-DNS identifiers are accepted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/appinstall/AppInstallProtocol.h"

namespace platform::appinstall {

inline constexpr const char* kSafeHarborRoot = "/private/var/mobile/Containers/SafeHarbor";

struct AppMetadata {
    // SHA-256 of the app's executable; none here, since kestord, which installs, records it.
    std::optional<common::Bytes> wristelAppExecutableHash;
};
// The registered app's metadata; an "ApplicationNotInstalled" error when it is not registered.
common::Result<AppMetadata> KestorCopyAppMetadata(std::string_view identifier);

// Moves the data at the device path `path` into the identifier's safe-harbor container.
// Container classes 2, 4, 6 and 7 are supported.
common::Result<void> registerSafeHarbor(const std::string& path, std::string_view identifier,
                                        std::int64_t containerClass, const common::Value& options = {});

// Scripting and inspection for tests.
struct AppInstallationForTesting {
    static common::Result<void> failSafeHarbors(std::string_view identifier);
    // The stand-in's own state: {"SafeHarbors": {identifier: container}, "HarborFailures": ...}.
    static common::Result<common::Dictionary> state();
};

}  // namespace platform::appinstall

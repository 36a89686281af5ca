#pragma once
// Signed generation-2 ridar apps as the installer's clients hand them over, for tests of kestord
// and of the programs that install through it: the reference stub as the app's executable and,
// platform-signed, as "_WristelStub/WK", one extension naming the app, everything
// developer-signed ("Example Developer", "Example Corp"), and the app packed as a zip.

#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/testkit/tls/CodeSigningAuthorities.h"

namespace codefixtures {

struct RidarApp {
    RidarApp() = default;  // fields set by name, never from a brace list
    std::string identifier;
    // The app's signed entitlements; its extension gets its application-identifier and
    // `extensionEntitlements`.
    common::Dictionary entitlements{};
    common::Dictionary extensionEntitlements{};
    common::Dictionary extraInfo{};  // over the app's Info.plist
    std::string version = "1";
    std::optional<std::string> signingIdentifier{};  // none: the bundle identifier
    std::optional<std::string> executableSource{};   // host path; none: the reference stub
    std::optional<std::string> extensionExecutableSource{};  // host path; none: a host ELF image
    bool secondExtension = false;  // another extension with the same identifier
    bool secondPlugin = false;     // another extension of its own identifier
    common::Dictionary resources{};  // more sealed files: path in the app -> contents
};

// The reference generation-2 stub the build makes (host path).
std::string referenceRidarStub();

// How a generation-2 ridar app is laid out (what wrist-mkapp's watch-app makes): "<name>.app"
// with `executableSource` as its executable "<name>" and `stubSource` as "_WristelStub/WK", and
// one extension, "PlugIns/Extension.appex" ("<identifier>.extension"), naming the app.
struct RidarAppLayout {
    RidarAppLayout() = default;  // fields set by name, never from a brace list
    std::string identifier;
    std::string name = "Ridar";
    std::string companion = "com.example.phone";  // WKCompanionAppBundleIdentifier
    std::string version = "1";
    std::string executableSource, stubSource;  // host paths
    std::optional<std::string> extensionExecutableSource{};  // host path; none: a host ELF image
};
// The makeAppBundle spec (AppBundles.h) of that layout.
common::Dictionary ridarAppSpec(const RidarAppLayout& layout);

// Makes "<hostFolder>/Ridar.app" (the folder is emptied first); returns its host path.
common::Result<std::string> makeSignedRidarApp(const std::string& hostFolder, const RidarApp& app,
                                               platform::testkit::CodeSigningAuthorities& authorities);

// Makes "<hostFolder>/Tunnel.vpnplugin" (the folder is emptied first), a VPN plug-in of that
// identifier and version signed by the developer with `entitlements` (none: its
// application-identifier and the VPN entitlement); returns its host path.
common::Result<std::string> makeSignedVpnPlugin(const std::string& hostFolder, const std::string& identifier,
                                                const std::string& version,
                                                platform::testkit::CodeSigningAuthorities& authorities,
                                                std::optional<common::Dictionary> entitlements = std::nullopt);

// The app at `hostApp` as a zip of "Payload/Ridar.app/", written to `hostZip`.
common::Result<void> zipRidarApp(const std::string& hostApp, const std::string& hostZip);
// Bundles (host paths) side by side under "Payload/", each under its own folder name.
common::Result<void> zipPayload(const std::vector<std::string>& hostBundles, const std::string& hostZip);

}  // namespace codefixtures

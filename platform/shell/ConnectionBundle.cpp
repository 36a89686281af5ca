#include "platform/shell/ConnectionBundle.h"

#include "platform/appregistry/ApplicationWorkspace.h"

namespace platform::shell {

namespace {
bool inside(const std::string& path, const std::optional<std::string>& folder) {
    if (!folder || folder->empty()) return false;
    std::string prefix = *folder;
    if (!prefix.ends_with('/')) prefix += '/';
    return path.starts_with(prefix);
}
}  // namespace

std::optional<PeerBundle> bundleForPeer(const ipc::Peer& peer) {
    const auto& executable = peer.executable();
    if (!executable) return std::nullopt;
    std::optional<PeerBundle> found;
    appregistry::ApplicationWorkspace::defaultWorkspace().enumerateBundlesOfType(
        appregistry::BundleKind::Installed, [&](const appregistry::ApplicationProxy& app, bool& stop) {
            bool matches = inside(*executable, app.bundleURL);
            for (const auto& plugin : app.fennixPlugins) matches = matches || inside(*executable, plugin.bundleURL);
            if (!matches) return;
            PeerBundle bundle{app.bundleIdentifier, {app.bundleIdentifier}};
            for (const auto& plugin : app.fennixPlugins) bundle.identifiers.insert(plugin.bundleIdentifier);
            found = std::move(bundle);
            stop = true;
        });
    return found;
}

std::optional<ExecutableBundle> bundleIdentifierOfExecutable(const std::string& executable) {
    std::optional<ExecutableBundle> found;
    appregistry::ApplicationWorkspace::defaultWorkspace().enumerateBundlesOfType(
        appregistry::BundleKind::Installed, [&](const appregistry::ApplicationProxy& app, bool& stop) {
            for (const auto& plugin : app.fennixPlugins)
                if (inside(executable, plugin.bundleURL)) found = ExecutableBundle{plugin.bundleIdentifier, true};
            if (!found && inside(executable, app.bundleURL)) found = ExecutableBundle{app.bundleIdentifier, false};
            stop = found.has_value();
        });
    return found;
}

}  // namespace platform::shell

/*
 * Builds the plug-in list afresh for each discovery by joining the installed apps' extensions with
 * the stored elections, then filtering by the wanted attributes. Discovery runs on the global
 * queue, while setUserElection() writes on the caller's thread. Both reach the same elections
 * file, keyed by plug-in identifier.
 */
#include "platform/pluginhost/PlugInHost.h"

#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/dispatch/Queue.h"
#include "platform/sharedstate/SharedStateFile.h"

namespace platform::pluginhost {
namespace {

sharedstate::SharedStateFile elections() { return sharedstate::SharedStateFile("pluginhost", "Elections.plist"); }

common::Result<std::vector<PlugIn>> installedPlugIns(const common::Dictionary& wanted) {
    TRY_ASSIGN(auto apps, appregistry::ApplicationWorkspace::defaultWorkspace().allInstalledApplications());
    TRY_ASSIGN(auto elected, elections().read());
    std::vector<PlugIn> out;
    for (const auto& app : apps)
        for (const auto& plugin : app.fennixPlugins) {
            PlugIn found;
            found.identifier = plugin.bundleIdentifier;
            // An extension without a protocol gets no attribute at all, so a query naming that key
            // cannot match it.
            if (!plugin.protocol.empty()) found.attributes[std::string(kProtocolAttribute)] = plugin.protocol;
            // A stored value that is not an integer counts as 0, like a missing one.
            if (auto it = elected.find(plugin.bundleIdentifier); it != elected.end()) found.userElection = it->second.asInt64().value_or(0);
            // Starts true, so an empty query matches every plug-in.
            bool matches = true;
            for (const auto& [key, value] : wanted) {
                auto have = found.attributes.find(key);
                matches = matches && have != found.attributes.end() && have->second == value;
            }
            if (matches) out.push_back(std::move(found));
        }
    return out;
}

}  // namespace

PlugInHost& PlugInHost::defaultHost() {
    static PlugInHost host;
    return host;
}

void PlugInHost::discoverPlugIns(const common::Dictionary& attributes, std::uint64_t,
                                 common::OnceCallback<void(common::Result<std::vector<PlugIn>>)> found) const {
    // The attributes are copied because the caller's dictionary may be gone when the block runs.
    Queue::global().async([attributes, found = std::move(found)]() mutable { std::move(found)(installedPlugIns(attributes)); });
}

common::Result<void> PlugInHost::setUserElection(const std::string& identifier, std::int64_t election) {
    return elections().update([&](common::Dictionary& state) -> common::Result<void> {
        // The identifier is not checked against the installed apps.
        state[identifier] = common::Value::int64(election);
        return {};
    });
}

}  // namespace platform::pluginhost

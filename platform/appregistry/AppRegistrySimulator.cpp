#include "platform/appregistry/AppRegistrySimulator.h"

#include "platform/appregistry/RegistryFeed.h"
#include "platform/appregistry/RegistryRecord.h"
#include "platform/notecenter/NoteCenter.h"
#include "platform/notify/Notify.h"
#include "platform/simfeed/Feed.h"

namespace platform::appregistry {

namespace {

common::Result<void> report(const char* event, const ApplicationProxies& proxies) {
    common::Array items;
    for (const ApplicationProxy& proxy : proxies) items.push_back(proxy.toValue());
    return simfeed::append(detail::kWorkspaceFeed, common::Value(common::Dictionary{{"event", event}, {"proxies", std::move(items)}}));
}

// What the registry announces once its database changed: on the distributed centre, one note
// for the placeholders and one for the other apps, each with {"isPlaceholder", "bundleIDs"}; and a
// system notification of the same name. Best effort: a device without a notification broker (a
// unit test) still records the change.
common::Result<void> announce(const char* event, const ApplicationProxies& proxies, const char* notice) {
    TRY(report(event, proxies));
    for (const bool placeholders : {false, true}) {
        common::Array identifiers;
        for (const ApplicationProxy& proxy : proxies)
            if (proxy.isPlaceholder == placeholders) identifiers.emplace_back(proxy.bundleIdentifier);
        if (identifiers.empty()) continue;
        (void)notecenter::postToDevice(
            "distributed", notecenter::Note{notice, std::nullopt,
                                            common::Dictionary{{"isPlaceholder", placeholders}, {"bundleIDs", std::move(identifiers)}}});
    }
    (void)notify::post(notice);
    return {};
}

}  // namespace

common::Result<void> AppRegistrySimulator::install(const ApplicationProxies& proxies) {
    ApplicationProxies registered = proxies;
    TRY(detail::registerApplications(registered));
    return announce(detail::kDidInstall, registered, kApplicationRegisteredNotice);
}

common::Result<void> AppRegistrySimulator::uninstall(const ApplicationProxies& proxies) {
    TRY(detail::unregisterApplications(proxies));
    return announce(detail::kDidUninstall, proxies, kApplicationUnregisteredNotice);
}

common::Result<void> AppRegistrySimulator::changeStates(const ApplicationProxies& proxies) {
    ApplicationProxies changed = proxies;
    TRY(detail::registerApplications(changed));
    return report(detail::kStateDidChange, changed);
}

common::Result<void> AppRegistrySimulator::rebuildDatabase() {
    TRY(detail::databaseIdentifier(true));
    return {};
}

common::Result<void> AppRegistrySimulator::addSystemPlaceholder(const ApplicationProxy& proxy) {
    return detail::addSystemPlaceholder(proxy);
}
common::Result<void> AppRegistrySimulator::startInstalls(const ApplicationProxies& proxies) {
    return report(detail::kInstallsDidStart, proxies);
}
common::Result<void> AppRegistrySimulator::failInstalls(const ApplicationProxies& proxies) {
    return report(detail::kDidFailToInstall, proxies);
}
common::Result<void> AppRegistrySimulator::cancelInstalls(const ApplicationProxies& proxies) {
    return report(detail::kInstallsDidCancel, proxies);
}

common::Result<std::optional<common::Dictionary>> AppRegistrySimulator::installProgress(std::string_view identifier,
                                                                                       std::int64_t phase) {
    return detail::readProgress(identifier, phase);
}

common::Result<std::vector<common::Dictionary>> AppRegistrySimulator::installProgressHistory(std::string_view identifier,
                                                                                             std::int64_t phase) {
    TRY_ASSIGN(auto records, simfeed::records(detail::kWorkspaceFeed));
    std::vector<common::Dictionary> history;
    for (const common::Value& record : records) {
        const std::string* event = record.stringAt("event");
        const std::string* app = record.stringAt("identifier");
        if (!event || *event != detail::kInstallProgressDidChange || !app || *app != identifier ||
            record.int64At("phase") != phase)
            continue;
        if (const common::Dictionary* values = record.dictionaryAt("values")) history.push_back(*values);
    }
    return history;
}

}  // namespace platform::appregistry

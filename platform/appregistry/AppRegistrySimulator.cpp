#include "platform/appregistry/AppRegistrySimulator.h"

#include "platform/appregistry/RegistryFeed.h"
#include "platform/appregistry/RegistryRecord.h"
#include "platform/simfeed/Feed.h"

namespace platform::appregistry {

namespace {

common::Result<void> report(const char* event, const ApplicationProxies& proxies) {
    common::Array items;
    for (const ApplicationProxy& proxy : proxies) items.push_back(proxy.toValue());
    return simfeed::append(detail::kWorkspaceFeed, common::Value(common::Dictionary{{"event", event}, {"proxies", std::move(items)}}));
}

}  // namespace

common::Result<void> AppRegistrySimulator::install(const ApplicationProxies& proxies) {
    ApplicationProxies registered = proxies;
    TRY(detail::registerApplications(registered));
    return report(detail::kDidInstall, registered);
}

common::Result<void> AppRegistrySimulator::uninstall(const ApplicationProxies& proxies) {
    TRY(detail::unregisterApplications(proxies));
    return report(detail::kDidUninstall, proxies);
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

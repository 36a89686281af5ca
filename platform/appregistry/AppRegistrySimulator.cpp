#include "platform/appregistry/AppRegistrySimulator.h"

#include "platform/appregistry/RegistryFeed.h"
#include "platform/simfeed/Feed.h"

namespace platform::appregistry {

namespace {

common::Result<void> report(const char* event, const ApplicationProxies& proxies) {
    common::Array items;
    for (const ApplicationProxy& proxy : proxies) items.push_back(proxy.toValue());
    return simfeed::append(detail::kWorkspaceFeed, common::Value(common::Dictionary{{"event", event}, {"proxies", std::move(items)}}));
}

}  // namespace

common::Result<void> AppRegistrySimulator::install(const ApplicationProxies& proxies) { return report(detail::kDidInstall, proxies); }
common::Result<void> AppRegistrySimulator::uninstall(const ApplicationProxies& proxies) { return report(detail::kDidUninstall, proxies); }
common::Result<void> AppRegistrySimulator::startInstalls(const ApplicationProxies& proxies) {
    return report(detail::kInstallsDidStart, proxies);
}
common::Result<void> AppRegistrySimulator::failInstalls(const ApplicationProxies& proxies) {
    return report(detail::kDidFailToInstall, proxies);
}
common::Result<void> AppRegistrySimulator::cancelInstalls(const ApplicationProxies& proxies) {
    return report(detail::kInstallsDidCancel, proxies);
}

}  // namespace platform::appregistry

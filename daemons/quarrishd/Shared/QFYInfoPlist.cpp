#include "daemons/quarrishd/Shared/QFYInfoPlist.h"

#include "common/fs/DeviceRoot.h"
#include "daemons/quarrishd/Shared/QFYLog.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localization.h"
#include "platform/dispatch/Queue.h"

namespace quarrishd {

namespace {

common::Value keyList(const std::set<std::string>& keys) { return common::Value(common::Array(keys.begin(), keys.end())); }

std::optional<common::Dictionary> load(const std::string& bundlePath, const std::optional<std::set<std::string>>& keys) {
    auto bundle = platform::bundle::Bundle::open(common::fs::hostPath(bundlePath));
    if (!bundle) {
        QFY_LOG_ERROR("Failed to create CFBundle from URL %@", bundlePath);
        return std::nullopt;
    }
    if (!keys) {
        common::Dictionary info = *bundle->info().dictionary();
        info.erase(kQFYInfoPlistURLKey);
        return info;
    }
    common::Dictionary info = bundle->filteredInfo(*keys);
    auto localized = bundle->localizedFilteredInfo(*keys, platform::bundle::currentLocaleIdentifier());
    if (!localized) {
        QFY_LOG_ERROR("Failed to get filtered localized Info.plist with keys %@ from bundle %@", keyList(*keys), bundlePath);
        return info;
    }
    for (auto& [key, value] : *localized) info.insert_or_assign(key, std::move(value));
    return info;
}

}  // namespace

std::optional<common::Dictionary> QFYLoadInfoPlist(const std::string& bundlePath,
                                                   const std::optional<std::set<std::string>>& keys) {
    // One load at a time in the whole process, as the bundle framework's filtered reads are.
    static const platform::Queue* const serializer = new platform::Queue(platform::Queue::serial("com.tamsor.quarrish.infoplist"));
    return serializer->syncValue([&] { return load(bundlePath, keys); });
}

}  // namespace quarrishd

#include "daemons/kestord/KXSystemAppState.h"

#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXLog.h"
#include "libs/kestorinstall/KXUtilities.h"

namespace kestor {

KXSystemAppState& KXSystemAppState::sharedList() {
    static KXSystemAppState list;
    return list;
}

KXSystemAppState::KXSystemAppState()
    : appStateQueue_(platform::Queue::serial("com.tamsor.Kestor.SystemAppStateQueue")),
      list_(KXGlobalConfiguration::sharedInstance().systemAppInstallStateFilePath(), common::plist::Format::Binary,
            "Failed to write system app install state") {}

std::optional<common::Dictionary> KXSystemAppState::systemAppStateDictionaryRestoringBackedUpState(bool restore) {
    return appStateQueue_.syncValue([&]() -> std::optional<common::Dictionary> {
        if (!restore) return list_.map();
        auto backup = KX_dictionaryWithContentsOfURL(KXGlobalConfiguration::sharedInstance().backupSystemAppInstallStateFilePath());
        std::optional<common::Dictionary> read = backup ? std::optional(std::move(*backup)) : std::nullopt;
        KX_LOG(kKXLogNotice, "Restoring backed up system app state following a restore: %@",
               read ? common::Value(*read) : common::Value());
        list_.set(read);
        if (!list_.loaded()) return std::nullopt;
        return list_.map();
    });
}

void KXSystemAppState::addIdentifier(const std::string& identifier, std::int32_t state) {
    appStateQueue_.sync([&] {
        common::Dictionary map = list_.map();
        const auto it = map.find(identifier);
        const std::uint64_t current = it != map.end() ? static_cast<std::uint64_t>(it->second.asInt64().value_or(0)) : 0;
        const auto wanted = static_cast<std::uint64_t>(static_cast<std::uint32_t>(state));
        if (current == wanted) return;
        map[identifier] = common::Value::int64(static_cast<std::int64_t>(wanted));
        list_.set(std::move(map));
    });
}

void KXSystemAppState::removeIdentifiers(const std::vector<std::string>& identifiers) {
    appStateQueue_.sync([&] {
        common::Dictionary map = list_.map();
        const std::size_t before = map.size();
        for (const std::string& identifier : identifiers) map.erase(identifier);
        if (map.size() != before) list_.set(std::move(map));
    });
}

}  // namespace kestor

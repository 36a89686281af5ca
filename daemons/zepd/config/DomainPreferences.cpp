/*
 * Passes reads, writes and synchronization through to one preferences object. Only opening the
 * domain reports an error to the caller; later failures to write or synchronize end in the log,
 * because those methods return nothing.
 */
#include "daemons/zepd/config/DomainPreferences.h"

#include "common/log/Log.h"

namespace zepd {
namespace {

const common::Log kDomainPreferencesLog{"com.tamsor.zepd", "preferences"};

}  // namespace

common::Result<DomainPreferences> DomainPreferences::forDomain(std::string_view domain, common::prefs::User user) {
    auto preferences = TRY(common::prefs::Preferences::forDomain(domain, user));
    return DomainPreferences(std::move(preferences));
}

std::optional<common::Value> DomainPreferences::value(std::string_view key) const {
    return preferences_.copyValue(key);
}

void DomainPreferences::setValue(std::string_view key, std::optional<common::Value> value) {
    // An absent value means removal of the key, so both cases share one result and one error path.
    auto written = value ? preferences_.setValue(key, std::move(*value)) : preferences_.removeValue(key);
    if (!written) kDomainPreferencesLog.error("Could not write %{public}s of %{public}s: %@", std::string(key), preferences_.domain(), written.error());
}

void DomainPreferences::synchronize() {
    if (auto synced = preferences_.synchronize(); !synced)
        kDomainPreferencesLog.error("Could not synchronize %{public}s: %@", preferences_.domain(), synced.error());
}

}  // namespace zepd

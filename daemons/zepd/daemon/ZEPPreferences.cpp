#include "daemons/zepd/daemon/ZEPPreferences.h"

#include <memory>

#include "common/fs/DeviceRoot.h"
#include "common/log/Log.h"
#include "daemons/zepd/config/DomainPreferences.h"
#include "daemons/zepd/config/ZEPMultiUser.h"

namespace zepd {

namespace {

const common::Log kZEPPreferencesLog{"com.tamsor.zepd", "preferences"};

// An empty domain when the file cannot be named (never for our domain), so callers need no
// error path.
class EmptyPreferences final : public PreferenceSource {
public:
    std::optional<common::Value> value(std::string_view) const override { return std::nullopt; }
    void setValue(std::string_view, std::optional<common::Value>) override {}
    void synchronize() override {}
};

std::unique_ptr<PreferenceSource> makeDomain(common::prefs::User user) {
    auto prefs = DomainPreferences::forDomain(kZEPPreferencesDomain, user);
    if (prefs) return std::make_unique<DomainPreferences>(std::move(*prefs));
    kZEPPreferencesLog.fault("Cannot open the daemon's preferences: %@", prefs.error());
    return std::make_unique<EmptyPreferences>();
}

// Both domains of the current device root: a process that moves to another root (tests that
// boot one device after another) reads that root's files, not the first one's.
PreferenceSource& domainFor(common::prefs::User user) {
    struct Domains {
        std::filesystem::path root;
        std::unique_ptr<PreferenceSource> mobile, system;
    };
    static Domains domains;
    if (const auto root = common::fs::deviceRoot(); root != domains.root || !domains.mobile) {
        domains.root = root;
        domains.mobile = makeDomain(common::prefs::User::Mobile);
        domains.system = makeDomain(common::prefs::User::Root);
    }
    return user == common::prefs::User::Mobile ? *domains.mobile : *domains.system;
}

PreferenceSource& domainOf(unsigned userDomain) {
    const bool system = ZEPMultiUserMode::sharedInstance().isMultiUser() && userDomain == 0;
    return domainFor(system ? common::prefs::User::Root : common::prefs::User::Mobile);
}

}  // namespace

PreferenceSource& ZEPDaemonPreferences() { return domainFor(common::prefs::User::Mobile); }

bool ZEPGetBooleanValueForKey(std::string_view key) {
    auto value = domainOf(0).value(key);
    return value && value->isBool() && *value->asBool();
}

std::optional<common::Value> ZEPCopyValueForKey(std::string_view key, unsigned userDomain) {
    return domainOf(userDomain).value(key);
}

void ZEPSetValueForKey(std::string_view key, std::optional<common::Value> value, unsigned userDomain) {
    domainOf(userDomain).setValue(key, std::move(value));
}

void ZEPSynchronize(unsigned userDomain) { domainOf(userDomain).synchronize(); }

}  // namespace zepd

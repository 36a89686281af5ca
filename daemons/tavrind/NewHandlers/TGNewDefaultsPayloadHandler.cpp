#include "daemons/tavrind/NewHandlers/TGNewDefaultsPayloadHandler.h"

#include "common/prefs/ChangeHooks.h"
#include "common/prefs/ManagedDomains.h"
#include "common/prefs/Preferences.h"
#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "platform/profiles/ProfileLog.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;

// Per domain, the names of the keys the payload wrote; names only, so nothing secret reaches the stub.
constexpr std::string_view kWrittenKeysKey = "TGWrittenDefaultsKeys";

std::vector<std::string> keysOf(const common::Dictionary& values) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : values) keys.push_back(key);
    return keys;
}

// Other processes learn that the domains' values changed.
void announceDomains(const std::set<std::string>& domains) {
    for (const std::string& domain : domains) common::prefs::announceChange(domain);
}

}  // namespace

std::optional<common::Dictionary> TGNewDefaultsPayloadHandler::defaultsForManagedDomain(const std::string& domain) {
    return common::prefs::managedDomainValues(domain);
}

bool TGNewDefaultsPayloadHandler::setDefaults(const common::Dictionary& defaults, const std::string& domain) {
    auto written = common::prefs::writeManagedDomain(domain, defaults);
    if (!written) profiles::kGeneralLog.error("Cannot write the managed domain %{public}@: %@", domain, written.error());
    return bool(written);
}

bool TGNewDefaultsPayloadHandler::addDefaults(const common::Dictionary& defaults, const std::string& domain) {
    common::Dictionary merged = defaultsForManagedDomain(domain).value_or(common::Dictionary{});
    for (const auto& [key, value] : defaults) merged[key] = value;
    return setDefaults(merged, domain);
}

void TGNewDefaultsPayloadHandler::removeDefaults(const std::vector<std::string>& keys, const std::string& domain) {
    auto current = defaultsForManagedDomain(domain);
    if (!current) return;
    for (const std::string& key : keys) current->erase(key);
    setDefaults(*current, domain);
}

void TGNewDefaultsPayloadHandler::removeUnmanagedDefaults(const std::vector<std::string>& keys, const std::string& domain) {
    auto prefs = common::prefs::Preferences::forDomain(domain, common::prefs::User::Mobile);
    if (!prefs) return;
    common::Dictionary removals;
    for (const std::string& key : keys) removals.emplace(key, common::Value());
    (void)prefs->setValues(removals);
    (void)prefs->synchronize();
}

std::vector<std::pair<std::string, common::Dictionary>> TGNewDefaultsPayloadHandler::domains() const {
    std::vector<std::pair<std::string, common::Dictionary>> out;
    const common::Array* content = payload::array(payload(), "PayloadContent");
    if (!content) return out;
    for (const common::Value& entry : *content) {
        const std::string* domain = entry.stringAt("DefaultsDomainName");
        const common::Value* values = entry.find("DefaultsData");
        if (!domain) continue;
        out.emplace_back(*domain, values && values->dictionary() ? *values->dictionary() : common::Dictionary{});
    }
    return out;
}

std::vector<std::string> TGNewDefaultsPayloadHandler::writtenKeys(const std::string& domain, const common::Dictionary& values) const {
    std::set<std::string> keys;
    for (const auto& [key, value] : values) keys.insert(key);
    const common::Value* recorded = payload::entry(payload(), kWrittenKeysKey);
    if (const common::Value* names = recorded ? recorded->find(domain) : nullptr; names && names->array())
        for (const common::Value& name : *names->array())
            if (const std::string* key = name.string()) keys.insert(*key);
    return {keys.begin(), keys.end()};
}

void TGNewDefaultsPayloadHandler::recordWrittenKeys(const std::string& domain, const common::Dictionary& values) {
    const common::Value* current = payload::entry(payload(), kWrittenKeysKey);
    common::Dictionary record = current && current->dictionary() ? *current->dictionary() : common::Dictionary{};
    common::Array names;
    for (const std::string& key : writtenKeys(domain, values)) names.emplace_back(key);
    record[domain] = common::Value(std::move(names));
    setPayloadValue(kWrittenKeysKey, common::Value(std::move(record)));
}

bool TGNewDefaultsPayloadHandler::install(const std::map<std::string, common::Dictionary>& restored) {
    std::set<std::string> added;
    bool ok = true;
    for (auto [domain, values] : domains()) {
        changedDomains_.insert(domain);
        if (auto it = restored.find(domain); it != restored.end())
            for (const auto& [key, value] : it->second) values[key] = value;
        if (!addDefaults(values, domain)) {
            ok = false;
            break;
        }
        recordWrittenKeys(domain, values);
        added.insert(domain);
    }
    // Processes that cache the domains written hear of them, also after a failure.
    announceDomains(added);
    return ok;
}

void TGNewDefaultsPayloadHandler::removeValues() {
    std::set<std::string> removed;
    for (const auto& [domain, values] : domains()) {
        changedDomains_.insert(domain);
        removeDefaults(writtenKeys(domain, values), domain);
        removed.insert(domain);
    }
    announceDomains(removed);
}

common::Result<void> TGNewDefaultsPayloadHandler::installWithInstaller(TGInstaller&, const common::Dictionary&, const InteractionClientRef&) {
    if (install()) return {};
    return common::Unexpected(handlerError("TGDefaultsErrorDomain", 10000, "DEFAULTS_COULD_NOT_INSTALL"));
}

void TGNewDefaultsPayloadHandler::remove() {
    if (!profileIsSetAside(*this)) removeValues();
}

void TGNewDefaultsPayloadHandler::setAside() {
    setAsideValues_.clear();
    for (const auto& [domain, values] : domains()) {
        const auto current = defaultsForManagedDomain(domain);
        if (!current) continue;
        for (const std::string& key : writtenKeys(domain, values))
            if (auto it = current->find(key); it != current->end()) setAsideValues_[domain][key] = it->second;
    }
    removeValues();
}

void TGNewDefaultsPayloadHandler::unsetAside() {
    install(setAsideValues_);
    setAsideValues_.clear();
}

void TGNewDefaultsPayloadHandler::migrateDefaults() {
    for (const auto& [domain, values] : domains()) {
        removeUnmanagedDefaults(keysOf(values), domain);
        setDefaults(values, domain);
    }
}

void TGNewDefaultsPayloadHandler::sendPreferenceNotification() const { announceDomains(changedDomains_); }

void TGNewDefaultsPayloadHandler::didInstallOldGlobalRestrictions(const common::Dictionary&, const common::Dictionary&) { sendPreferenceNotification(); }

void TGNewDefaultsPayloadHandler::didRemoveOldGlobalRestrictions(const common::Dictionary&, const common::Dictionary&) { sendPreferenceNotification(); }

}  // namespace tavrind

/*
 * Builds the one-line texts that the preference-key records show in logs. Each key record formats
 * its own fields, and a domain record nests its keys' descriptions in its own or, in log(), prints
 * a heading and lets each key log itself. Both walk a sorted map, so the output order follows the
 * key text and not the order of insertion.
 */
#include "daemons/tikloprefsyncd/UserDefaultsModel.h"

#include <cstdio>

#include "daemons/tikloprefsyncd/YPSLog.h"

namespace tikloprefsyncd {

namespace {

// An object's address tells two records with the same fields apart in a log.
std::string address(const void* object) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", object);
    return text;
}

// There is no general body, so a new key type does not build until it gets its own specialization.
template <class Key>
const char* domainClassName();
template <>
const char* domainClassName<UserDefaultsKey>() { return "UserDefaultsDomain"; }
template <>
const char* domainClassName<WhitelistedUserDefaultsKey>() { return "WhitelistedUserDefaultsDomain"; }

}  // namespace

// An absent set prints "(null)" and an empty one "{()}". The opening "{(" is two characters, so a
// longer text means a name is already there and a separator is due.
std::string describeSet(const std::optional<std::set<std::string>>& names) {
    if (!names) return "(null)";
    std::string text = "{(";
    for (const std::string& name : *names) text += (text.size() > 2 ? ", " : "") + name;
    return text + ")}";
}

// An empty container name prints as a pair of quotes, so its entry stays visible in the log.
std::string describeBackupContainers(const std::map<std::string, std::shared_ptr<BackupableUserDefaultsContainer>>& containers) {
    std::string text = "{";
    for (const auto& [name, container] : containers) {
        text += (text.size() > 1 ? ", " : "") + (name.empty() ? "\"\"" : name) + " = <BackupableUserDefaultsContainer: " + address(container.get()) + ">";
    }
    return text + "}";
}

std::string UserDefaultsKey::description() const {
    return "<UserDefaultsKey: " + address(this) + " key = \"" + key + "\" twoWaySync = " + (twoWaySync ? "1" : "0") + ">";
}

void UserDefaultsKey::log() const { kYPSLog.debug("%{public}s '%{public}s': %{public}s", "UserDefaultsKey", key, description()); }

std::string WhitelistedUserDefaultsKey::description() const {
    return "<WhitelistedUserDefaultsKey: " + address(this) + " key = \"" + key + "\" notificationNames = \"" +
           describeSet(notificationNames) + "\" twoWaySync = " + (twoWaySync ? "1" : "0") + ">";
}

void WhitelistedUserDefaultsKey::log() const {
    kYPSLog.debug("%{public}s '%{public}s': %{public}s", "WhitelistedUserDefaultsKey", key, description());
}

template <class Key>
std::string DomainRecord<Key>::description() const {
    std::string described = "{";
    for (const auto& [text, record] : keys) described += (described.size() > 1 ? ", " : "") + text + " = " + record->description();
    return std::string("<") + domainClassName<Key>() + ": " + address(this) + " domain = \"" + domain + "\" _keys = \"" +
           described + "}\"";
}

template <class Key>
void DomainRecord<Key>::log() const {
    kYPSLog.debug("%{public}s '%{public}s':", domainClassName<Key>(), domain);
    for (const auto& [text, record] : keys) record->log();
}

// The member bodies live in this source file, so other sources can link only to the families
// instantiated here.
template struct DomainRecord<UserDefaultsKey>;
template struct DomainRecord<WhitelistedUserDefaultsKey>;

}  // namespace tikloprefsyncd

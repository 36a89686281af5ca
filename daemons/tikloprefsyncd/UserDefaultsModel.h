#pragma once
// What the settings bundles declare about preference keys: the keys this device sends to the
// phone (synced), the keys it accepts from the phone (whitelisted) and the keys it backs up.
// Plain records built once at start-up and only read afterwards; equality is identity.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tikloprefsyncd {

struct UserDefaultsKey {
    bool twoWaySync = false;
    bool isPrefix = false;
    bool isCloudEnabled = false;
    std::string key;
    std::optional<std::string> container;
    std::optional<std::string> appGroupContainer;

    std::string description() const;
    void log() const;
};

struct WhitelistedUserDefaultsKey {
    bool twoWaySync = false;
    bool isPrefix = false;
    std::string key;
    std::optional<std::string> container;
    std::optional<std::string> appGroupContainer;
    std::optional<std::set<std::string>> notificationNames;

    std::string description() const;
    void log() const;
};

// A domain record of one family: whole keys and key prefixes, by their text.
template <class Key>
struct DomainRecord {
    std::string domain;
    std::map<std::string, std::shared_ptr<Key>> keys;
    std::map<std::string, std::shared_ptr<Key>> keyPrefixes;

    // The whole-key record, else the first prefix record (in map order) that begins the key.
    const Key* lookup(const std::string& key) const {
        if (auto found = keys.find(key); found != keys.end()) return found->second.get();
        for (const auto& [prefix, record] : keyPrefixes)
            if (key.starts_with(prefix)) return record.get();
        return nullptr;
    }
    std::string description() const;
    void log() const;
};

using UserDefaultsDomain = DomainRecord<UserDefaultsKey>;
using WhitelistedUserDefaultsDomain = DomainRecord<WhitelistedUserDefaultsKey>;

struct BackupableUserDefaultsDomain;
struct BackupableUserDefaultsContainer;

struct BackupableUserDefaultsKey {
    std::string key;
    std::optional<std::set<std::string>> notificationNames;
    std::weak_ptr<BackupableUserDefaultsDomain> domain;
};

struct BackupableUserDefaultsDomain {
    std::string domain;
    std::map<std::string, std::shared_ptr<BackupableUserDefaultsKey>> keys;
    std::weak_ptr<BackupableUserDefaultsContainer> container;
};

struct BackupableUserDefaultsContainer {
    std::optional<std::string> container;
    std::map<std::string, std::shared_ptr<BackupableUserDefaultsDomain>> domains;
};

// "{(a, b)}" as a set prints, for log lines.
std::string describeSet(const std::optional<std::set<std::string>>& names);

// The backup map as a dictionary prints: "{"" = <BackupableUserDefaultsContainer: 0x…>, C = …}"; the
// backup-able records have no description of their own beyond class and address.
std::string describeBackupContainers(const std::map<std::string, std::shared_ptr<BackupableUserDefaultsContainer>>& containers);

}  // namespace tikloprefsyncd

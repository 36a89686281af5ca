#include "daemons/tikloprefsyncd/YPSSettings.h"

#include <filesystem>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "daemons/tikloprefsyncd/YPSLog.h"

namespace tikloprefsyncd {

namespace {

enum class Kind { Array, Dictionary, String, Number };

const char* className(Kind kind) {
    switch (kind) {
    case Kind::Array: return "NSArray";
    case Kind::Dictionary: return "NSDictionary";
    case Kind::String: return "NSString";
    case Kind::Number: return "NSNumber";
    }
    return "";
}

bool isKind(const common::Value& value, Kind kind) {
    switch (kind) {
    case Kind::Array: return value.isArray();
    case Kind::Dictionary: return value.isDictionary();
    case Kind::String: return value.isString();
    case Kind::Number: return value.isNumber() || value.isBool();
    }
    return false;
}

// checkBundleValue: whether the value is there and of the kind; logs the malformed line if not.
bool checkBundleValue(const std::string& bundle, std::string_view name, bool element, const common::Value* value, Kind kind) {
    std::string text;
    if (!value) {
        text = "Key " + std::string(name) + " not found when expected.";
    } else if (!isKind(*value, kind)) {
        text = (element ? "Item in container for key " : "Key ") + std::string(name) + " expected to be of type " +
               className(kind) + ".";
    } else {
        return true;
    }
    kYPSLog.log("Malformed bundle plist for bundle: %{public}s. %{public}s", bundle, text);
    return false;
}

const common::Value* field(const common::Value& dictionary, std::string_view key) { return dictionary.find(key); }

// A value given as one string or an array of strings; none when present but neither.
std::optional<common::Array> stringOrArray(const std::string& bundle, std::string_view name, const common::Value* value,
                                           bool* malformed) {
    *malformed = false;
    if (!value) return common::Array{};
    if (value->isString()) return common::Array{*value};
    if (!checkBundleValue(bundle, name, false, value, Kind::Array)) {
        *malformed = true;
        return std::nullopt;
    }
    return *value->array();
}

}  // namespace

std::string standardizedPath(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) slash = path.size();
        std::string part(path.substr(at, slash - at));
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        at = slash + 1;
    }
    std::string out;
    for (const std::string& part : parts) out += "/" + part;
    if (out.empty()) return path.starts_with('/') ? "/" : ".";
    return path.starts_with('/') ? out : out.substr(1);
}

struct YPSSettings::Entry {
    std::string bundle;
    std::string domain;
    std::optional<std::string> container;
    std::optional<std::string> appGroupContainer;
    std::set<std::string> notificationNames;
    bool cloudEnabled = false;
    bool twoWay = false;
    common::Array keys;
    common::Array prefixes;
};

void YPSSettings::loadSettingsBundles() {
    synced_.clear(), whitelisted_.clear(), backupContainers_.clear();
    backupableFiles_.clear(), backupableDirectories_.clear();
    const std::string directory = "/" + std::string(kSettingsBundleDirectory.substr(1));
    const auto host = common::fs::hostPath(directory);
    std::error_code ec;
    if (!std::filesystem::exists(host, ec)) {
        kYPSLog.log("Bundle directory (%{public}s) does not exist", directory);
        return;
    }
    if (!std::filesystem::is_directory(host, ec)) {
        kYPSLog.log("Bundle directory (%{public}s) is not a directory", directory);
        return;
    }
    std::filesystem::directory_iterator listing(host, ec);
    if (ec) {
        kYPSLog.log("Bundle directory (%{public}s) could not be open", directory);
        return;
    }
    for (const auto& item : listing) {
        const std::string name = item.path().filename().string();
        if (!name.ends_with(".bundle")) continue;
        auto info = common::plist::readFile(item.path() / "Info.plist");
        if (!info || !info->isDictionary()) {
            kYPSLog.log("Unable to read bundle: %{public}s", name);
            continue;
        }
        loadBundle(name, *info);
    }
    for (const auto& [name, domain] : synced_) domain->log();
    for (const auto& [name, domain] : whitelisted_) domain->log();
    kYPSLog.debug("backupableUserDefaultContainers: (%{public}s)", describeBackupContainers(backupContainers_));
    kYPSLog.debug("backupableFiles: (%{public}s)", describeSet(backupableFiles_));
    kYPSLog.debug("backupableDirectories: (%{public}s)", describeSet(backupableDirectories_));
}

void YPSSettings::loadBundle(const std::string& name, const common::Value& info) {
    if (const common::Value* domains = field(info, "YPSDomains")) {
        if (!checkBundleValue(name, "YPSDomains", false, domains, Kind::Array)) return;
        for (const common::Value& element : *domains->array()) loadDomainEntry(name, element);
    }
    loadFileBackups(name, field(info, "YPSFileBackup"));
}

void YPSSettings::loadDomainEntry(const std::string& bundle, const common::Value& element) {
    if (!checkBundleValue(bundle, "YPSDomains", true, &element, Kind::Dictionary)) return;
    Entry entry;
    entry.bundle = bundle;
    const common::Value* domain = field(element, "YPSDefaultsDomain");
    if (!checkBundleValue(bundle, "YPSDefaultsDomain", false, domain, Kind::String)) return;
    entry.domain = *domain->string();
    const common::Value* keys = field(element, "YPSDefaultsKeys");
    const common::Value* prefixes = field(element, "YPSDefaultsKeyPrefixes");
    if (keys && !checkBundleValue(bundle, "YPSDefaultsKeys", false, keys, Kind::Array)) return;
    if (prefixes && !checkBundleValue(bundle, "YPSDefaultsKeyPrefixes", false, prefixes, Kind::Array)) return;
    if (keys) entry.keys = *keys->array();
    if (prefixes) entry.prefixes = *prefixes->array();
    if (entry.keys.empty() && entry.prefixes.empty()) {
        kYPSLog.log("Missing %{public}s or %{public}s entry for bundle: %{public}s.", "YPSDefaultsKeys", "YPSDefaultsKeyPrefixes",
                    bundle);
        return;
    }
    const common::Value* action = field(element, "YPSAction");
    if (!checkBundleValue(bundle, "YPSAction", false, action, Kind::String)) return;
    for (auto [name, slot] : {std::pair{"YPSContainer", &entry.container}, std::pair{"YPSAppGroupContainer", &entry.appGroupContainer}}) {
        const common::Value* value = field(element, name);
        if (!value) continue;
        if (!checkBundleValue(bundle, name, false, value, Kind::String)) return;
        *slot = *value->string();
    }
    bool malformed = false;
    auto names = stringOrArray(bundle, "YPSChangeNotificationName", field(element, "YPSChangeNotificationName"), &malformed);
    if (malformed) return;
    for (const common::Value& name : *names)
        if (checkBundleValue(bundle, "YPSChangeNotificationName", true, &name, Kind::String)) entry.notificationNames.insert(*name.string());
    if (const common::Value* cloud = field(element, "YPSCloudEnabled")) {
        if (!checkBundleValue(bundle, "YPSCloudEnabled", false, cloud, Kind::Number)) return;
        entry.cloudEnabled = cloud->asFlag().value_or(false);
    }
    const std::string& verb = *action->string();
    if (verb == "OneWaySync" || verb == "TwoWaySync") {
        entry.twoWay = verb == "TwoWaySync";
        auto& record = synced_[entry.domain];
        if (!record) record = std::make_shared<UserDefaultsDomain>(UserDefaultsDomain{entry.domain, {}, {}});
        for (const common::Value& key : entry.keys)
            if (checkBundleValue(bundle, "YPSDefaultsKeys", true, &key, Kind::String)) addSyncedKey(entry, *key.string(), false);
        for (const common::Value& key : entry.prefixes)
            if (checkBundleValue(bundle, "YPSDefaultsKeyPrefixes", true, &key, Kind::String)) addSyncedKey(entry, *key.string(), true);
    } else if (verb == "Whitelist") {
        for (const common::Value& key : entry.keys)
            if (checkBundleValue(bundle, "YPSDefaultsKeys", true, &key, Kind::String)) addWhitelistedKey(entry, *key.string(), false);
        for (const common::Value& key : entry.prefixes)
            if (checkBundleValue(bundle, "YPSDefaultsKeyPrefixes", true, &key, Kind::String)) addWhitelistedKey(entry, *key.string(), true);
    } else if (verb == "Backup") {
        addBackupKeys(entry);
    } else {
        kYPSLog.log("Action %{public}s not supported in bundle (%{public}s).", verb, bundle);
    }
}

void YPSSettings::addSyncedKey(const Entry& entry, const std::string& text, bool prefix) {
    UserDefaultsDomain& domain = *synced_[entry.domain];
    auto& map = prefix ? domain.keyPrefixes : domain.keys;
    if (map.contains(text)) {
        kYPSLog.log("Key %{public}s already syncing in domain %{public}s for bundle %{public}s.", text, entry.domain, entry.bundle);
        return;
    }
    auto key = std::make_shared<UserDefaultsKey>();
    key->key = text, key->isPrefix = prefix, key->twoWaySync = entry.twoWay;
    key->container = entry.container, key->appGroupContainer = entry.appGroupContainer, key->isCloudEnabled = entry.cloudEnabled;
    map[text] = key;
    if (!entry.twoWay) return;
    auto& whitelisted = whitelisted_[entry.domain];
    if (!whitelisted) whitelisted = std::make_shared<WhitelistedUserDefaultsDomain>(WhitelistedUserDefaultsDomain{entry.domain, {}, {}});
    mergeWhitelisted(entry, *whitelisted, text, prefix, true);
}

void YPSSettings::addWhitelistedKey(const Entry& entry, const std::string& text, bool prefix) {
    auto& whitelisted = whitelisted_[entry.domain];
    if (!whitelisted) whitelisted = std::make_shared<WhitelistedUserDefaultsDomain>(WhitelistedUserDefaultsDomain{entry.domain, {}, {}});
    mergeWhitelisted(entry, *whitelisted, text, prefix, false);
}

void YPSSettings::mergeWhitelisted(const Entry& entry, WhitelistedUserDefaultsDomain& domain, const std::string& text,
                                   bool prefix, bool twoWay) {
    auto& map = prefix ? domain.keyPrefixes : domain.keys;
    auto& key = map[text];
    if (key && key->container != entry.container) {
        kYPSLog.log("Cannot overwrite existing container %{public}s with %{public}s for whitelisted <%{public}s, %{public}s> in bundle %{public}s.",
                    key->container.value_or("(null)"), entry.container.value_or("(null)"), entry.domain, text, entry.bundle);
        return;
    }
    if (!key) {
        key = std::make_shared<WhitelistedUserDefaultsKey>();
        key->key = text;
    }
    key->isPrefix = prefix;
    if (twoWay) key->twoWaySync = true;
    key->container = entry.container;
    key->appGroupContainer = entry.appGroupContainer;
    if (!entry.notificationNames.empty()) {
        if (!key->notificationNames) key->notificationNames.emplace();
        key->notificationNames->insert(entry.notificationNames.begin(), entry.notificationNames.end());
    }
}

void YPSSettings::addBackupKeys(const Entry& entry) {
    const std::string containerKey = entry.container.value_or("");
    auto& container = backupContainers_[containerKey];
    if (!container) {
        container = std::make_shared<BackupableUserDefaultsContainer>();
        container->container = entry.container;
    }
    auto& domain = container->domains[entry.domain];
    if (!domain) {
        domain = std::make_shared<BackupableUserDefaultsDomain>();
        domain->domain = entry.domain;
        domain->container = container;
    }
    for (const common::Value& element : entry.keys) {
        if (!checkBundleValue(entry.bundle, "YPSDefaultsKeys", true, &element, Kind::String)) continue;
        auto& key = domain->keys[*element.string()];
        if (!key) {
            key = std::make_shared<BackupableUserDefaultsKey>();
            key->key = *element.string();
            key->domain = domain;
        }
        if (!entry.notificationNames.empty()) {
            if (!key->notificationNames) key->notificationNames.emplace();
            key->notificationNames->insert(entry.notificationNames.begin(), entry.notificationNames.end());
        }
    }
}

void YPSSettings::loadFileBackups(const std::string& bundle, const common::Value* fileBackup) {
    if (!fileBackup) return;
    if (!checkBundleValue(bundle, "YPSFileBackup", false, fileBackup, Kind::Dictionary)) return;
    for (auto [name, directories] : {std::pair{"YPSFilePaths", false}, std::pair{"YPSDirectoryPaths", true}}) {
        bool malformed = false;
        auto paths = stringOrArray(bundle, name, field(*fileBackup, name), &malformed);
        if (malformed) return;
        for (const common::Value& path : *paths) {
            if (!checkBundleValue(bundle, name, true, &path, Kind::String)) continue;
            if (directories) backupableDirectories_.insert(standardizedPath(*path.string()) + "/");
            else backupableFiles_.insert(standardizedPath(*path.string()));
        }
    }
}

std::shared_ptr<BackupableUserDefaultsDomain> YPSSettings::backupableUserDefaultDomainForContainer(
    const std::optional<std::string>& container, const std::optional<std::string>& domain) const {
    if (!domain) return nullptr;
    auto found = backupContainers_.find(container.value_or(""));
    if (found == backupContainers_.end()) return nullptr;
    auto record = found->second->domains.find(*domain);
    return record == found->second->domains.end() ? nullptr : record->second;
}

std::shared_ptr<BackupableUserDefaultsKey> YPSSettings::backupableUserDefaultKeyForContainer(
    const std::optional<std::string>& container, const std::optional<std::string>& domain,
    const std::optional<std::string>& key) const {
    if (!key) return nullptr;
    auto record = backupableUserDefaultDomainForContainer(container, domain);
    if (!record) return nullptr;
    auto found = record->keys.find(*key);
    return found == record->keys.end() ? nullptr : found->second;
}

}  // namespace tikloprefsyncd

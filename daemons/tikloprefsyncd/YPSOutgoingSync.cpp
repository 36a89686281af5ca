// Outgoing settings sync: the XPC request, sends through one accessor and by domain, full syncs.

#include "common/core/Time.h"
#include "daemons/tikloprefsyncd/YPSLog.h"
#include "daemons/tikloprefsyncd/YPSServer.h"

namespace tikloprefsyncd {

namespace {

double nowSinceReferenceDate() { return common::now().seconds; }

const UserDefaultsKey* resolveSynced(const std::shared_ptr<UserDefaultsDomain>& domain, const std::string& key) {
    return domain ? domain->lookup(key) : nullptr;
}

std::shared_ptr<UserDefaultsDomain> syncedDomain(const YPSSettings& settings, const std::string& domain) {
    auto found = settings.syncedUserDefaults().find(domain);
    return found == settings.syncedUserDefaults().end() ? nullptr : found->second;
}

std::vector<std::string> asList(const std::set<std::string>& keys) { return {keys.begin(), keys.end()}; }

}  // namespace

std::string YPSServer::queueOneIdentifierForUserDefaultsMsg(const prefsync::YPSUserDefaultsMsg& message) {
    std::set<std::string> keys;
    for (std::size_t i = 0; i < message.keysCount(); ++i)
        if (auto key = message.keyAtIndex(i)->key()) keys.insert(*key);
    std::string identifier = "UserDefaults/" + message.domain().value_or("");
    for (const std::string& key : keys) identifier += "|" + key;
    return identifier;
}

void YPSServer::synchronizeUserDefaultsDomain(const std::string& domain, const std::set<std::string>& keys,
                                              const std::optional<std::string>& container,
                                              const std::optional<std::string>& appGroupContainer, bool cloudEnabled) {
    kYPSLog.log("domain: (%{public}s); keys: (%{public}s); container: (%{public}s); appGroupContainer: (%{public}s); cloudEnabled: (%d)",
                domain, describeSet(keys), container.value_or("(null)"), appGroupContainer.value_or("(null)"), cloudEnabled);
    if (domain.empty() || keys.empty()) {
        kYPSLog.log("Domain (%{public}s) should not be nil, and keys (%{public}s) should not be nil or empty.", domain, describeSet(keys));
        return;
    }
    if (appGroupContainer && !container) {
        kYPSLog.log("Container should not be nil when specifing an app group container (%{public}s) for domain (%{public}s) and keys "
                    "(%{public}s).",
                    *appGroupContainer, domain, describeSet(keys));
        return;
    }
    std::weak_ptr<YPSServer> weak = weak_from_this();
    workQueue_.async([weak, domain, keys, container, appGroupContainer, cloudEnabled] {
        auto self = weak.lock();
        if (!self) return;
        const int unlocked = container ? deviceUnlockedSinceBoot() : 1;
        if (unlocked < 1) {
            kYPSLog.log("Requested to mirror containerized settings (%{public}s, %{public}s, %{public}s) before first unlock (%d); "
                        "Stashing in database.",
                        *container, domain, describeSet(keys), unlocked);
            if (self->database_) self->database_->sentSettingsSyncMessage(std::nullopt, domain, asList(keys), cloudEnabled);
            return;
        }
        auto accessor = YPSSettingAccessor::initWithUserDefaultsDomain(domain, container, appGroupContainer);
        (void)self->sendSetting(accessor ? &*accessor : nullptr, keys, nullptr, nullptr, cloudEnabled);
    });
}

std::optional<common::Error> YPSServer::sendSetting(YPSSettingAccessor* accessor, const std::set<std::string>& keys,
                                                    std::string* messageIdentifier, common::Bytes* messageData, bool cloudEnabled) {
    checker_.assertCurrent();
    if (!accessor) return std::nullopt;
    accessor->synchronizeForReading();
    prefsync::YPSUserDefaultsMsg message;
    message.setDomain(accessor->domain());
    auto domain = syncedDomain(settings_, accessor->domain());
    std::vector<std::string> twoWayKeys;
    std::optional<common::Error> lastError;
    for (const std::string& key : keys) {
        const UserDefaultsKey* entry = resolveSynced(domain, key);
        const bool twoWay = entry && entry->twoWaySync;
        if (twoWay) {
            if (!message.hasTimestamp()) message.setTimestamp(nowSinceReferenceDate());
            twoWayKeys.push_back(key);
        }
        auto element = std::make_shared<prefsync::YPSUserDefaultsMsgKey>();
        element->setKey(key);
        if (twoWay) element->setTwoWaySync(true);
        std::optional<common::Error> error;
        auto value = accessor->serializedObjectForKey(key, &error);
        if (error) {
            lastError = error;
            continue;
        }
        if (value) element->setValue(std::move(*value));
        message.addKey(element);
    }
    if (message.keysCount() == 0) return lastError;
    const common::Bytes data = message.data();
    if (messageData) *messageData = data;
    std::string identifier;
    auto failed = sendMessageData(data, kUserDefaultsMsg, queueOneIdentifierForUserDefaultsMsg(message), &identifier, false, cloudEnabled);
    if (messageIdentifier && !failed) *messageIdentifier = identifier;
    updateCacheForDomain(accessor->domain(), twoWayKeys, message.timestamp(), true);
    if (!database_) return failed;
    // A failed send is kept as pending content, so a passing link error loses no change.
    database_->sentSettingsSyncMessage(failed ? std::nullopt : std::optional<std::string>(identifier), accessor->domain(), asList(keys),
                                       cloudEnabled);
    if (failed) armPurgeTimer();
    return failed;
}

void YPSServer::sendSettingsInDomain(const std::string& domainName, const std::set<std::string>& keys, bool isInitialSync,
                                     bool cloudEnabled) {
    checker_.assertCurrent();
    prefsync::YPSUserDefaultsMsg message;
    message.setDomain(domainName);
    auto domain = syncedDomain(settings_, domainName);
    std::set<std::string> stashed, sentAlone;
    std::optional<std::string> uncachedTwoWayKey;
    for (const std::string& key : keys) {
        const UserDefaultsKey* entry = resolveSynced(domain, key);
        if (entry && entry->container) {
            const int unlocked = deviceUnlockedSinceBoot();
            if (unlocked < 1) {
                kYPSLog.log("Requested to mirror containerized settings (%{public}s, %{public}s, %{public}s) before first unlock (%d); "
                            "Stashing in database.",
                            *entry->container, domainName, key, unlocked);
                stashed.insert(key);
                continue;
            }
        }
        const bool twoWay = entry && entry->twoWaySync;
        if (twoWay) {
            if (keys.size() > 1) {
                sendSettingsInDomain(domainName, {key}, false, cloudEnabled);
                sentAlone.insert(key);
                continue;
            }
            auto cache = readCacheFromDiskForDomain(domainName, true);
            const common::Value* cached = nullptr;
            if (cache)
                if (auto found = cache->find(key); found != cache->end()) cached = &found->second;
            const common::Value* timestamp = cached ? cached->find("timestamp") : nullptr;
            if (timestamp && timestamp->isNumber()) {
                message.setTimestamp(*timestamp->asDouble());
            } else {
                message.setTimestamp(nowSinceReferenceDate());
                uncachedTwoWayKey = key;
            }
        }
        auto accessor = YPSSettingAccessor::initWithUserDefaultsDomain(domainName, entry ? entry->container : std::nullopt,
                                                                      entry ? entry->appGroupContainer : std::nullopt);
        if (!accessor) continue;
        accessor->synchronizeForReading();
        std::optional<common::Error> error;
        auto value = accessor->serializedObjectForKey(key, &error);
        if (error) continue;
        auto element = std::make_shared<prefsync::YPSUserDefaultsMsgKey>();
        element->setKey(key);
        if (value) element->setValue(std::move(*value));
        if (twoWay) element->setTwoWaySync(true);
        message.addKey(element);
    }
    if (!stashed.empty() && database_) database_->sentSettingsSyncMessage(std::nullopt, domainName, asList(stashed), cloudEnabled);
    if (message.keysCount() == 0) return;
    std::string identifier;
    auto failed = sendMessageData(message.data(), kUserDefaultsMsg, queueOneIdentifierForUserDefaultsMsg(message), &identifier, false,
                                  cloudEnabled);
    std::vector<std::string> recorded;
    for (const std::string& key : keys)
        if (!stashed.contains(key) && !sentAlone.contains(key)) recorded.push_back(key);
    if (database_) {
        database_->sentSettingsSyncMessage(failed ? std::nullopt : std::optional<std::string>(identifier), domainName, recorded,
                                           cloudEnabled);
        if (failed) armPurgeTimer();
    }
    if (uncachedTwoWayKey) updateCacheForDomain(domainName, {*uncachedTwoWayKey}, message.timestamp(), true);
    (void)isInitialSync;  // carried along; it changes nothing in what is read, sent or recorded
}

void YPSServer::startSyncIsInitialSync(bool isInitialSync, unsigned syncType) {
    checker_.assertCurrent();
    kYPSLog.log("isInitialSync: (%d) syncType: (%u)", isInitialSync, syncType);
    for (const auto& [name, domain] : settings_.syncedUserDefaults()) {
        // cloud flag -> container ("" for none) -> domain -> keys
        std::map<bool, std::map<std::optional<std::string>, std::map<std::string, std::set<std::string>>>> groups;
        auto add = [&](const UserDefaultsKey& entry, const std::string& listed) {
            auto& keys = groups[entry.isCloudEnabled][entry.container][domain->domain];
            if (!entry.isPrefix) {
                keys.insert(listed);
                return;
            }
            if (syncType == 0) return;
            auto accessor = YPSSettingAccessor::initWithUserDefaultsDomain(name, entry.container, entry.appGroupContainer);
            if (!accessor) return;
            for (const std::string& key : accessor->copyKeyList())
                if (key.starts_with(entry.key)) keys.insert(key);
        };
        for (const auto& [listed, entry] : domain->keys) add(*entry, listed);
        for (const auto& [listed, entry] : domain->keyPrefixes) add(*entry, listed);
        for (bool cloud : {true, false})
            for (const auto& [container, domains] : groups[cloud])
                for (const auto& [domainName, keys] : domains)
                    if (!keys.empty()) sendSettingsInDomain(domainName, keys, isInitialSync, cloud);
    }
}

}  // namespace tikloprefsyncd

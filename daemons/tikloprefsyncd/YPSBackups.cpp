// Settings backups to the phone and their restore.

#include "daemons/tikloprefsyncd/YPSLog.h"
#include "daemons/tikloprefsyncd/YPSServer.h"
#include "platform/pb/DataReader.h"

namespace tikloprefsyncd {

// The identifier depends on container, domain and keys but not on the values, so two backups of
// the same keys get the same one. The set sorts the keys and drops duplicates, which makes their
// order in the message irrelevant: no container, domain "d" and keys b, a give
// "UserDefaultsBackup/|d|a|b".
std::string YPSServer::queueOneIdentifierForUserDefaultsBackupMsg(const prefsync::YPSUserDefaultsBackupMsg& message) {
    std::set<std::string> keys;
    for (std::size_t i = 0; i < message.keysCount(); ++i)
        if (auto key = message.keyAtIndex(i)->key()) keys.insert(*key);
    std::string identifier = "UserDefaultsBackup/" + message.container().value_or("") + "|" + message.domain().value_or("");
    for (const std::string& key : keys) identifier += "|" + key;
    return identifier;
}

// Entry point for callers that may not be on the work queue: it checks the arguments, then hands
// over to sendSettingsBackupInDomain, which asserts that it runs there. The result of that call is
// dropped, so a refusal shows only in the log.
void YPSServer::backupUserDefaultsDomain(const std::string& domain, const std::set<std::string>& keys,
                                         const std::optional<std::string>& container) {
    kYPSLog.log("domain: (%{public}s); keys: (%{public}s); container: (%{public}s)", domain, describeSet(keys),
                container.value_or("(null)"));
    if (domain.empty() || keys.empty()) {
        kYPSLog.log("Domain (%{public}s) should not be nil, and keys (%{public}s) should not be nil or empty.", domain, describeSet(keys));
        return;
    }
    // A queued block must not keep the server alive; if the server is gone when the block runs,
    // the backup is skipped. The arguments are captured by copy because the caller's references
    // may have ended by then.
    std::weak_ptr<YPSServer> weak = weak_from_this();
    workQueue_.async([weak, domain, keys, container] {
        if (auto self = weak.lock()) (void)self->sendSettingsBackupInDomain(domain, keys, container, false);
    });
}

// Returns the keys taken on, or none when the domain is not listed, no accessor can be made or no
// key could be read. A failed send still returns its keys, because they are recorded as pending.
// The last parameter has no effect.
std::optional<std::set<std::string>> YPSServer::sendSettingsBackupInDomain(const std::string& domain, const std::set<std::string>& keys,
                                                                           const std::optional<std::string>& container, bool) {
    checker_.assertCurrent();
    auto listed = settings_.backupableUserDefaultDomainForContainer(container, domain);
    if (!listed) {
        kYPSLog.log("Domain (%{public}s) in container (%{public}s) not whitelisted for backups", domain, container.value_or("(null)"));
        return std::nullopt;
    }
    const std::vector<std::string> given(keys.begin(), keys.end());
    // Only settings in a container wait for the first unlock; without a container the code goes
    // straight on to read them.
    if (container) {
        const int unlocked = deviceUnlockedSinceBoot();
        if (unlocked < 1) {
            kYPSLog.log("Requested to backup containerized settings (%{public}s, %{public}s, %{public}s) before first unlock (%d); "
                        "Stashing in database.",
                        *container, domain, describeSet(keys), unlocked);
            // With no message identifier the rows count as pending, so a later re-send can find
            // them.
            if (database_) database_->sentSettingsBackupMessage(std::nullopt, container, domain, given);
            // At this point the keys have not been checked one by one against the backup list;
            // that happens when they are read for a message.
            return keys;
        }
    }
    auto accessor = YPSSettingAccessor::initWithUserDefaultsDomain(domain, container, std::nullopt);
    if (!accessor) {
        kYPSLog.log("Failed to instantiate setting accessor for domain: (%{public}s); container: (%{public}s)", domain,
                    container.value_or("(null)"));
        return std::nullopt;
    }
    accessor->synchronizeForReading();
    prefsync::YPSUserDefaultsBackupMsg message;
    if (container) message.setContainer(*container);
    message.setDomain(domain);
    std::set<std::string> sent;
    for (const std::string& key : keys) {
        // An unlisted key is skipped on its own, and the remaining keys still go out.
        if (!listed->keys.contains(key)) {
            kYPSLog.log("<%{public}s, %{public}s> is not backup-able", domain, key);
            continue;
        }
        std::optional<common::Error> error;
        auto value = accessor->serializedObjectForKey(key, &error);
        // A key whose value cannot be serialized is left out of both the message and the returned
        // set.
        if (error) continue;
        auto element = std::make_shared<prefsync::YPSUserDefaultsBackupMsgKey>();
        element->setKey(key);
        // A key without a value and without an error still gets an element that carries the key
        // alone, so it counts towards keysCount().
        if (value) element->setValue(std::move(*value));
        message.addKey(element);
        sent.insert(key);
    }
    // Nothing usable was found, so no message is sent and no row is written.
    if (message.keysCount() == 0) return std::nullopt;
    std::string identifier;
    auto failed = sendMessageData(message.data(), kUserDefaultsBackupMsg, queueOneIdentifierForUserDefaultsBackupMsg(message),
                                  &identifier, false, false);
    // On success the rows carry the identifier that sendMessageData filled in, which later
    // delivery or purge reports are matched by. On failure they carry none.
    if (database_) database_->sentSettingsBackupMessage(failed ? std::nullopt : std::optional<std::string>(identifier), container, domain, given);
    // A failed send stays pending, for the purge timer's re-send.
    if (failed) armPurgeTimer();
    return sent;
}

// Restores one backup message: parse it, check its domain against the same list that governs
// sending, write the listed keys, then announce the changes. A message that fails before the key
// loop changes no setting.
void YPSServer::handleUserDefaultsBackupMsg(const platform::companion::Protobuf& envelope) {
    checker_.assertCurrent();
    kYPSLog.log("wynProtobuf: (%p); outgoingResponseIdentifier: (%{public}s)", static_cast<const void*>(&envelope),
                envelope.context() ? envelope.context()->outgoingResponseIdentifier : std::string("(null)"));
    prefsync::YPSUserDefaultsBackupMsg message;
    platform::pb::DataReader reader(envelope.data());
    if (!message.readFrom(reader)) {
        kYPSLog.log("Could not parse incoming data");
        return;
    }
    kYPSLog.log("Handling User Defaults Backup message for container: (%{public}s); domain: (%{public}s)",
                message.container().value_or("(null)"), message.domain().value_or("(null)"));
    auto listed = settings_.backupableUserDefaultDomainForContainer(message.container(), message.domain());
    if (!listed) {
        kYPSLog.log("Domain (%{public}s) in container (%{public}s) not restore-able", message.domain().value_or("(null)"),
                    message.container().value_or("(null)"));
        return;
    }
    auto accessor = YPSSettingAccessor::initWithUserDefaultsDomain(*message.domain(), message.container(), std::nullopt);
    if (!accessor) {
        kYPSLog.log("Failed to instantiate setting accessor for domain: (%{public}s); container: (%{public}s)", *message.domain(),
                    message.container().value_or("(null)"));
        return;
    }
    // Names are gathered in a set and posted after the loop, so two keys that both name "n" lead
    // to a single post.
    std::set<std::string> notifications;
    for (std::size_t i = 0; i < message.keysCount(); ++i) {
        const auto& element = *message.keyAtIndex(i);
        kYPSLog.log("Message has key: (%{public}s); Serialized value: (%lu bytes)", element.key().value_or("(null)"),
                    static_cast<unsigned long>(element.value() ? element.value()->size() : 0));
        // The end iterator stands for both an element without key text and a key that is not
        // listed, so one test rejects both.
        auto key = element.key() ? listed->keys.find(*element.key()) : listed->keys.end();
        if (key == listed->keys.end()) {
            kYPSLog.log("<%{public}s, %{public}s> is not whitelisted for restore", *message.domain(), element.key().value_or("(null)"));
            continue;
        }
        std::optional<common::Error> error;
        auto value = YPSSettingAccessor::unserializeObject(element.value(), &error);
        // A value that cannot be decoded skips this key only, and its notification names are not
        // collected either.
        if (error) continue;
        accessor->setObject(value, key->first);
        if (key->second->notificationNames)
            notifications.insert(key->second->notificationNames->begin(), key->second->notificationNames->end());
    }
    // Writing comes before posting, so that a listener which re-reads its settings on the
    // notification can find the restored values.
    accessor->synchronizeForWriting();
    for (const std::string& name : notifications) {
        kYPSLog.log("Posting (%{public}s)", name);
        postNotification(name);
    }
}

}  // namespace tikloprefsyncd

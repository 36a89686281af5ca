// Incoming user-defaults messages: whitelist, first-unlock stash, two-way ordering, writes and
// change notifications.

#include "common/core/Time.h"
#include "daemons/tikloprefsyncd/YPSLog.h"
#include "daemons/tikloprefsyncd/YPSServer.h"
#include "platform/pb/DataReader.h"

namespace tikloprefsyncd {

namespace {
// Name under which a key's entry in the two-way cache holds the time of its latest accepted
// change.
constexpr std::string_view kCacheTimestampKey = "timestamp";
}

// Decodes the envelope and passes the message on. The second step is separate because replayed
// stash rows enter there without an envelope.
void YPSServer::handleUserDefaultsMsg(const platform::companion::Protobuf& envelope) {
    checker_.assertCurrent();
    kYPSLog.log("wynProtobuf: (%p); outgoingResponseIdentifier: (%{public}s)", static_cast<const void*>(&envelope),
                envelope.context() ? envelope.context()->outgoingResponseIdentifier : std::string("(null)"));
    prefsync::YPSUserDefaultsMsg message;
    platform::pb::DataReader reader(envelope.data());
    if (!message.readFrom(reader)) {
        kYPSLog.log("Could not parse incoming data");
        return;
    }
    handleUnserializedUserDefaultsMsg(message);
}

// Handles each key by itself: one that is refused, stashed or outdated is skipped and the rest go
// on. Accepted values are written through one accessor, then synchronized, then announced, and the
// two-way cache is saved last.
void YPSServer::handleUnserializedUserDefaultsMsg(const prefsync::YPSUserDefaultsMsg& message) {
    checker_.assertCurrent();
    kYPSLog.log("Handling User Defaults message for domain: (%{public}s); hasTimestamp: (%d); timestamp: (%f)",
                message.domain().value_or("(null)"), message.hasTimestamp(), message.timestamp());
    // A message without a domain names nothing the whitelist can hold.
    const std::string domainName = message.domain().value_or("");
    auto found = message.domain() ? settings_.whitelisedUserDefaults().find(domainName) : settings_.whitelisedUserDefaults().end();
    if (found == settings_.whitelisedUserDefaults().end()) {
        kYPSLog.log("Domain (%{public}s) not whitelisted; dropping incoming message", message.domain().value_or("(null)"));
        return;
    }
    const WhitelistedUserDefaultsDomain& domain = *found->second;
    std::set<std::string> notifications;
    // The accessor and the cache are loaded by the first key that needs them and reused, so a
    // message whose keys are all dropped opens neither.
    std::optional<YPSSettingAccessor> accessor;
    std::optional<common::Dictionary> cache;
    bool cacheChanged = false;
    for (std::size_t i = 0; i < message.keysCount(); ++i) {
        const auto& element = *message.keyAtIndex(i);
        const WhitelistedUserDefaultsKey* entry = element.key() ? domain.lookup(*element.key()) : nullptr;
        if (!entry) {
            kYPSLog.log("Key (%{public}s) in domain (%{public}s) not whitelisted; dropping incoming message",
                        element.key().value_or("(null)"), domainName);
            continue;
        }
        const std::string& key = *element.key();
        if (entry->container) {
            const int unlocked = deviceUnlockedSinceBoot();
            // Zero and negative answers both count as not yet unlocked. The value is stashed still
            // serialized, together with the message's timestamp, so the ordering check can run on
            // it later.
            if (unlocked < 1) {
                kYPSLog.log("Received containerized user defaults  (%{public}s, %{public}s, %{public}s) before first unlock (%d); "
                            "Stashing in database.",
                            *entry->container, domainName, key, unlocked);
                if (database_)
                    database_->stashSettingsSyncData(element.value(), domainName, key, element.twoWaySync(), message.timestamp());
                continue;
            }
        }
        std::optional<common::Error> error;
        auto value = YPSSettingAccessor::unserializeObject(element.value(), &error);
        // Failure is told by the error and not by an empty value, so a key that decodes to nothing
        // still goes on to be applied.
        if (error) continue;
        kYPSLog.log("Received User Defaults value for <%{public}s, %{public}s>: (%@)", domainName, key, value);
        if (entry->twoWaySync) {
            if (message.hasTimestamp() && element.hasTwoWaySync() && element.twoWaySync()) {
                if (!cache) cache = readCacheFromDiskForDomain(domainName, true).value_or(common::Dictionary{});
                common::Value& cached = (*cache)[key];
                // A key seen for the first time gets an empty entry without a timestamp, so the
                // incoming value wins.
                if (!cached.isDictionary()) cached = common::Dictionary{};
                if (const common::Value* timestamp = cached.find(kCacheTimestampKey); timestamp && timestamp->isNumber()) {
                    const double stored = *timestamp->asDouble();
                    const double now = common::now().seconds;
                    // At 100, a stored time of 150 lies in the future and is ignored, so the
                    // incoming value is taken. A stored 90 discards an incoming 90, since ties go
                    // to the local value, but lets 95 through. The negated comparison also
                    // discards a timestamp that is not a number.
                    if (now - stored < 0) {
                        kYPSLog.log("Discarding cached timestamp for <%{public}s, %{public}s> since it is set to the future; cached: "
                                    "(%f); current: (%f)",
                                    domainName, key, stored, now);
                    } else if (!(stored < message.timestamp())) {
                        kYPSLog.log("Discarding incoming setting for <%{public}s, %{public}s>, local value is more recent", domainName, key);
                        continue;
                    }
                }
                // Noted before the comparison with the current value, so the time moves forward
                // even when the value turns out unchanged.
                cached.set(std::string(kCacheTimestampKey), message.timestamp());
                cacheChanged = true;
            } else {
                // The mismatch is only logged; the value is still applied, without any ordering by
                // time.
                kYPSLog.log("Local expects <%{public}s, %{public}s> to be 2-way-synced, but remote doesn't", domainName, key);
            }
        }
        if (!accessor) {
            accessor = YPSSettingAccessor::initWithUserDefaultsDomain(domainName, entry->container, entry->appGroupContainer);
            if (!accessor) continue;
        }
        auto current = accessor->objectForKey(key);
        // An equal value is neither written nor announced, so repeated messages do not wake
        // listeners.
        if (current == value) {
            kYPSLog.log("Skipping key (%{public}s) since incoming value is un-changed", key);
            continue;
        }
        accessor->setObject(value, key);
        // A set, so a name shared by several changed keys is posted once per message.
        if (entry->notificationNames) notifications.insert(entry->notificationNames->begin(), entry->notificationNames->end());
    }
    // Comes before the posting, so a listener that reads the domain at once finds the new values.
    if (accessor) accessor->synchronizeForWriting();
    for (const std::string& name : notifications) {
        kYPSLog.log("Posting (%{public}s) for domain (%{public}s)", name, domainName);
        postNotification(name);
    }
    // Saved after the values: if the process stops in between, the old time remains and the same
    // change is accepted again instead of being refused as outdated.
    if (cacheChanged) (void)writeCacheToDiskForDomain(cache, domainName, true);
}

// Turns each stashed row back into a message with one key and sends it through the ordinary
// handler, so the whitelist and two-way order are applied with the original timestamp. Call it
// once the device has been unlocked: before that, the handler would stash container keys again and
// the flush at the end would remove them.
void YPSServer::applyStashedSettingsSyncMessages() {
    checker_.assertCurrent();
    if (!database_) return;
    database_->getStashedSettingsSyncDataWithHandler(
        [&](const std::string& domain, const std::string& key, const std::optional<common::Bytes>& value, bool twoWay, double timestamp) {
            prefsync::YPSUserDefaultsMsg message;
            message.setDomain(domain);
            message.setTimestamp(timestamp);
            auto element = std::make_shared<prefsync::YPSUserDefaultsMsgKey>();
            element->setKey(key);
            element->setTwoWaySync(twoWay);
            // An absent value stays unset in the message instead of turning into empty bytes.
            if (value) element->setValue(*value);
            message.addKey(element);
            handleUnserializedUserDefaultsMsg(message);
        });
    // Runs after the handler has seen all rows, so a stop halfway leaves the stash in place for
    // another pass.
    database_->flushStashedSettingsSyncData();
}

}  // namespace tikloprefsyncd

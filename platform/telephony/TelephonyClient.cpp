/*
 * Simulates the device's telephony from two sources: this process's registry, written by
 * TelephonySimulator, and a shared feed, appended to by RemoteTelephonySimulator. Queries call
 * known(), which replays the feed and lays the registry over it. Delegate calls start in tell(),
 * which queues a block for each living client on that client's queue. Once followDeviceTelephony
 * has run, changes posted to the feed pass through applyChange into the same TelephonySimulator
 * methods. The registry mutex is released before delegates are called; the client's running lock
 * is held during the call.
 */
#include "platform/telephony/TelephonyClient.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "common/log/Log.h"
#include "platform/simfeed/Feed.h"

namespace platform::telephony {

// Owned by the client and by the blocks tell() has queued; the registry refers to it weakly, so
// being registered does not keep it alive.
struct TelephonyClient::State {
    Queue queue;
    // Held while a delegate call runs, so clearing the delegate waits it out; recursive so a
    // delegate may clear itself.
    std::recursive_mutex running;
    TelephonyClientDelegate* delegate = nullptr;
};

namespace {

struct Registry {
    // Guards the containers below. It is not recursive, so code holding it must not call tell() or
    // known().
    std::mutex mutex;
    std::vector<std::weak_ptr<TelephonyClient::State>> clients;
    std::map<int, SubscriptionContext> subscriptions;
    std::map<int, std::string> carrierBundles;  // device paths by slot
    std::map<int, std::string> simStatuses;
};

Registry& registry() {
    static Registry* const shared = new Registry;
    return *shared;
}

// Call with r.mutex held. A slot seen for the first time gets a context with its number filled in:
// asking for slot 2 in an empty registry adds one with slotId 2. The reference points into the
// map, so copy what you need before unlocking.
SubscriptionContext& subscriptionLocked(Registry& r, int slot) {
    auto [it, inserted] = r.subscriptions.try_emplace(slot);
    if (inserted) it->second.slotId = slot;
    return it->second;
}

// Tells every client, each on its own queue, with the slot's details as they are now.
void tell(int slot, std::function<void(TelephonyClientDelegate&, const SubscriptionContext&)> call) {
    Registry& r = registry();
    std::vector<std::shared_ptr<TelephonyClient::State>> clients;
    SubscriptionContext context;
    {
        std::lock_guard lock(r.mutex);
        context = subscriptionLocked(r, slot);
        std::erase_if(r.clients, [](const auto& weak) { return weak.expired(); });
        for (const auto& weak : r.clients)
            if (auto client = weak.lock()) clients.push_back(std::move(client));
    }
    for (auto& client : clients) {
        client->queue.async([client, context, call] {
            std::lock_guard running(client->running);
            // Read when the block runs, not when it was queued, so a delegate cleared in between
            // gets no call.
            if (client->delegate) call(*client->delegate, context);
        });
    }
}

constexpr std::string_view kFeed = "telephony";

SubscriptionContext subscriptionOf(const common::Value& record, int slot) {
    SubscriptionContext context{slot, {}, {}, record.boolAt("UserDataPreferred")};
    if (const std::string* number = record.stringAt("PhoneNumber")) context.phoneNumber = *number;
    if (const std::string* label = record.stringAt("Label")) context.label = *label;
    if (const std::string* uuid = record.stringAt("UUID")) context.uuid = *uuid;
    return context;
}

struct Known {
    std::map<int, SubscriptionContext> subscriptions;
    std::map<int, std::string> carrierBundles;
    std::map<int, std::string> simStatuses;
};

// Everything scripted for the device so far, then this process's own over it.
common::Result<Known> known() {
    Known known;
    TRY_ASSIGN(auto records, simfeed::records(kFeed));
    // Replayed in feed order, so the last record for a slot wins: locations "/a" and then "/b" for
    // slot 1 leave "/b". A record without a slot counts as slot 0.
    for (const common::Value& record : records) {
        const std::string* change = record.stringAt("Change");
        const int slot = static_cast<int>(record.int64At("Slot").value_or(0));
        if (change && *change == "Subscription") known.subscriptions[slot] = subscriptionOf(record, slot);
        const std::string* path = record.stringAt("Path");
        if (change && *change == "CarrierBundleLocation" && path) known.carrierBundles[slot] = *path;
        const std::string* status = record.stringAt("Status");
        // A record without a status stores an empty one. That differs from having no entry, which
        // getSIMStatus reports as not inserted.
        if (change && *change == "SimStatus") known.simStatuses[slot] = status ? *status : std::string();
    }
    Registry& r = registry();
    // Taken after the feed has been read, so other threads can use the registry during that read.
    std::lock_guard lock(r.mutex);
    for (const auto& [slot, context] : r.subscriptions) known.subscriptions[slot] = context;
    for (const auto& [slot, path] : r.carrierBundles) known.carrierBundles[slot] = path;
    for (const auto& [slot, status] : r.simStatuses) known.simStatuses[slot] = status;
    return known;
}
const common::Log kLog{"com.tamsor.platform.telephony", "default"};

// A posted change: {"Change", "Slot", and the change's own keys}.
void applyChange(const common::Value& record) {
    const std::string* change = record.stringAt("Change");
    const int slot = static_cast<int>(record.int64At("Slot").value_or(0));
    if (!change) {
        kLog.error("a telephony change without a kind");
    } else if (*change == "Subscription") {
        TelephonySimulator::setSubscription(subscriptionOf(record, slot));
    } else if (*change == "SimStatus") {
        const std::string* status = record.stringAt("Status");
        TelephonySimulator::setSimStatus(slot, status ? *status : std::string());
    } else if (*change == "CarrierBundle") {
        TelephonySimulator::changeCarrierBundle(slot);
    } else if (*change == "PreferredDataSlot") {
        TelephonySimulator::setPreferredDataSlot(slot);
    } else if (*change == "CarrierBundleLocation") {
        const std::string* path = record.stringAt("Path");
        TelephonySimulator::setCarrierBundleLocation(slot, path ? *path : std::string());
    } else {
        kLog.error("unknown telephony change %{public}s", *change);
    }
}

}  // namespace

TelephonyClient::TelephonyClient(Queue queue) : state_(std::make_shared<State>()) {
    // Set before the client is registered, because from then on tell() on another thread may post
    // to this queue.
    state_->queue = std::move(queue);
    std::lock_guard lock(registry().mutex);
    registry().clients.push_back(state_);
}

// Waits out a delegate call running on another thread; blocks still queued keep State alive and
// find no delegate.
TelephonyClient::~TelephonyClient() { setDelegate(nullptr); }

void TelephonyClient::getSubscriptionInfo(
    common::OnceCallback<void(common::Result<std::vector<SubscriptionContext>>)> completion) const {
    state_->queue.async([completion = std::move(completion)]() mutable {
        auto current = known();
        if (!current) return std::move(completion)(common::Unexpected(current.error()));
        std::vector<SubscriptionContext> contexts;
        for (auto& [slot, context] : current->subscriptions) contexts.push_back(std::move(context));
        std::move(completion)(std::move(contexts));
    });
}

void TelephonyClient::copyCarrierBundleLocation(const SubscriptionContext& context,
                                                common::OnceCallback<void(common::Result<std::string>)> completion) const {
    // Of the caller's context just the slot number is used; the location is looked up when the
    // block runs.
    state_->queue.async([slot = context.slotId, completion = std::move(completion)]() mutable {
        auto current = known();
        if (!current) return std::move(completion)(common::Unexpected(current.error()));
        auto it = current->carrierBundles.find(slot);
        if (it == current->carrierBundles.end() || it->second.empty())
            return std::move(completion)(common::fail(common::PlatformError::NotFound, "no carrier bundle for slot " + std::to_string(slot)));
        std::move(completion)(it->second);
    });
}

void TelephonyClient::getSIMStatus(const SubscriptionContext& context,
                                   common::OnceCallback<void(common::Result<std::string>)> completion) const {
    state_->queue.async([slot = context.slotId, completion = std::move(completion)]() mutable {
        auto current = known();
        if (!current) return std::move(completion)(common::Unexpected(current.error()));
        auto it = current->simStatuses.find(slot);
        std::move(completion)(it == current->simStatuses.end() ? std::string(kCTSIMSupportSIMStatusNotInserted) : it->second);
    });
}

// Blocks while a delegate call runs on another thread. Once it returns, the old delegate gets no
// more calls from this client and may be destroyed. Do not call it holding a lock that the running
// delegate call needs.
void TelephonyClient::setDelegate(TelephonyClientDelegate* delegate) {
    std::lock_guard running(state_->running);
    state_->delegate = delegate;
}

// Stores the details without telling delegates; they appear in later queries and as the context of
// later delegate calls.
void TelephonySimulator::setSubscription(SubscriptionContext context) {
    std::lock_guard lock(registry().mutex);
    registry().subscriptions[context.slotId] = std::move(context);
}

void TelephonySimulator::setSimStatus(int slot, std::string status) {
    {
        // The inner scope releases the mutex before tell(), which locks it again and would
        // otherwise deadlock.
        std::lock_guard lock(registry().mutex);
        registry().simStatuses[slot] = status;
    }
    tell(slot, [status = std::move(status)](TelephonyClientDelegate& delegate, const SubscriptionContext& context) {
        delegate.simStatusDidChange(context, status);
    });
}

void TelephonySimulator::changeCarrierBundle(int slot) {
    tell(slot, [](TelephonyClientDelegate& delegate, const SubscriptionContext& context) {
        delegate.carrierBundleChange(context);
    });
}

void TelephonySimulator::setPreferredDataSlot(int slot) {
    {
        std::lock_guard lock(registry().mutex);
        // Adds the slot if it is new, so the loop has an entry to mark. With slots 1 and 2 known
        // and 2 chosen, slot 1 becomes false and slot 2 true, which leaves one preferred slot in
        // the registry.
        subscriptionLocked(registry(), slot);
        for (auto& [id, context] : registry().subscriptions) context.userDataPreferred = id == slot;
    }
    tell(slot, [](TelephonyClientDelegate& delegate, const SubscriptionContext& context) {
        delegate.preferredDataSimChanged(context);
    });
}

// Does not tell delegates; changeCarrierBundle does that. An empty path means no bundle: it covers
// a path from the feed in known(), and the lookups treat it as absent.
void TelephonySimulator::setCarrierBundleLocation(int slot, std::string devicePath) {
    std::lock_guard lock(registry().mutex);
    registry().carrierBundles[slot] = std::move(devicePath);
}

void TelephonySimulator::reset() {
    // Clears this process's values; registered clients stay, and so do the records in the feed.
    std::lock_guard lock(registry().mutex);
    registry().subscriptions.clear();
    registry().carrierBundles.clear();
    registry().simStatuses.clear();
}

common::Result<std::string> dataCarrierBundleLocation() {
    TRY_ASSIGN(auto current, known());
    // The preferred slot comes first, if it has a bundle; otherwise the lowest slot with one is
    // taken. With "/one" in slot 1 and "/two" in slot 2, preferring 2 gives "/two", and preferring
    // an empty slot 3 gives "/one".
    for (const auto& [slot, context] : current.subscriptions) {
        auto it = current.carrierBundles.find(slot);
        if (context.userDataPreferred.value_or(false) && it != current.carrierBundles.end() && !it->second.empty()) return it->second;
    }
    for (const auto& [slot, path] : current.carrierBundles)
        if (!path.empty()) return path;
    return common::fail(common::PlatformError::NotFound, "no carrier bundle for the data SIM");
}

common::Result<void> followDeviceTelephony() {
    static std::mutex mutex;
    static simfeed::FeedWatcher* watcher = nullptr;  // lives for the process
    std::lock_guard lock(mutex);
    if (watcher) return {};
    // A failed watch returns before watcher is assigned, so a later call tries again; after a
    // success, calls return early and changes are not applied twice.
    watcher = new simfeed::FeedWatcher(TRY(simfeed::FeedWatcher::watch(kFeed, Queue::serial("com.tamsor.platform.telephony.device"), applyChange)));
    return {};
}

namespace {
common::Result<void> postChange(std::string kind, int slot, common::Dictionary details = {}) {
    details["Change"] = std::move(kind);
    details["Slot"] = static_cast<std::int64_t>(slot);
    return simfeed::append(kFeed, common::Value(std::move(details)));
}
}  // namespace

// Posts to the feed without touching the registry here. Empty or unset optional details are left
// out of the record.
common::Result<void> RemoteTelephonySimulator::setSubscription(const SubscriptionContext& context) {
    common::Dictionary details{{"PhoneNumber", context.phoneNumber}, {"Label", context.label}};
    if (!context.uuid.empty()) details["UUID"] = context.uuid;
    if (context.userDataPreferred) details["UserDataPreferred"] = *context.userDataPreferred;
    return postChange("Subscription", context.slotId, std::move(details));
}

common::Result<void> RemoteTelephonySimulator::setSimStatus(int slot, const std::string& status) {
    return postChange("SimStatus", slot, {{"Status", status}});
}

common::Result<void> RemoteTelephonySimulator::changeCarrierBundle(int slot) { return postChange("CarrierBundle", slot); }

common::Result<void> RemoteTelephonySimulator::setPreferredDataSlot(int slot) {
    return postChange("PreferredDataSlot", slot);
}

common::Result<void> RemoteTelephonySimulator::setCarrierBundleLocation(int slot, const std::string& devicePath) {
    return postChange("CarrierBundleLocation", slot, {{"Path", devicePath}});
}

}  // namespace platform::telephony

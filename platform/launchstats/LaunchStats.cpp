/*
 * Answers push-status queries and passes events and pending-work lists between processes, all
 * through one shared state file. Posting appends a numbered event to the file and then sends a
 * notification that carries no data; a registered manager reacts by reading the file and handing
 * its delegate the events it has not yet delivered. A manager takes its starting number at
 * construction, so it must exist before the events it should receive are posted. Pending work sits
 * in the same file under a key per manager, which the destructor removes. Writers work inside
 * stateFile().update, replacing their own keys and leaving the others as they were.
 */
#include "platform/launchstats/LaunchStats.h"

#include <unistd.h>

#include <atomic>

#include "common/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/sharedstate/SharedStateFile.h"

namespace platform::launchstats {

namespace {

const common::Log kLog{"com.tamsor.platform", "launchstats"};

constexpr std::string_view kEventNotification = "com.tamsor.launchstats.event";
constexpr std::string_view kTopicStatusKey = "TopicStatus";
constexpr std::string_view kEventsKey = "Events";
constexpr std::string_view kNextEventKey = "NextEvent";
constexpr std::string_view kPendingWorkKey = "PendingWork";
// Posting drops the oldest events beyond this count, so a manager that falls further behind does
// not get the dropped ones.
constexpr std::size_t kEventsKept = 256;

const sharedstate::SharedStateFile& stateFile() {
    static const sharedstate::SharedStateFile file("launchstats", "service.plist");
    return file;
}

// A state without the key, or with a value that is no integer, counts as 0, so numbering starts
// there.
std::int64_t nextEventNumber(const common::Dictionary& state) {
    auto it = state.find(kNextEventKey);
    return it != state.end() ? it->second.asInt64().value_or(0) : 0;
}

// Takes the number, stores the event and advances the counter in one update. The notification
// follows only when that update succeeded, because its receivers go straight to the file to find
// the event.
common::Result<void> postEvent(common::Dictionary event) {
    auto updated = stateFile().update([&](common::Dictionary& state) -> common::Result<void> {
        const std::int64_t number = nextEventNumber(state);
        event.insert_or_assign("Number", common::Value::int64(number));
        common::Array events;
        if (auto it = state.find(kEventsKey); it != state.end() && it->second.array()) events = *it->second.array();
        events.emplace_back(std::move(event));
        // With 257 events the range to erase is just the first, which leaves 256. The next number
        // is stored apart from the list, so trimming does not make numbers repeat.
        if (events.size() > kEventsKept) events.erase(events.begin(), events.end() - kEventsKept);
        state.insert_or_assign(std::string(kEventsKey), common::Value(std::move(events)));
        state.insert_or_assign(std::string(kNextEventKey), common::Value::int64(number + 1));
        return {};
    });
    if (!updated) return updated;
    return notify::post(kEventNotification);
}

std::string newManagerKey() {
    // In a process with id 812 the first two managers get "812.0" and "812.1". The counter is
    // atomic, so managers created at once on different threads still get different keys.
    static std::atomic<unsigned> counter{0};
    return std::to_string(::getpid()) + "." + std::to_string(counter++);
}

}  // namespace

struct Manager::State {
    std::string key = newManagerKey();
    ManagerDelegate* delegate = nullptr;
    notify::Registration registration;
    std::int64_t nextEvent = 0;  // the first not delivered; touched on the delegate's queue

    // Catches up on everything new, however many posts led to this call. With nextEvent at 5 and
    // events 3 to 6 in the file, 3 and 4 are skipped, 5 and 6 are delivered and nextEvent ends at
    // 7.
    void deliverNewEvents() {
        auto state = stateFile().read();
        if (!state) return kLog.error("Cannot read the app-launch statistics state: %@", state.error());
        auto it = state->find(kEventsKey);
        if (it == state->end() || !it->second.array()) return;
        for (const common::Value& event : *it->second.array()) {
            // An event without a number counts as -1, below the first number given out, 0, and so
            // is skipped.
            const std::int64_t number = event.int64At("Number").value_or(-1);
            if (number < nextEvent || !delegate) continue;
            nextEvent = number + 1;
            // The presence of "Item" alone tells pending work from a resource update; the two post
            // functions below write one shape each.
            if (const std::string* item = event.stringAt("Item")) delegate->pendingWorkCanProcess(*item);
            else delegate->resourceUpdate(event.uint64At("Type").value_or(0), event.uint64At("Status").value_or(0));
        }
    }
};

Manager::Manager() : state_(std::make_shared<State>()) {
    if (auto state = stateFile().read()) state_->nextEvent = nextEventNumber(*state);
}

std::unique_ptr<Manager> Manager::create() { return std::unique_ptr<Manager>(new Manager()); }

Manager::~Manager() {
    state_->registration.cancel();
    (void)stateFile().update([&](common::Dictionary& state) -> common::Result<void> {
        if (auto it = state.find(kPendingWorkKey); it != state.end() && it->second.dictionary()) {
            common::Dictionary work = *it->second.dictionary();
            work.erase(state_->key);
            state.insert_or_assign(std::string(kPendingWorkKey), common::Value(std::move(work)));
        }
        return {};
    });
}

void Manager::setDelegate(ManagerDelegate* delegate, std::optional<Queue> queue) {
    // The earlier registration goes first, so a change of delegate or queue does not leave two
    // handlers behind. With a delegate but no queue, the delegate is stored and nothing is
    // registered.
    state_->registration.cancel();
    state_->delegate = delegate;
    if (!delegate || !queue) return;
    // Held weakly, so the registered handler does not keep a destroyed manager's state alive; a
    // handler already running holds it until it returns.
    std::weak_ptr<State> weak = state_;
    auto registered = notify::registerHandler(kEventNotification, *queue, [weak] {
        if (auto state = weak.lock()) state->deliverNewEvents();
    });
    if (registered) state_->registration = std::move(*registered);
    else kLog.error("Cannot observe the app-launch statistics service: %@", registered.error());
}

void Manager::setPendingWorkQueue(const std::vector<std::string>& work) {
    auto updated = stateFile().update([&](common::Dictionary& state) -> common::Result<void> {
        common::Dictionary all;
        if (auto it = state.find(kPendingWorkKey); it != state.end() && it->second.dictionary()) all = *it->second.dictionary();
        common::Array items;
        for (const auto& w : work) items.emplace_back(w);
        // Replaces this manager's whole list and keeps those of the others, copied above. An empty
        // vector leaves an empty list under the key.
        all.insert_or_assign(state_->key, common::Value(std::move(items)));
        state.insert_or_assign(std::string(kPendingWorkKey), common::Value(std::move(all)));
        return {};
    });
    if (!updated) kLog.error("Cannot record pending work: %@", updated.error());
}

void Manager::okToPassPushMessageForTopic(const std::string& topic, Queue queue,
                                          common::OnceCallback<void(std::uint64_t)> handler) {
    // Pass stays the answer when the file cannot be read or holds no status for the topic. The
    // status is settled during this call, so a later setTopicStatus does not alter what the
    // handler is given.
    std::uint64_t status = kMessageStatusPass;
    if (auto state = stateFile().read()) {
        if (auto it = state->find(kTopicStatusKey); it != state->end())
            status = it->second.uint64At(topic).value_or(kMessageStatusPass);
    }
    queue.async([handler = std::move(handler), status]() mutable { std::move(handler)(status); });
}

common::Result<void> setTopicStatus(const std::string& topic, std::optional<std::uint64_t> status) {
    return stateFile().update([&](common::Dictionary& state) -> common::Result<void> {
        common::Dictionary statuses;
        if (auto it = state.find(kTopicStatusKey); it != state.end() && it->second.dictionary()) statuses = *it->second.dictionary();
        // Erasing the entry, rather than storing a default, brings the topic back to the pass
        // answer of okToPassPushMessageForTopic.
        if (status) statuses.insert_or_assign(topic, common::Value::uint64(*status));
        else statuses.erase(topic);
        state.insert_or_assign(std::string(kTopicStatusKey), common::Value(std::move(statuses)));
        return {};
    });
}

common::Result<void> postResourceUpdate(std::uint64_t resourceType, std::uint64_t resourceStatus) {
    return postEvent({{"Type", common::Value::uint64(resourceType)}, {"Status", common::Value::uint64(resourceStatus)}});
}

common::Result<void> postPendingWorkCanProcess(const std::string& item) { return postEvent({{"Item", common::Value(item)}}); }

common::Result<std::vector<std::string>> pendingWork() {
    auto state = stateFile().read();
    if (!state) return common::fail(state.error());
    std::vector<std::string> out;
    if (auto it = state->find(kPendingWorkKey); it != state->end() && it->second.dictionary())
        for (const auto& [key, items] : *it->second.dictionary())
            if (items.array())
                for (const auto& item : *items.array())
                    if (item.string()) out.push_back(*item.string());
    return out;
}

}  // namespace platform::launchstats

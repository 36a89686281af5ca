/*
 * Simulates the media remote-control framework: it keeps a table of origins with their now-playing
 * state and handlers, and records the calls that act on it in a feed. The table is changed under
 * mutex_, and observers are then told from the framework's serial queue. A second feed brings
 * scripted steps that make calls fail or wait, invoke the registered handlers or set the local
 * state. The testing functions append such steps and wait for the record which shows that the step
 * was taken.
 */
#include "platform/mediaremote/RemoteControl.h"

#include <algorithm>
#include <chrono>

#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/mediaremote/MediaRemoteConstants.h"
#include "platform/mediaremote/RemoteControlTesting.h"

namespace platform::mediaremote {

namespace {

const common::Log kRemoteControlLog{"com.tamsor.platform.mediaremote", "RemoteControl"};

// A failed append is logged and goes no further, so the framework call being recorded still
// completes.
void record(common::Dictionary call) {
    if (auto appended = simfeed::append(kCallsFeed, common::Value(std::move(call))); !appended)
        kRemoteControlLog.error("Cannot record a media remote-control call: %@", appended.error());
}

// A missing origin becomes a default value instead of being left out, so the record has its Origin
// key either way.
common::Value originValue(const OriginRef& origin) {
    return origin ? common::Value::int32(origin->uniqueIdentifier) : common::Value();
}

common::Dictionary clientCall(const char* name, const NowPlayingClient& client, const OriginRef& origin) {
    return {{"Call", name},
            {"Origin", originValue(origin)},
            {"BundleID", client.bundleIdentifier},
            {"ProcessID", common::Value::int32(client.processID)}};
}

// The argument check the calls share. It tests only for a null origin and does not look it up in
// entries_; setActiveOrigin adds that test itself, with code 3.
std::optional<common::Error> noOrigin(const OriginRef& origin) {
    if (origin) return std::nullopt;
    return common::Error("kMRMediaRemoteFrameworkErrorDomain", 2, "no origin");
}

// A key that yields no string reads as empty text, which is how take() recognises a record without
// a step.
std::string stringIn(const common::Value& value, std::string_view key) {
    const std::string* text = value.stringAt(key);
    return text ? *text : std::string();
}

}  // namespace

RemoteControl& RemoteControl::shared() {
    // Nothing here deletes the object, so the queue blocks and the feed watcher that capture this
    // can rely on it for the life of the process.
    static RemoteControl* control = [] {
        auto* made = new RemoteControl();
        made->startWatchingControl();
        return made;
    }();
    return *control;
}

// The local origin is the first entry from the start, additions go to the end and finishRemoval
// refuses local origins. entries_.front() therefore always exists and is the local one, which
// localOrigin(), activeOrigin() and the SetLocalNowPlaying step depend on.
RemoteControl::RemoteControl() : queue_(Queue::serial("com.tamsor.mediaremote.framework")) {
    auto local = std::make_shared<Origin>();
    local->uniqueIdentifier = kLocalOriginIdentifier;
    local->displayName = "Local";
    local->isLocal = true;
    entries_.push_back(Entry{local, {}, {}, {}});
}

void RemoteControl::startWatchingControl() {
    // Watching and reading what came before run as one block on the framework's queue: the steps
    // heard then arrive after the backlog, and a step in both is taken once.
    queue_.async([this] {
        auto watcher = simfeed::FeedWatcher::watch(kControlFeed, queue_, [this](const common::Value& record) { take(record); });
        if (!watcher) {
            kRemoteControlLog.error("Cannot watch the media remote-control script: %@", watcher.error());
            return;
        }
        controlWatcher_ = std::move(*watcher);
        // Steps scripted before this framework started and taken by none before it (an earlier run
        // of the daemon took its own) wait here.
        auto backlog = simfeed::records(kControlFeed);
        if (!backlog) {
            kRemoteControlLog.error("Cannot read the media remote-control script: %@", backlog.error());
            return;
        }
        // Must come before the backlog is taken: steps already recorded as scripted are marked
        // here, so take() passes over them. Otherwise a restart would apply an old
        // FailRegistrations again.
        for (const auto& done : testing::callsNamed("scripted")) takenSteps_.insert(stringIn(done, "Step"));
        for (const auto& record : *backlog) take(record);
    });
}

void RemoteControl::take(const common::Value& record) {
    const std::string step = stringIn(record, "Step");
    // insert() tests and marks in one go: second is false for a step seen before. takenSteps_ has
    // no lock because the steps are taken on the framework's queue.
    if (step.empty() || !takenSteps_.insert(step).second) return;
    control(record);
    // Written after control() returns, so whoever sees this record knows the step has been carried
    // out, though a command handler may complete later. The qualified name is needed because the
    // parameter hides the function.
    mediaremote::record({{"Call", "scripted"}, {"Step", step}, {"Op", stringIn(record, "Op")}});
}

// Absent data, bytes that cannot be read as a binary property list and a list whose root is not a
// dictionary all give none, so the caller cannot tell them apart.
std::optional<common::Dictionary> RemoteControl::pairedDeviceFromExternalRepresentation(const std::optional<common::Bytes>& data) {
    if (!data) return std::nullopt;
    auto value = common::plist::readBinary(*data);
    if (!value || !value->dictionary()) return std::nullopt;
    return *value->dictionary();
}

// The caller holds mutex_ and must not use the pointer after releasing it, since another thread
// may then add or erase entries.
RemoteControl::Entry* RemoteControl::entryLocked(std::int32_t uniqueIdentifier) {
    for (auto& entry : entries_)
        if (entry.origin->uniqueIdentifier == uniqueIdentifier) return &entry;
    return nullptr;
}

void RemoteControl::registerCustomOrigin(std::int32_t uniqueIdentifier, std::string displayName, common::Dictionary deviceInfo,
                                         Queue queue, common::OnceCallback<void(bool, OriginRef)> completion) {
    OriginRef made;
    {
        std::lock_guard lock(mutex_);
        // A scripted failure is used up by each call, even one that would fail anyway over a
        // duplicate identifier. With a count of 2, the next two calls fail and the third depends
        // on the identifier alone.
        const bool fail = failRegistrations_ > 0 || entryLocked(uniqueIdentifier) != nullptr;
        if (failRegistrations_ > 0) --failRegistrations_;
        if (!fail) {
            auto origin = std::make_shared<Origin>();
            origin->uniqueIdentifier = uniqueIdentifier;
            // Name and device information are copied, not moved, because the record written after
            // the lock reports both, for a failed registration too.
            origin->displayName = displayName;
            origin->deviceInfo = deviceInfo;
            made = origin;
            entries_.push_back(Entry{made, {}, {}, {}});
        }
    }
    record({{"Call", "registerCustomOrigin"},
            {"Origin", common::Value::int32(uniqueIdentifier)},
            {"DisplayName", displayName},
            {"DeviceInfo", common::Value(std::move(deviceInfo))},
            {"Success", made != nullptr}});
    // The completion runs on the caller's queue and not under mutex_, so it may call back into
    // this class. On failure it gets false and a null origin.
    queue.async([completion = std::move(completion), made]() mutable { std::move(completion)(made != nullptr, made); });
}

void RemoteControl::removeCustomOrigin(const OriginRef& origin, Queue queue, common::OnceCallback<void(bool)> completion) {
    bool held = false;
    {
        std::lock_guard lock(mutex_);
        // A held removal leaves the origin registered and its completion waiting until a
        // ReleaseRemovals step. With a count of 1, the first removal waits and the second goes
        // straight through.
        if (holdRemovals_ > 0) {
            --holdRemovals_;
            heldRemovals_.push_back({origin, std::move(queue), std::move(completion)});
            held = true;
        }
    }
    // The flag carries the outcome out of the locked block, so the feed is written without the
    // mutex. Returning here also matters because queue and completion have been moved into the
    // held entry.
    if (held) {
        record({{"Call", "removeCustomOriginHeld"}, {"Origin", originValue(origin)}});
        return;
    }
    finishRemoval(origin, std::move(queue), std::move(completion));
}

void RemoteControl::finishRemoval(const OriginRef& origin, Queue queue, common::OnceCallback<void(bool)> completion) {
    bool removed = false;
    {
        std::lock_guard lock(mutex_);
        // The failure is counted here and not in removeCustomOrigin, so for a held removal it is
        // the count at release time that decides.
        if (failRemovals_ > 0) {
            --failRemovals_;
        } else if (origin && !origin->isLocal) {
            auto before = entries_.size();
            // Compares pointers, not identifiers: an old reference does not remove an origin
            // registered later under the same identifier.
            std::erase_if(entries_, [&](const Entry& entry) { return entry.origin == origin; });
            removed = entries_.size() != before;
            // The active origin falls back to the local one. activeNowPlayingOrigin_ is not reset;
            // if it held this identifier, no entry matches it now and activeNowPlayingOrigin()
            // gives null.
            if (removed && activeOrigin_ == origin->uniqueIdentifier) activeOrigin_ = kLocalOriginIdentifier;
        }
    }
    record({{"Call", "removeCustomOrigin"}, {"Origin", originValue(origin)}, {"Success", removed}});
    // An active now-playing origin that went leaves none behind it.
    if (removed && activeNowPlayingOrigin() == nullptr) notify(origin, true);
    queue.async([completion = std::move(completion), removed]() mutable { std::move(completion)(removed); });
}

void RemoteControl::updateDeviceInfo(const OriginRef& origin, common::Dictionary deviceInfo, Queue queue,
                                     common::OnceCallback<void(std::optional<common::Error>)> completion) {
    // The new device information goes into the record alone; the origin keeps what it was
    // registered with. A null origin is the one error the completion can receive.
    record({{"Call", "updateDeviceInfo"}, {"Origin", originValue(origin)}, {"DeviceInfo", common::Value(std::move(deviceInfo))}});
    queue.async([completion = std::move(completion), error = noOrigin(origin)]() mutable { std::move(completion)(error); });
}

void RemoteControl::setCommandHandler(const OriginRef& origin, CommandHandler handler) {
    {
        std::lock_guard lock(mutex_);
        // With a null or unregistered origin the handler is dropped, yet the call is still
        // recorded. A second handler for the same origin replaces the first.
        if (Entry* entry = origin ? entryLocked(origin->uniqueIdentifier) : nullptr) entry->commandHandler = std::move(handler);
    }
    record({{"Call", "setCommandHandler"}, {"Origin", originValue(origin)}});
}

void RemoteControl::setPlaybackQueueRequestCallback(const OriginRef& origin, PlaybackQueueRequestHandler handler) {
    {
        std::lock_guard lock(mutex_);
        // Stored like the command handler, but this one returns its queue directly, so a
        // RequestPlaybackQueue step runs it to the end before moving on.
        if (Entry* entry = origin ? entryLocked(origin->uniqueIdentifier) : nullptr) entry->queueRequestHandler = std::move(handler);
    }
    record({{"Call", "setPlaybackQueueRequestCallback"}, {"Origin", originValue(origin)}});
}

std::optional<common::Error> RemoteControl::setSupportedCommands(const common::Array& commands, const NowPlayingClient& client,
                                                                 const OriginRef& origin) {
    // This and the next two setters keep no state. clientCall supplies the common fields, each
    // setter adds its own, and the record is written even when the no-origin error is returned.
    auto call = clientCall("setSupportedCommands", client, origin);
    call["Commands"] = common::Value(commands);
    record(std::move(call));
    return noOrigin(origin);
}

std::optional<common::Error> RemoteControl::setPlaybackState(const NowPlayingClient& client, const OriginRef& origin,
                                                             std::uint32_t state) {
    auto call = clientCall("setPlaybackState", client, origin);
    call["PlaybackState"] = common::Value::uint32(state);
    record(std::move(call));
    return noOrigin(origin);
}

std::optional<common::Error> RemoteControl::setDisplayName(const NowPlayingClient& client, const OriginRef& origin,
                                                           const std::string& name) {
    auto call = clientCall("setDisplayName", client, origin);
    call["DisplayName"] = name;
    record(std::move(call));
    return noOrigin(origin);
}

std::optional<common::Error> RemoteControl::setNowPlayingClient(const NowPlayingClient& client, const OriginRef& origin) {
    auto error = noOrigin(origin);
    if (!error) {
        {
            std::lock_guard lock(mutex_);
            if (Entry* entry = entryLocked(origin->uniqueIdentifier)) entry->state.applicationBundleIdentifier = client.bundleIdentifier;
            activeNowPlayingOrigin_ = origin->uniqueIdentifier;
        }
        // Passing true makes observers hear an origin change after the information change.
        notify(origin, true);
    }
    // Recorded once its notice is queued: a step scripted after the record is seen is taken after that notice.
    record(clientCall("setNowPlayingClient", client, origin));
    return error;
}

std::optional<common::Error> RemoteControl::removeClient(const NowPlayingClient& client, const OriginRef& origin) {
    record(clientCall("removeClient", client, origin));
    return noOrigin(origin);
}

std::optional<common::Error> RemoteControl::setPlaybackQueue(const PlayerPath& path, const common::Value& queue) {
    auto error = noOrigin(path.origin);
    if (!error) {
        // The four fields are replaced together, so a key missing from the information blanks its
        // field. The empty dictionary that a queue copied without metadata carries clears them
        // all. A queue with no NowPlayingInfo leaves the state alone, but observers are still
        // notified.
        if (const common::Value* info = queue.find("NowPlayingInfo")) {
            std::lock_guard lock(mutex_);
            if (Entry* entry = entryLocked(path.origin->uniqueIdentifier)) {
                entry->state.title = stringIn(*info, kNowPlayingInfoTitle);
                entry->state.album = stringIn(*info, kNowPlayingInfoAlbum);
                entry->state.artist = stringIn(*info, kNowPlayingInfoArtist);
                entry->state.isPlayingRadio = info->boolAt(kNowPlayingInfoIsPlayingRadio).value_or(false);
            }
        }
        notify(path.origin, false);
    }
    // As with the now-playing client: the notice is queued before the call is seen.
    auto call = clientCall("setPlaybackQueue", path.client, path.origin);
    call["Queue"] = queue;
    record(std::move(call));
    return error;
}

void RemoteControl::contentItemsChanged(const common::Array& items, const OriginRef& origin) {
    record({{"Call", "contentItemsChanged"}, {"Origin", originValue(origin)}, {"Items", common::Value(items)}});
}

void RemoteControl::setActiveOrigin(const OriginRef& origin, Queue queue,
                                    common::OnceCallback<void(std::optional<common::Error>)> completion) {
    std::optional<common::Error> error = noOrigin(origin);
    if (!error) {
        // The lock lasts to the end of this block, covering both lookup and assignment, so the
        // origin cannot be removed between the two.
        std::lock_guard lock(mutex_);
        if (entryLocked(origin->uniqueIdentifier)) activeOrigin_ = origin->uniqueIdentifier;
        else error = common::Error("kMRMediaRemoteFrameworkErrorDomain", 3, "the origin is not registered");
    }
    record({{"Call", "setActiveOrigin"}, {"Origin", originValue(origin)}, {"Success", !error}});
    queue.async([completion = std::move(completion), error]() mutable { std::move(completion)(error); });
}

OriginRef RemoteControl::localOrigin() const {
    std::lock_guard lock(mutex_);
    return entries_.front().origin;
}

OriginRef RemoteControl::activeOrigin() const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_)
        if (entry.origin->uniqueIdentifier == activeOrigin_) return entry.origin;
    // Some origin is always active, so the local one is the fallback; activeNowPlayingOrigin()
    // instead returns null when nothing matches.
    return entries_.front().origin;
}

OriginRef RemoteControl::activeNowPlayingOrigin() const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_)
        if (entry.origin->uniqueIdentifier == activeNowPlayingOrigin_) return entry.origin;
    return nullptr;
}

// The state is copied under the lock, so later changes do not reach the caller's copy. Entries
// match by identifier, and a null or removed origin gives none.
std::optional<NowPlayingState> RemoteControl::nowPlayingState(const OriginRef& origin) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_)
        if (origin && entry.origin->uniqueIdentifier == origin->uniqueIdentifier) return entry.state;
    return std::nullopt;
}

std::vector<OriginRef> RemoteControl::registeredOrigins() const {
    std::lock_guard lock(mutex_);
    std::vector<OriginRef> origins;
    for (const auto& entry : entries_) origins.push_back(entry.origin);
    return origins;
}

void RemoteControl::addObserver(std::weak_ptr<RemoteControlObserver> observer) {
    std::lock_guard lock(mutex_);
    // An observer added twice hears each notice twice. Expired ones stay in the list and are
    // skipped by notify(). Adding one does not trigger a notice of the present state.
    observers_.push_back(std::move(observer));
}

void RemoteControl::notify(OriginRef origin, bool originChanged) {
    // The block owns its origin reference, so a removed origin lives on until its notice has been
    // delivered.
    queue_.async([this, origin = std::move(origin), originChanged] {
        std::vector<std::weak_ptr<RemoteControlObserver>> observers;
        {
            std::lock_guard lock(mutex_);
            // Observers are called from a copy, with the mutex released, because they may query
            // this class in turn and those queries take the same mutex.
            observers = observers_;
        }
        for (const auto& weak : observers)
            if (auto observer = weak.lock()) {
                observer->nowPlayingInfoDidChange(origin);
                if (originChanged) observer->nowPlayingOriginDidChange(origin);
            }
    });
}

// Carries out one step for take(). Absent fields have defaults, such as the local origin for
// Origin and 1 for Count. An unknown Op has no effect, but take() records it as scripted all the
// same.
void RemoteControl::control(const common::Value& record) {
    const std::string op = stringIn(record, "Op");
    const auto originID = static_cast<std::int32_t>(record.int64At("Origin").value_or(kLocalOriginIdentifier));
    const std::string token = stringIn(record, "Token");
    if (op == "FailRegistrations" || op == "FailRemovals" || op == "HoldRemovals") {
        // The conditional below selects one of three counters and assigns to it, so a repeated
        // step replaces the earlier count instead of adding to it, and a Count of 0 turns the
        // behaviour off.
        std::lock_guard lock(mutex_);
        (op == "FailRegistrations" ? failRegistrations_ : op == "FailRemovals" ? failRemovals_ : holdRemovals_) =
            record.int64At("Count").value_or(1);
    } else if (op == "ReleaseRemovals") {
        std::vector<HeldRemoval> held;
        {
            std::lock_guard lock(mutex_);
            // Taken out under the lock and finished after it, because finishRemoval locks mutex_
            // itself. The removals finish in the order they were held.
            held.swap(heldRemovals_);
        }
        for (auto& removal : held) finishRemoval(removal.origin, std::move(removal.queue), std::move(removal.completion));
    } else if (op == "SendCommand") {
        CommandHandler handler;
        PlayerPath path;
        {
            std::lock_guard lock(mutex_);
            if (Entry* entry = entryLocked(originID)) {
                // The handler and path are copied so that the handler can run without the mutex
                // and may call the framework itself.
                handler = entry->commandHandler;
                path.origin = entry->origin;
                path.client.bundleIdentifier = entry->state.applicationBundleIdentifier;
            }
        }
        // Captures just the token, by value, so a handler may keep this callback and answer after
        // the step has ended.
        auto complete = [token](std::vector<std::int32_t> statuses) {
            common::Array values;
            for (auto status : statuses) values.push_back(common::Value::int32(status));
            mediaremote::record({{"Call", "commandCompleted"}, {"Token", token}, {"Statuses", common::Value(std::move(values))}});
        };
        // With no handler, or no such origin, the command is answered at once, so a reader looking
        // for the token still finds a result.
        if (!handler) {
            complete({kHandlerStatusNoSuchContent});
            return;
        }
        const common::Dictionary* options = record.dictionaryAt("Options");
        handler(path, static_cast<std::uint32_t>(record.int64At("Command").value_or(0)), options ? *options : common::Dictionary{},
                std::move(complete));
    } else if (op == "RequestPlaybackQueue") {
        PlaybackQueueRequestHandler handler;
        {
            std::lock_guard lock(mutex_);
            if (Entry* entry = entryLocked(originID)) handler = entry->queueRequestHandler;
        }
        common::Value queue = handler ? handler(record.int64At("Location").value_or(0), record.int64At("Length").value_or(0),
                                                record.boolAt("IncludeMetadata").value_or(false))
                                      : common::Value();
        mediaremote::record({{"Call", "playbackQueueRequestCompleted"}, {"Token", token}, {"Queue", queue}});
    } else if (op == "SetLocalNowPlaying") {
        OriginRef local;
        {
            std::lock_guard lock(mutex_);
            Entry& entry = entries_.front();
            // The whole state is replaced, so a field the step omits ends up blank. The values are
            // positional and must follow the order of NowPlayingState's members.
            entry.state = NowPlayingState{stringIn(record, "Title"), stringIn(record, "Album"), stringIn(record, "Artist"),
                                          stringIn(record, "BundleID"), record.boolAt("IsPlayingRadio").value_or(false)};
            activeNowPlayingOrigin_ = kLocalOriginIdentifier;
            local = entry.origin;
        }
        notify(local, true);
    }
}

namespace testing {

namespace {

// Scripts a step and waits until the framework in the daemon has taken it.
common::Result<void> script(common::Dictionary record) {
    static const Queue heard = Queue::serial("com.tamsor.mediaremote.script");
    // A fresh identifier ties this call to its own scripted record, so records of other steps do
    // not end the wait.
    const std::string step = common::Uuid::random().string();
    record["Step"] = step;
    Semaphore taken;
    // Watching begins before the step is appended. In the other order the answer could be written
    // before anyone listened, and the wait would run out.
    TRY_ASSIGN(auto watcher, simfeed::FeedWatcher::watch(kCallsFeed, heard, [&taken, step](const common::Value& call) {
        if (stringIn(call, "Call") == "scripted" && stringIn(call, "Step") == step) taken.signal();
    }));
    auto appended = simfeed::append(kControlFeed, common::Value(std::move(record)));
    // A failed append skips the wait, since no answer would come; otherwise the wait lasts at most
    // 20 seconds.
    const bool done = appended && taken.waitFor(std::chrono::seconds(20));
    // Cancelled before any of the returns below, because the callback refers to taken, which is
    // local to this call.
    watcher.cancel();
    if (!appended) return tl::unexpected(appended.error());
    if (!done) return common::fail(common::PlatformError::Timeout, "no running media framework took the script");
    return {};
}

}  // namespace

// Success means the count has been set, not that a registration has failed; later registrations
// use it up.
common::Result<void> failNextRegistrations(std::int64_t count) {
    return script({{"Op", "FailRegistrations"}, {"Count", common::Value(static_cast<long long>(count))}});
}

common::Result<void> failNextRemovals(std::int64_t count) {
    return script({{"Op", "FailRemovals"}, {"Count", common::Value(static_cast<long long>(count))}});
}

common::Result<void> holdNextRemovals(std::int64_t count) {
    return script({{"Op", "HoldRemovals"}, {"Count", common::Value(static_cast<long long>(count))}});
}

// On success the held removals have been through finishRemoval, but their completions are only
// queued by then.
common::Result<void> releaseHeldRemovals() { return script({{"Op", "ReleaseRemovals"}}); }

// Success means the step was taken. The statuses arrive in a commandCompleted record with this
// token, possibly later, if the handler defers its answer.
common::Result<void> sendCommand(std::int32_t originIdentifier, std::uint32_t command, const common::Dictionary& options,
                                 const std::string& token) {
    return script({{"Op", "SendCommand"},
                   {"Origin", common::Value::int32(originIdentifier)},
                   {"Command", common::Value::uint32(command)},
                   {"Options", common::Value(options)},
                   {"Token", token}});
}

// Unlike a command, the answer comes first: control() writes the playbackQueueRequestCompleted
// record before take() records the step that this call waits for.
common::Result<void> requestPlaybackQueue(std::int32_t originIdentifier, std::int64_t location, std::int64_t length,
                                          bool includeMetadata, const std::string& token) {
    return script({{"Op", "RequestPlaybackQueue"},
                   {"Origin", common::Value::int32(originIdentifier)},
                   {"Location", common::Value(static_cast<long long>(location))},
                   {"Length", common::Value(static_cast<long long>(length))},
                   {"IncludeMetadata", includeMetadata},
                   {"Token", token}});
}

common::Result<void> setLocalNowPlaying(const NowPlayingState& state) {
    return script({{"Op", "SetLocalNowPlaying"},
                   {"Title", state.title},
                   {"Album", state.album},
                   {"Artist", state.artist},
                   {"BundleID", state.applicationBundleIdentifier},
                   {"IsPlayingRadio", state.isPlayingRadio}});
}

common::Result<std::vector<common::Value>> calls() { return simfeed::records(kCallsFeed); }

// A feed that cannot be read gives an empty list, just like one without such a call; calls() keeps
// the error for those who need the difference.
std::vector<common::Value> callsNamed(const std::string& call) {
    std::vector<common::Value> named;
    if (auto all = calls())
        for (auto& record : *all)
            if (stringIn(record, "Call") == call) named.push_back(std::move(record));
    return named;
}

}  // namespace testing

}  // namespace platform::mediaremote

/*
 * Answers the daemon's three selectors in its place and keeps the calls for a test to inspect.
 * start() binds the service and gives one exported object to each connection; its handlers append
 * to a shared record that has its own lock, while the connections sit in a list under the server's
 * lock. Flushing sends a marker path through the manager and waits for the reply, which works
 * because calls of one process arrive in order. The marker itself is answered but not recorded.
 */
#include "libs/prefsync/testing/RecordingPrefSyncServer.h"

#include "libs/prefsync/PreferencesSync.h"
#include "libs/prefsync/YPSServerInterface.h"
#include "common/prefs/Preferences.h"
#include "platform/testkit/Future.h"
#include "platform/testkit/Processes.h"

namespace prefsync::testing {

namespace {
// The path of the manager's call that marks the end of a process's earlier calls.
constexpr std::string_view kFlushMarker = "/.recording-server-flush";

// A domain that can't be opened gives an empty dictionary, just like one in which none of the keys
// has a value.
common::Dictionary currentValues(const std::string& domain, const std::set<std::string>& keys) {
    common::Dictionary values;
    auto preferences = common::prefs::Preferences::forDomain(domain);
    if (!preferences) return values;
    (void)preferences->synchronize();
    for (const std::string& key : keys)
        if (auto value = preferences->copyValue(key)) values[key] = *value;
    return values;
}

std::optional<std::string> optionalText(const common::Value& value) {
    return value.string() ? std::optional<std::string>(*value.string()) : std::nullopt;
}
}  // namespace

common::Result<std::unique_ptr<RecordingPrefSyncServer>> RecordingPrefSyncServer::start() {
    YPSManager::resetForTesting();  // this process's calls go to this root's server
    std::unique_ptr<RecordingPrefSyncServer> server(new RecordingPrefSyncServer());
    TRY_ASSIGN(server->listener_, platform::ipc::Listener::bindService(kYPSServiceName));
    auto object = std::make_shared<platform::ipc::ExportedObject>(braskServerProtocol());
    RecordingPrefSyncServer* self = server.get();
    for (std::string_view selector : {kSynchronizeSelector, kBackupDomainSelector}) {
        // The completion is left unnamed and uncalled because both selectors are one-way.
        object->on(std::string(selector), [recorded = server->recorded_, selector](
                                              const platform::ipc::ProxyCall&, common::Array arguments,
                                              common::Completion<common::Value>) {
            // A key archive that can't be decoded is recorded as an empty set, so the call itself
            // still shows up.
            RecordedCall call{std::string(selector), std::string(arguments[0].stringOr("")), unarchiveKeySet(arguments[1]).value_or(std::set<std::string>{}),
                              optionalText(arguments[2]), std::nullopt, false, {}};
            if (selector == kSynchronizeSelector) {
                // Indexes 3 and 4 exist only for this selector; the domain backup declares three
                // arguments.
                call.appGroupContainer = optionalText(arguments[3]);
                call.cloudEnabled = arguments[4].asBool().value_or(false);
                // currentValues looks a domain up by name alone, so calls for a container are
                // recorded without values.
                if (!call.container) call.values = currentValues(call.domainOrPath, call.keys);
            }
            recorded->record(std::move(call));
        });
    }
    object->on(std::string(kBackupFileSelector), [recorded = server->recorded_](const platform::ipc::ProxyCall&,
                                                                              common::Array arguments,
                                                                              common::Completion<common::Value> reply) {
        if (arguments[0].stringOr("") != kFlushMarker)
            recorded->record({std::string(kBackupFileSelector), std::string(arguments[0].stringOr("")), {}, std::nullopt, std::nullopt, false, {}});
        std::move(reply)(true);
    });
    // Runs on the serial queue_ with a raw pointer to the server, which is why the destructor
    // cancels the listener and then waits on that same queue.
    server->listener_.setConnectionHandler(server->queue_, [self, object](platform::ipc::Connection connection) {
        platform::ipc::ProxyConnection proxy(std::move(connection));
        proxy.setExportedObject(object);
        proxy.activate();
        self->lock_.with([&] { self->connections_.push_back(std::move(proxy)); });
    });
    server->listener_.activate();
    return server;
}

RecordingPrefSyncServer::~RecordingPrefSyncServer() {
    listener_.cancel();
    // The list is copied under the lock and walked outside it, so invalidate() runs without the
    // lock held.
    for (const auto& connection : lock_.with([&] { return connections_; })) connection.invalidate();
    queue_.sync([] {});  // no handler of ours runs after this
}

void RecordingPrefSyncServer::Recorded::record(RecordedCall call) {
    lock.with([&] { calls.push_back(std::move(call)); });
}

std::vector<RecordedCall> RecordingPrefSyncServer::calls() const {
    return recorded_->lock.with([&] { return recorded_->calls; });
}

std::vector<RecordedCall> RecordingPrefSyncServer::calls(std::string_view selector) const {
    std::vector<RecordedCall> matching;
    // calls() returns a copy, so moving elements out of it leaves the record intact.
    for (auto& call : calls())
        if (call.selector == selector) matching.push_back(std::move(call));
    return matching;
}

// The one-way calls have no reply to wait for, so a call that has one is sent behind them. The
// reply's value is ignored; false means the future gave no result.
bool RecordingPrefSyncServer::flushCallsOfThisProcess() const {
    platform::testkit::Future<void> flushed;
    YPSManager::shared().backupFileAtPath(kFlushMarker, [flushed](bool) { flushed.set({}); });
    return flushed.get().has_value();
}

// Extra calls still satisfy the wait, and each check copies and filters the record anew.
bool RecordingPrefSyncServer::waitForCalls(std::string_view selector, std::size_t count, std::chrono::milliseconds timeout) const {
    return platform::testkit::waitUntil([&] { return calls(selector).size() >= count; }, timeout);
}

}  // namespace prefsync::testing

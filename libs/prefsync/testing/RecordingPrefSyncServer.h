#pragma once
// A test server of the preferences sync daemon's XPC interface: serves kYPSServiceName in the
// current device root (where the daemon itself is not installed) and records each call, so a
// test sees what its code under test asked of the daemon. File backups are answered YES.

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SectionLock.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/ProxyConnection.h"

namespace prefsync::testing {

struct RecordedCall {
    std::string selector;
    std::string domainOrPath;
    std::set<std::string> keys;
    std::optional<std::string> container;
    std::optional<std::string> appGroupContainer;
    bool cloudEnabled = false;
    // Synchronize calls of the device's own preferences: the keys' values when the call came
    // (a key without a value is absent), as the daemon would have read them.
    common::Dictionary values;
};

class RecordingPrefSyncServer {
public:
    static common::Result<std::unique_ptr<RecordingPrefSyncServer>> start();
    ~RecordingPrefSyncServer();

    std::vector<RecordedCall> calls() const;
    // The calls of one selector (kSynchronizeSelector, ...), oldest first.
    std::vector<RecordedCall> calls(std::string_view selector) const;
    // Waits until every call this process's manager made so far has been recorded (calls of
    // one process arrive in order).
    bool flushCallsOfThisProcess() const;
    // Waits until `count` calls of `selector` were recorded.
    bool waitForCalls(std::string_view selector, std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    // Shared with the exported methods: they run on each connection's own queue, and one already
    // under way when the server goes still records into this.
    struct Recorded {
        platform::SectionLock lock;
        std::vector<RecordedCall> calls;
        void record(RecordedCall call);
    };

    RecordingPrefSyncServer() = default;

    platform::Queue queue_ = platform::Queue::serial("com.tamsor.tikloprefsync.recording");
    platform::ipc::Listener listener_;
    std::shared_ptr<Recorded> recorded_ = std::make_shared<Recorded>();
    platform::SectionLock lock_;
    std::vector<platform::ipc::ProxyConnection> connections_;
};

}  // namespace prefsync::testing

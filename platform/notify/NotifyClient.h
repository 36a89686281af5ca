#pragma once
// The process's one connection to the notification broker and its table of registrations.
// Internal to platform_notify. Thread-safe; lives for the process.
//
// Deliveries coalesce: while a registration's handler is queued and not yet started, further
// posts of its name add nothing. If the broker goes away (launcher restart), every
// registration is sent again on the new connection. A connection that could not reach the
// broker (it was away when the client connected again) is over for good, so the next use,
// or a moment later while registrations wait, makes a fresh one and sends every registration.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Connection.h"

namespace platform::notify::detail {

struct RegistrationEntry {
    std::string name;
    Queue queue;
    common::RepeatingCallback<void()> handler;
    bool skipOwnPosts = false;
    std::uint64_t token = 0;
    std::atomic<bool> pending = false;
    // Held while the handler runs so cancel() waits out a run on another thread; recursive so
    // a handler may cancel its own registration.
    std::recursive_mutex running;
    bool active = true;
};

class NotifyClient {
public:
    static NotifyClient& shared();

    // A request to the broker, answered synchronously; an "Error" in the reply fails it.
    common::Result<common::Value> request(std::string_view request, common::Dictionary arguments);
    // Registers `entry` (its token is filled in) and waits until the broker has it.
    common::Result<void> add(const std::shared_ptr<RegistrationEntry>& entry);
    // No handler of `entry` starts after this returns.
    void remove(const std::shared_ptr<RegistrationEntry>& entry);

private:
    struct Current {
        ipc::Connection connection;
        std::uint64_t generation;
    };

    NotifyClient();
    ipc::Connection connect(std::uint64_t generation);
    Current current();
    void renewLocked();
    void markInvalid(std::uint64_t generation);
    common::Result<ipc::Message> ask(const common::Value& message);
    void onEvent(std::uint64_t generation, common::Result<ipc::Message> event);
    void deliver(std::uint64_t token);
    void registerAgainLocked();
    static common::Dictionary registerArguments(const RegistrationEntry& entry);

    Queue queue_;
    std::mutex mutex_;
    // Guarded by mutex_: the connection in use, its number, and whether it is over.
    ipc::Connection connection_;
    std::uint64_t generation_ = 0;
    bool invalid_ = false;
    std::map<std::uint64_t, std::shared_ptr<RegistrationEntry>> entries_;
    std::atomic<std::uint64_t> nextToken_ = 1;
};

}  // namespace platform::notify::detail

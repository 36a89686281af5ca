#pragma once
// System notifications: names any process may post and observe, each with a 64-bit state, kept
// by the device's one broker (in the launcher), so a state outlives the process that set it.
//
//   auto registration = platform::notify::registerHandler("com.example.changed", queue, [] { ... });
//   platform::notify::post("com.example.changed");
//
// Calls wait for the broker's answer: once post() returns, every registration made before it
// will be told. A handler runs on its queue; posts that arrive while its run is still queued
// coalesce into that run. Thread-safe.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"

namespace platform::notify {

namespace detail {
struct RegistrationEntry;
}

common::Result<void> post(std::string_view name);
common::Result<void> setState(std::string_view name, std::uint64_t state);
// 0 for a name whose state was never set.
common::Result<std::uint64_t> state(std::string_view name);

// Holds deliveries to process `pid` (one per registration) until as many resumes as suspends;
// only root may change another process's delivery.
common::Result<void> suspendDelivery(pid_t pid);
common::Result<void> resumeDelivery(pid_t pid);

// Whether a registration also hears the posts its own process makes.
enum class OwnPosts { Deliver, Skip };

using Handler = common::RepeatingCallback<void()>;

// A handler registered for a name, until cancel() or destruction; move-only.
class Registration {
public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&& other) noexcept;
    ~Registration();

    explicit operator bool() const { return entry_ != nullptr; }
    const std::string& name() const;
    // Once this returns no run of the handler starts; a handler may cancel itself.
    void cancel();

private:
    friend common::Result<Registration> registerHandler(std::string_view, Queue, Handler, OwnPosts);
    explicit Registration(std::shared_ptr<detail::RegistrationEntry> entry) : entry_(std::move(entry)) {}
    std::shared_ptr<detail::RegistrationEntry> entry_;
};

common::Result<Registration> registerHandler(std::string_view name, Queue queue, Handler handler,
                                             OwnPosts ownPosts = OwnPosts::Deliver);

// Polling instead of a handler: check() says whether the name was posted since the last check
// (the first check says true).
class CheckToken {
public:
    explicit CheckToken(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    common::Result<bool> check();
    common::Result<std::uint64_t> state() const { return notify::state(name_); }
    common::Result<void> setState(std::uint64_t value) const { return notify::setState(name_, value); }

private:
    std::string name_;
    std::optional<std::uint64_t> seenGeneration_;
};

}  // namespace platform::notify

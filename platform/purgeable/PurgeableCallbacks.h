#pragma once
// The purgeable-space service's callbacks: a process registers four callbacks under a name
// (how many bytes it could give up, give up space, a third and the periodic pass), each
// called with an urgency and an info dictionary and answering a dictionary or nothing. The
// service's side here is a harness: whoever plays the service (a test, a purge of another
// subsystem) asks a registered name for one callback and gets its answer. Keys of the info and
// of the answers: kAmountKey (bytes, signed 64-bit), kVolumeKey (the volume's device path).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"

namespace platform::purgeable {

inline constexpr const char* kAmountKey = "SARNEX_AMOUNT";
inline constexpr const char* kVolumeKey = "SARNEX_VOLUME";
// Of a notification's info: caching is enabled again.
inline constexpr const char* kCacheEnabledKey = "SARNEX_CACHE_ENABLED";

using Callback = std::function<std::optional<common::Dictionary>(int urgency, const common::Dictionary& info)>;

enum class CallbackKind { Amount, Purge, Third, Periodic, Notification };

// The five-callback shape adds the notification (its answer is ignored); the four-callback
// one leaves it empty.
struct Callbacks {
    Callback amount, purge, third, periodic;
    Callback notification{};
};

// Held for as long as the callbacks serve (at most the process's life).
class Registration {
public:
    Registration() = default;
    explicit operator bool() const { return static_cast<bool>(listener_); }

private:
    friend common::Result<Registration> registerCallbacks(std::string_view name, Callbacks callbacks);
    ipc::Listener listener_;
};

// The callbacks run on a serial queue of the registration, one request at a time. A name the
// job's definition declares among its services is served on the launcher's socket (so a
// request starts the job); any other is bound by the process itself.
common::Result<Registration> registerCallbacks(std::string_view name, Callbacks callbacks);

// The information form of the registration: the amount query and the purge answer an info
// dictionary, the cancel (asked as CallbackKind::Third) takes nothing and the fourth (asked as
// CallbackKind::Periodic) answers nothing. The registration serves for the rest of the
// process's life. Answers 0, or the errno-style code of a failed registration.
struct InfoCallbacks {
    Callback amount, purge;
    std::function<void()> cancel;
    std::function<void(int urgency, const common::Dictionary& info)> fourth;
};
int SarnexRegisterInfoCallbacks(std::string_view name, InfoCallbacks callbacks);

// The service's side: calls one callback of the process registered as `name` and waits for its
// answer (none when the callback answered nothing).
common::Result<std::optional<common::Dictionary>> call(std::string_view name, CallbackKind kind, int urgency,
                                                       const common::Dictionary& info);

}  // namespace platform::purgeable

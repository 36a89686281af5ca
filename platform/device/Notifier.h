#pragma once
// Where the device's system notifications go ("com.tamsor.mobile.mosketd.lock_status", ...).
// The daemon posts through the system's broker; unit tests of daemons use InProcessNotifier,
// which delivers to the observers of the same process. Thread-safe.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"

namespace platform::device {

// Observes a name until destroyed; once destruction returns, the handler is not started again.
class NotifierObservation {
public:
    virtual ~NotifierObservation() = default;
};

class Notifier {
public:
    virtual ~Notifier() = default;
    // Failures are logged: a post nobody could hear changes nothing else.
    virtual void post(std::string_view name) = 0;
    // Once this returns, every later post of `name` runs `handler` on `queue`.
    virtual common::Result<std::unique_ptr<NotifierObservation>> observe(std::string name, Queue queue,
                                                                         common::RepeatingCallback<void()> handler) = 0;
};

class InProcessNotifier final : public Notifier {
public:
    void post(std::string_view name) override;
    common::Result<std::unique_ptr<NotifierObservation>> observe(std::string name, Queue queue,
                                                                 common::RepeatingCallback<void()> handler) override;
    // How many times `name` was posted.
    int postCount(std::string_view name) const;

    struct Entry;

private:
    class Observation;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    std::vector<std::string> posted_;
};

}  // namespace platform::device

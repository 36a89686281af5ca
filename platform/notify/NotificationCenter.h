#pragma once
// The in-process notification centre many daemons use to tell their own parts about events:
// observers of a name (or of every name) and of one object (or of any), each run on the
// posting thread or on a queue of its own.
//
//   auto observation = NotificationCenter::defaultCenter().addObserver("Changed", nullptr, queue,
//       [](const Notification& n) { ... });
//   NotificationCenter::defaultCenter().post("Changed", this);
//
// post() returns after every observer has run (an observer with a queue runs there while the
// poster waits); postAsync() only queues the runs. Objects are compared by identity and never
// dereferenced. Thread-safe.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform {

struct Notification {
    std::string name;
    const void* object = nullptr;
    common::Value details;  // a dictionary, or null
};

class NotificationCenter {
public:
    using Observer = common::RepeatingCallback<void(const Notification&)>;
    struct Entry;

    // Observes until removed or destroyed; once removal returns the observer never starts again.
    class Observation {
    public:
        Observation() = default;
        Observation(Observation&&) noexcept = default;
        Observation& operator=(Observation&& other) noexcept;
        ~Observation();
        void remove();
        // Registered and not yet removed.
        explicit operator bool() const { return entry_ != nullptr; }

    private:
        friend class NotificationCenter;
        Observation(NotificationCenter* center, std::shared_ptr<Entry> entry)
            : center_(center), entry_(std::move(entry)) {}
        NotificationCenter* center_ = nullptr;
        std::shared_ptr<Entry> entry_;
    };

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // An empty name observes every name; a null object any object. Without a queue the
    // observer runs on the posting thread.
    [[nodiscard]] Observation addObserver(std::string name, const void* object, std::optional<Queue> queue,
                                          Observer observer);

    void post(std::string name, const void* object = nullptr, common::Value details = {});
    void postAsync(std::string name, const void* object = nullptr, common::Value details = {});

private:
    enum class Delivery { Wait, Queue };
    void deliver(Notification notification, Delivery delivery);
    std::vector<std::shared_ptr<Entry>> matching(const Notification& notification);
    void removeEntry(const std::shared_ptr<Entry>& entry);

    std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace platform

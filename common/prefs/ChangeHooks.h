#pragma once
// Who hears that a preference domain changed. After every write a process makes, the
// observers of that domain in this process run (on the writing thread, after the file is in
// place and no lock is held), then the change publisher, which the platform layer installs to
// tell other processes (the notification broker). When such a notice comes in from another
// process, the platform calls notifyChangeObservers() so this process's observers run too.

#include <memory>
#include <string>
#include <string_view>

#include "common/core/Callback.h"

namespace common::prefs {

using ChangeObserver = RepeatingCallback<void(std::string_view domain)>;
using ChangePublisher = void (*)(std::string_view domain);

// Observes one domain until the subscription is dropped. Once the destructor returns the
// callback never runs again; dropping it from inside its own callback is allowed.
class ChangeSubscription {
public:
    ChangeSubscription() = default;
    ChangeSubscription(ChangeSubscription&&) noexcept = default;
    ChangeSubscription& operator=(ChangeSubscription&& other) noexcept;
    ~ChangeSubscription();

    struct Entry;

private:
    friend ChangeSubscription observeChanges(std::string domain, ChangeObserver observer);
    explicit ChangeSubscription(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    void cancel();
    std::shared_ptr<Entry> entry_;
};

[[nodiscard]] ChangeSubscription observeChanges(std::string domain, ChangeObserver observer);

// Installs the publisher every write calls (null removes it).
void setChangePublisher(ChangePublisher publisher);

// Runs this process's observers of `domain`.
void notifyChangeObservers(std::string_view domain);

// What a write calls: the observers, then the publisher.
void announceChange(std::string_view domain);

}  // namespace common::prefs

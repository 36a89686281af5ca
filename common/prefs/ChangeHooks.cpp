/*
 * Keeps one process-wide list of domain observers and one publisher slot, and runs them when a
 * domain changes. The list's mutex covers only adding, erasing and copying entries.
 * notifyChangeObservers then runs the observers from its copy, holding just the lock of the entry
 * being run, so a callback can subscribe or cancel without blocking on the list.
 */
#include "common/prefs/ChangeHooks.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace common::prefs {

struct ChangeSubscription::Entry {
    std::string domain;
    ChangeObserver observer;
    // Held while the observer runs, so cancelling waits for a run on another thread to end;
    // recursive so the observer may cancel itself.
    std::recursive_mutex running;
    // Guarded by running. A copy made by notifyChangeObservers can still hold an entry already
    // erased from the registry, so membership alone does not decide whether it runs.
    bool active = true;
};

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<ChangeSubscription::Entry>> entries;
};

Registry& registry() {
    // Never destroyed, so a subscription dropped during static destruction still finds a live
    // mutex and list.
    static Registry* const instance = new Registry();
    return *instance;
}

std::atomic<ChangePublisher> gPublisher{nullptr};

}  // namespace

ChangeSubscription observeChanges(std::string domain, ChangeObserver observer) {
    auto entry = std::make_shared<ChangeSubscription::Entry>();
    entry->domain = std::move(domain);
    entry->observer = std::move(observer);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.entries.push_back(entry);
    return ChangeSubscription(std::move(entry));
}

ChangeSubscription& ChangeSubscription::operator=(ChangeSubscription&& other) noexcept {
    if (this != &other) {
        // The registry shares ownership of the old entry, so overwriting entry_ alone would leave
        // its observer registered with no handle to cancel it.
        cancel();
        entry_ = std::move(other.entry_);
    }
    return *this;
}

ChangeSubscription::~ChangeSubscription() { cancel(); }

void ChangeSubscription::cancel() {
    if (!entry_) return;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        std::erase(r.entries, entry_);
    }
    std::lock_guard running(entry_->running);
    entry_->active = false;
    entry_.reset();
}

void setChangePublisher(ChangePublisher publisher) { gPublisher.store(publisher); }

void notifyChangeObservers(std::string_view domain) {
    std::vector<std::shared_ptr<ChangeSubscription::Entry>> matching;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        for (const auto& entry : r.entries)
            if (entry->domain == domain) matching.push_back(entry);
    }
    for (const auto& entry : matching) {
        std::lock_guard running(entry->running);
        if (entry->active) entry->observer(domain);
    }
}

void announceChange(std::string_view domain) {
    notifyChangeObservers(domain);
    // Loaded once, so a concurrent setChangePublisher(nullptr) cannot turn the pointer null
    // between the test and the call.
    if (ChangePublisher publisher = gPublisher.load()) publisher(domain);
}

}  // namespace common::prefs

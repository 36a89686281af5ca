/*
 * A post copies the matching entries under the notifier's lock, then queues their handlers after
 * releasing it, so a handler may itself post or observe. Ending an observation takes its entry off
 * the list and then marks it inactive, which silences runs that are already queued.
 */
#include "platform/device/Notifier.h"

#include <algorithm>

namespace platform::device {

struct InProcessNotifier::Entry {
    std::string name;
    Queue queue;
    common::RepeatingCallback<void()> handler;
    // Held by every run, so the observation's end waits out a run on another thread.
    std::recursive_mutex running;
    // Read and written with `running` held; a queued run that finds it false does nothing.
    bool active = true;
};

class InProcessNotifier::Observation final : public NotifierObservation {
public:
    Observation(InProcessNotifier& notifier, std::shared_ptr<Entry> entry)
        : notifier_(notifier), entry_(std::move(entry)) {}
    ~Observation() override {
        {
            std::lock_guard lock(notifier_.mutex_);
            // This lock must be released before `running` is taken: a handler holds `running` and
            // may call post(), which needs the notifier's lock, so holding both here could
            // deadlock.
            std::erase(notifier_.entries_, entry_);
        }
        std::lock_guard running(entry_->running);
        entry_->active = false;
    }

private:
    // The notifier must outlive its observations, whose destructor uses its lock and list.
    InProcessNotifier& notifier_;
    std::shared_ptr<Entry> entry_;
};

void InProcessNotifier::post(std::string_view name) {
    std::vector<std::shared_ptr<Entry>> targets;
    {
        std::lock_guard lock(mutex_);
        // Counted even when nobody observes the name.
        posted_.emplace_back(name);
        for (const auto& entry : entries_)
            if (entry->name == name) targets.push_back(entry);
    }
    for (auto& entry : targets) {
        // The block holds its own share of the entry, which therefore survives an observation that
        // ends before the run.
        entry->queue.async([entry] {
            std::lock_guard running(entry->running);
            if (entry->active) entry->handler();
        });
    }
}

common::Result<std::unique_ptr<NotifierObservation>> InProcessNotifier::observe(std::string name, Queue queue,
                                                                common::RepeatingCallback<void()> handler) {
    auto entry = std::make_shared<Entry>();
    entry->name = std::move(name);
    entry->queue = std::move(queue);
    entry->handler = std::move(handler);
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
    return std::unique_ptr<NotifierObservation>(std::make_unique<Observation>(*this, std::move(entry)));
}

int InProcessNotifier::postCount(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(posted_.begin(), posted_.end(), name));
}

}  // namespace platform::device

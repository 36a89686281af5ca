#include "platform/notify/NotificationCenter.h"

namespace platform {

struct NotificationCenter::Entry {
    std::string name;
    const void* object = nullptr;
    std::optional<Queue> queue;
    Observer observer;
    // Held while the observer runs so removal waits out a run on another thread; recursive so
    // an observer may remove itself.
    std::recursive_mutex running;
    bool active = true;

    void run(const Notification& notification) {
        std::lock_guard lock(running);
        if (active) observer(notification);
    }
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* const center = new NotificationCenter();
    return *center;
}

NotificationCenter::Observation& NotificationCenter::Observation::operator=(Observation&& other) noexcept {
    if (this != &other) {
        remove();
        center_ = other.center_;
        entry_ = std::move(other.entry_);
    }
    return *this;
}

NotificationCenter::Observation::~Observation() { remove(); }

void NotificationCenter::Observation::remove() {
    if (!entry_) return;
    center_->removeEntry(entry_);
    entry_.reset();
}

NotificationCenter::Observation NotificationCenter::addObserver(std::string name, const void* object,
                                                                std::optional<Queue> queue, Observer observer) {
    auto entry = std::make_shared<Entry>();
    entry->name = std::move(name);
    entry->object = object;
    entry->queue = std::move(queue);
    entry->observer = std::move(observer);
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
    return Observation(this, std::move(entry));
}

void NotificationCenter::removeEntry(const std::shared_ptr<Entry>& entry) {
    {
        std::lock_guard lock(mutex_);
        std::erase(entries_, entry);
    }
    std::lock_guard running(entry->running);
    entry->active = false;
}

std::vector<std::shared_ptr<NotificationCenter::Entry>> NotificationCenter::matching(const Notification& notification) {
    std::vector<std::shared_ptr<Entry>> found;
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
        if (!entry->name.empty() && entry->name != notification.name) continue;
        if (entry->object && entry->object != notification.object) continue;
        found.push_back(entry);
    }
    return found;
}

void NotificationCenter::post(std::string name, const void* object, common::Value details) {
    deliver(Notification{std::move(name), object, std::move(details)}, Delivery::Wait);
}

void NotificationCenter::postAsync(std::string name, const void* object, common::Value details) {
    deliver(Notification{std::move(name), object, std::move(details)}, Delivery::Queue);
}

void NotificationCenter::deliver(Notification notification, Delivery delivery) {
    auto shared = std::make_shared<const Notification>(std::move(notification));
    for (const auto& entry : matching(*shared)) {
        if (delivery == Delivery::Queue) {
            Queue queue = entry->queue ? *entry->queue : Queue::global();
            queue.async([entry, shared] { entry->run(*shared); });
        } else if (!entry->queue || entry->queue->isCurrent()) {
            entry->run(*shared);
        } else {
            entry->queue->sync([&] { entry->run(*shared); });
        }
    }
}

}  // namespace platform

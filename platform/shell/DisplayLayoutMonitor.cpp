#include "platform/shell/DisplayLayoutMonitor.h"

#include "platform/shell/ShellFeeds.h"

namespace platform::shell {

DisplayLayoutMonitor::DisplayLayoutMonitor(std::int64_t displayType, QualityOfService qos)
    : displayType_(displayType), queue_(Queue::serial("com.tamsor.shell.display-layout", qos)) {
    current_.displayType = displayType;
}

common::Result<std::unique_ptr<DisplayLayoutMonitor>> DisplayLayoutMonitor::create(std::int64_t displayType,
                                                                                   QualityOfService qos) {
    std::unique_ptr<DisplayLayoutMonitor> monitor(new DisplayLayoutMonitor(displayType, qos));
    DisplayLayoutMonitor* self = monitor.get();
    // The watcher is cancelled before the monitor goes away.
    TRY_ASSIGN(monitor->watcher_, simfeed::FeedWatcher::watch(detail::kDisplayLayoutFeed, monitor->queue_,
                                                              [self](const common::Value& record) {
                                                                  if (auto layout = DisplayLayout::fromValue(record))
                                                                      self->layoutShown(*layout);
                                                              }));
    // Layouts shown before the watch began: the latest of this display is the current one.
    TRY_ASSIGN(auto earlier, simfeed::records(detail::kDisplayLayoutFeed));
    std::lock_guard lock(monitor->mutex_);
    for (const common::Value& record : earlier)
        if (auto layout = DisplayLayout::fromValue(record); layout && layout->displayType == displayType)
            monitor->current_ = std::move(*layout);
    return monitor;
}

DisplayLayoutMonitor::~DisplayLayoutMonitor() { invalidate(); }

DisplayLayout DisplayLayoutMonitor::currentLayout() const {
    std::lock_guard lock(mutex_);
    return current_;
}

DisplayLayoutMonitor::ObserverId DisplayLayoutMonitor::addObserver(Observer observer) {
    std::lock_guard lock(mutex_);
    observers_.emplace(nextId_, std::move(observer));
    return nextId_++;
}

void DisplayLayoutMonitor::removeObserver(ObserverId id) {
    std::lock_guard lock(mutex_);
    observers_.erase(id);
}

void DisplayLayoutMonitor::invalidate() {
    watcher_.cancel();
    std::lock_guard lock(mutex_);
    observers_.clear();
}

void DisplayLayoutMonitor::layoutShown(const DisplayLayout& layout) {
    if (layout.displayType != displayType_) return;
    std::lock_guard lock(mutex_);
    current_ = layout;
    // An observer may remove itself or others: walk by id, not by iterator.
    for (ObserverId id = 0;;) {
        auto next = observers_.upper_bound(id);
        if (next == observers_.end()) break;
        id = next->first;
        Observer observer = next->second;
        observer(layout);
    }
}

}  // namespace platform::shell

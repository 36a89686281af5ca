#pragma once
// The shell's layout monitor of one display: its current layout and every later layout, handed
// to the observers on the monitor's own serial queue. Simulated: layouts are what
// ShellSimulator.h shows, from any process of the device root.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/shell/DisplayLayout.h"
#include "platform/simfeed/Feed.h"

namespace platform::shell {

class DisplayLayoutMonitor {
public:
    using Observer = common::RepeatingCallback<void(const DisplayLayout&)>;
    using ObserverId = std::uint64_t;

    static common::Result<std::unique_ptr<DisplayLayoutMonitor>> create(std::int64_t displayType,
                                                                         QualityOfService qos = QualityOfService::Utility);
    ~DisplayLayoutMonitor();
    DisplayLayoutMonitor(const DisplayLayoutMonitor&) = delete;
    DisplayLayoutMonitor& operator=(const DisplayLayoutMonitor&) = delete;

    std::int64_t displayType() const { return displayType_; }
    // The last layout shown; before any, an empty layout of this display.
    DisplayLayout currentLayout() const;

    ObserverId addObserver(Observer observer);
    // Once this returns the observer does not start again (also when called from an observer).
    void removeObserver(ObserverId id);
    // Stops following the display; observers are not called again.
    void invalidate();

private:
    DisplayLayoutMonitor(std::int64_t displayType, QualityOfService qos);
    void layoutShown(const DisplayLayout& layout);

    const std::int64_t displayType_;
    Queue queue_;
    mutable std::recursive_mutex mutex_;  // observers run under it, so a removal waits for a running one
    DisplayLayout current_;
    std::map<ObserverId, Observer> observers_;
    ObserverId nextId_ = 1;
    simfeed::FeedWatcher watcher_;
};

}  // namespace platform::shell

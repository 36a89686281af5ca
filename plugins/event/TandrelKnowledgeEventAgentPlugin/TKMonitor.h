#pragma once
// The base of the knowledge monitors: an instant state (the current event, handed to the
// instant handler on each change) and a historical state (when it last changed), with finished
// events handed to the historical handler, and the saved state kept in the shared key-value
// store under the monitor's class name.
//
// Two serial queues: queue() for the state, the handlers, the activation count and saving;
// eventQueue() alone for the current event. The activation counters and loadState() wait on
// queue(), so they must not be called from it. Set the handlers, comparator and filter before
// start(). Made through a subclass's create(), which runs initialize() once constructed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/notify/Notify.h"
#include "platform/usagecontext/KnowledgeEvent.h"

namespace tandrel {

using platform::usagecontext::KnowledgeEvent;

class TKMonitor : public std::enable_shared_from_this<TKMonitor> {
public:
    using InstantHandler = std::function<void(const std::optional<KnowledgeEvent>&)>;
    using HistoricalHandler = std::function<void(const std::vector<KnowledgeEvent>&)>;
    using ShutdownHandler = std::function<void()>;
    // 0 when the two events count as the same.
    using Comparator = std::function<int(const KnowledgeEvent&, const KnowledgeEvent&)>;
    // True keeps a finished event from the historical handler.
    using Filter = std::function<bool(const KnowledgeEvent&)>;

    // The saved state: the instant state's current event, the historical state's last update.
    struct State {
        std::optional<KnowledgeEvent> currentEvent;
        std::optional<common::Date> lastUpdateDate;
    };

    static std::shared_ptr<TKMonitor> create();
    virtual ~TKMonitor() = default;
    TKMonitor(const TKMonitor&) = delete;
    TKMonitor& operator=(const TKMonitor&) = delete;

    const std::string& className() const { return className_; }
    virtual std::optional<std::string> eventStream() const { return std::nullopt; }
    virtual bool shouldMergeUnchangedEvents() const { return false; }

    virtual State loadState();
    virtual void saveState();
    virtual void start() {}
    virtual void stop() {}
    virtual void synchronouslyReflectCurrentValue() {}
    virtual void update() {}

    // Count the users of the instant monitor: true for the first activation and the last deactivation.
    bool instantMonitorNeedsActivation();
    bool instantMonitorNeedsDeactivation();

    std::optional<KnowledgeEvent> currentEvent() const;
    // With `inferHistoricalState`, a change of value ends the previous event at the new one's
    // start and hands it to the historical handler.
    void setCurrentEvent(std::optional<KnowledgeEvent> event, bool inferHistoricalState);
    void setCurrentEvent(std::optional<KnowledgeEvent> event) { setCurrentEvent(std::move(event), false); }
    void invalidateInstantState() { setCurrentEvent(std::nullopt); }
    // On queue(): a set date goes into the historical state, which is saved.
    void setLastUpdate(std::optional<common::Date> date);
    void systemClockDidChange();

    void setInstantHandler(InstantHandler handler) { instantHandler_ = std::move(handler); }
    void setHistoricalHandler(HistoricalHandler handler) { historicalHandler_ = std::move(handler); }
    void setShutdownHandler(ShutdownHandler handler) { shutdownHandler_ = std::move(handler); }
    void setEventComparator(Comparator comparator) { eventComparator_ = std::move(comparator); }
    void setFilter(Filter filter) { filter_ = std::move(filter); }

    const platform::Queue& queue() const { return queue_; }
    const platform::Queue& eventQueue() const { return eventQueue_; }
    // On queue().
    std::optional<common::Date> lastUpdate() const;
    const State& savedState() const;
    std::int64_t references() const;

protected:
    explicit TKMonitor(std::string className);
    // The second half of construction, where the class's own loadState() applies.
    void initialize();
    template <class T>
    static std::shared_ptr<T> make(std::shared_ptr<T> monitor) {
        monitor->initialize();
        return monitor;
    }

    Filter filter_;

private:
    const std::string className_;
    platform::Queue queue_;
    platform::Queue eventQueue_;
    platform::QueueChecker checker_{queue_};
    State state_;  // on queue_: the instant and historical state
    InstantHandler instantHandler_;
    HistoricalHandler historicalHandler_;
    ShutdownHandler shutdownHandler_;  // kept for the monitor's owner; no monitor here calls it
    Comparator eventComparator_;
    std::optional<common::Date> lastUpdate_;
    std::optional<KnowledgeEvent> currentEvent_;  // on eventQueue_
    std::int64_t references_ = 0;
    platform::notify::Registration clockChanges_;
};

}  // namespace tandrel

#include "TKMonitor.h"

#include "TKLogging.h"
#include "common/core/Time.h"
#include "common/plist/PropertyList.h"
#include "platform/ipc/Transaction.h"
#include "platform/usagecontext/SharedKeyValueStore.h"

namespace tandrel {

namespace {

constexpr const char* kInstantState = "kInstantState";
constexpr const char* kHistoricalState = "kHistoricalState";
constexpr const char* kCurrentEvent = "kCurrentEvent";
constexpr const char* kLastUpdateDate = "kLastUpdateDate";
constexpr const char* kClockChangedNotification = "com.tamsor.system.clock_set";

common::Value archive(const TKMonitor::State& state) {
    common::Dictionary instant, historical;
    if (state.currentEvent) instant.emplace(kCurrentEvent, state.currentEvent->toValue());
    if (state.lastUpdateDate) historical.emplace(kLastUpdateDate, *state.lastUpdateDate);
    return common::Value(common::Dictionary{{kInstantState, std::move(instant)}, {kHistoricalState, std::move(historical)}});
}

common::Result<TKMonitor::State> unarchive(const common::Bytes& data) {
    TRY_ASSIGN(common::Value value, common::plist::readBinary(data));
    const common::Value* instant = value.find(kInstantState);
    const common::Value* historical = value.find(kHistoricalState);
    if (!instant || !instant->isDictionary() || !historical || !historical->isDictionary())
        return common::fail(common::PlatformError::Malformed, "the saved state lacks its two parts");
    TKMonitor::State state;
    if (const common::Value* event = instant->find(kCurrentEvent)) {
        state.currentEvent = KnowledgeEvent::fromValue(*event);
        if (!state.currentEvent) return common::fail(common::PlatformError::Malformed, "the saved current event is not an event");
    }
    if (const common::Value* date = historical->find(kLastUpdateDate)) state.lastUpdateDate = date->asDate();
    return state;
}

}  // namespace

std::shared_ptr<TKMonitor> TKMonitor::create() { return make(std::shared_ptr<TKMonitor>(new TKMonitor("_TKMonitor"))); }

TKMonitor::TKMonitor(std::string className)
    : filter_([](const KnowledgeEvent&) { return false; }),
      className_(std::move(className)),
      queue_(platform::Queue::serial(className_)),
      eventQueue_(platform::Queue::serial(className_ + ".event")),
      eventComparator_([](const KnowledgeEvent& a, const KnowledgeEvent& b) { return a.compareValue(b); }) {}

void TKMonitor::initialize() {
    State loaded = loadState();
    queue_.sync([&] {
        state_ = loaded;
        lastUpdate_ = state_.lastUpdateDate;
    });
    if (shouldMergeUnchangedEvents()) eventQueue_.sync([&] { currentEvent_ = loaded.currentEvent; });
    std::weak_ptr<TKMonitor> weak = weak_from_this();
    auto registration = platform::notify::registerHandler(kClockChangedNotification, queue_, [weak] {
        if (auto self = weak.lock()) self->systemClockDidChange();
    });
    if (registration) clockChanges_ = std::move(*registration);
    else kDefaultChannel.error("Cannot observe clock changes: %{public}@", registration.error());
}

TKMonitor::State TKMonitor::loadState() {
    return queue_.syncValue([&] {
        auto data = platform::usagecontext::SharedKeyValueStore::sharedInstance().data(className_);
        if (!data) return State{};
        auto state = unarchive(*data);
        if (!state) {
            kDefaultChannel.error("Error unarchiving state: %{public}@", state.error());
            return State{};
        }
        return *state;
    });
}

void TKMonitor::saveState() {
    platform::ipc::beginTransaction();
    queue_.async([self = shared_from_this()] {
        auto data = common::plist::writeBinary(archive(self->state_));
        if (data) (void)platform::usagecontext::SharedKeyValueStore::sharedInstance().setData(self->className_, *data);
        kInstrumentationChannel.debug("%{public}s did _TJSharedMemoryKeyValueStore for %{public}@.", "saveState", self->className_);
        platform::ipc::endTransaction();
    });
}

bool TKMonitor::instantMonitorNeedsActivation() {
    return queue_.syncValue([&] { return references_++ == 0; });
}

bool TKMonitor::instantMonitorNeedsDeactivation() {
    return queue_.syncValue([&] { return references_-- == 1; });
}

std::optional<KnowledgeEvent> TKMonitor::currentEvent() const {
    return eventQueue_.syncValue([&] { return currentEvent_; });
}

void TKMonitor::setCurrentEvent(std::optional<KnowledgeEvent> event, bool inferHistoricalState) {
    platform::ipc::beginTransaction();
    queue_.async([self = shared_from_this(), event = std::move(event), inferHistoricalState] {
        TKMonitor& monitor = *self;
        monitor.eventQueue_.sync([&] { monitor.currentEvent_ = event; });
        bool notify = true;
        if (!event) {
            monitor.state_.currentEvent.reset();
        } else {
            bool changed = true;
            if (inferHistoricalState) {
                if (std::optional<KnowledgeEvent>& previous = monitor.state_.currentEvent) {
                    changed = monitor.eventComparator_(*previous, *event) != 0;
                    if (changed && !monitor.filter_(*previous)) {
                        previous->endDate = event->startDate;
                        if (monitor.historicalHandler_) monitor.historicalHandler_({*previous});
                    }
                }
                monitor.lastUpdate_ = common::now();
            }
            if (changed || !monitor.shouldMergeUnchangedEvents()) monitor.state_.currentEvent = monitor.currentEvent();
            notify = changed;
        }
        if (notify && monitor.instantHandler_) monitor.instantHandler_(monitor.currentEvent());
        monitor.saveState();
        platform::ipc::endTransaction();
    });
}

std::optional<common::Date> TKMonitor::lastUpdate() const {
    checker_.assertCurrent();
    return lastUpdate_;
}

const TKMonitor::State& TKMonitor::savedState() const {
    checker_.assertCurrent();
    return state_;
}

std::int64_t TKMonitor::references() const {
    checker_.assertCurrent();
    return references_;
}

void TKMonitor::setLastUpdate(std::optional<common::Date> date) {
    checker_.assertCurrent();
    lastUpdate_ = date;
    if (!date) return;
    state_.lastUpdateDate = date;
    saveState();
}

void TKMonitor::systemClockDidChange() {
    auto stream = eventStream();
    if (!stream || (*stream != "Backlight" && *stream != "ScreenLockState" && *stream != "AppUsage")) return;
    invalidateInstantState();
    synchronouslyReflectCurrentValue();
}

}  // namespace tandrel

#include "apps/tiklowelko/screens/InitialSyncProgress.h"

#include <algorithm>

#include "common/value/Value.h"
#include "platform/companionsetup/ProgressView.h"
#include "platform/companionsetup/SetupLog.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Screen.h"

namespace tiklowelko {

namespace cs = platform::companionsetup;

OYInitialSyncProgressController& OYInitialSyncProgressController::sharedController() {
    static OYInitialSyncProgressController* controller = [] {
        // Held by the process for good; the observer calls back through a non-owning handle.
        auto* made = new OYInitialSyncProgressController;
        static std::shared_ptr<OYInitialSyncProgressController> handle(made, [](OYInitialSyncProgressController*) {});
        made->observerAgent_ = std::make_unique<platform::pairedsync::SyncStateObserver>(handle, platform::Queue::main());
        return made;
    }();
    return *controller;
}

void OYInitialSyncProgressController::addObserver(const std::shared_ptr<OYInitialSyncProgressObserver>& observer) {
    cs::kCompanionLog.log("Monitor Added Observer: %p", static_cast<const void*>(observer.get()));
    // A set: an observer added twice is still told each change once.
    const bool present = std::any_of(observers_.begin(), observers_.end(), [&](const auto& weak) { return weak.lock() == observer; });
    if (observer && !present) observers_.push_back(observer);
}

void OYInitialSyncProgressController::removeObserver(const OYInitialSyncProgressObserver* observer) {
    cs::kCompanionLog.log("Monitor Removed Observer: %p", static_cast<const void*>(observer));
    std::erase_if(observers_, [&](const auto& weak) {
        auto held = weak.lock();
        return !held || held.get() == observer;
    });
}

void OYInitialSyncProgressController::removeAllObservers() {
    cs::kCompanionLog.log("Monitor Removed All Observers");
    observers_.clear();
}

std::size_t OYInitialSyncProgressController::observerCount() const {
    return static_cast<std::size_t>(std::count_if(observers_.begin(), observers_.end(), [](const auto& w) { return !w.expired(); }));
}

void OYInitialSyncProgressController::syncStateObserverDidChangeSyncState(platform::pairedsync::SyncStateObserver& observer) {
    const auto state = observer.syncState();
    const common::Value described(common::Dictionary{{"activityLabel", state.activityLabel},
                                                     {"globalProgress", state.globalProgress},
                                                     {"syncProgressState", static_cast<std::int64_t>(state.syncProgressState)},
                                                     {"migrationSync", state.migrationSync}});
    cs::kCompanionLog.log("syncState: (%@) %@ -- %@ -- %@", described.description(), state.activityLabel,
                          common::Value(state.globalProgress).description(),
                          common::Value(static_cast<std::int64_t>(state.syncProgressState)).description());
    progressDidChange(state.globalProgress, state.syncProgressState);
}

void OYInitialSyncProgressController::progressDidChange(std::int64_t percentage, std::uint32_t state) {
    cs::kCompanionLog.log("Monitor DidChangeProgress (%d ---> %d) with State %u", progress_, static_cast<int>(percentage), state);
    cs::kCompanionLog.log("Notify: %lu observers", static_cast<unsigned long>(observerCount()));
    progress_ = static_cast<std::int32_t>(percentage);
    state_ = state;
    // A copy: observers may add or remove observers while told.
    const auto observers = observers_;
    for (const auto& weak : observers) {
        auto observer = weak.lock();
        if (!observer) continue;
        if (state == platform::pairedsync::kSyncProgressStateComplete) observer->syncDidComplete();
        else observer->progressDidChange(static_cast<float>(percentage) / 100.0f);
    }
}

void OYInitialSyncProgressViewController::loadView() {
    auto view = platform::ui::make<cs::OYCalvrenProgressView>(1, platform::ui::Screen::main().bounds());
    view->setCurrentProgress(progress_);
    setView(view);
}

void OYInitialSyncProgressViewController::setProgress(float progress) {
    progress_ = progress;
    if (isViewLoaded())
        if (auto* ring = dynamic_cast<cs::OYCalvrenProgressView*>(&view())) ring->setCurrentProgress(progress);
}

}  // namespace tiklowelko

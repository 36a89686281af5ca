#pragma once
// The last screen of the setup and the sync trap: the app stays in front while the phone sends
// the first full sync, shows its progress, and ends the setup once the sync is complete and the
// exit rules allow (at once, or after the completion sound and haptic, or once the wearer
// presses the crown or looks away). A watchdog reports the link lost after 480 s without
// progress. Main thread.

#include <memory>

#include "apps/tiklowelko/flow/WelkoController.h"
#include "apps/tiklowelko/screens/InitialSyncProgress.h"
#include "platform/dispatch/Timer.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/ViewController.h"

namespace tiklowelko {

class OYWelkoFinishedViewController : public platform::ui::ViewController,
                                      public WelkoController,
                                      public OYInitialSyncProgressObserver {
    WRIST_RUNTIME_CLASS(OYWelkoFinishedViewController, platform::ui::ViewController)
public:
    static constexpr double kWatchdogSeconds = 480;
    static constexpr double kHapticFallbackSeconds = 3.0;
    static constexpr double kAttentionWanderSeconds = 30;
    static constexpr double kAttentionReturnSeconds = 2;
    static constexpr std::uint32_t kCompletionSound = 1488;

    OYWelkoFinishedViewController();
    ~OYWelkoFinishedViewController() override;
    static void registerScreen();
    // Whether the guided tour would fill the wait (every chip but 0x7002).
    static bool showGuidedTour();

    void setWelkoDelegate(const std::shared_ptr<WelkoControllerDelegate>& delegate) override { delegate_ = delegate; }
    bool controllerAllowsNavigatingBack() const override { return false; }
    bool holdBeforeDisplaying() override;
    bool takesIntendedFireTimeOffset() const override { return true; }
    void setHoldUntilIntendedFireTimeOffset(double seconds) override;

    void loadView() override;
    void viewDidAppear(bool animated) override;

    // The launch path when the app starts here with the first sync pending.
    void continuePairedSync();
    static bool isInMigrationSync();
    static bool isAutomationTesting();

    void progressDidChange(float fraction) override;
    void syncDidComplete() override;
    void userTappedCrown();
    void enteredCompatibilityState(std::int64_t state);
    void didEnterBackground();
    void willEnterForeground();

    void evaluateExitCriteria();
    void playHapticAndCompleteSetup();
    void audioAndHapticHasCompletedPlaying();
    void completeAndDismissSetup();
    void beginMonitoringReachability();
    void endMonitoringReachabilityAndNotify();
    void syncTrapBecameUnreachable();

    bool syncProgressComplete() const { return syncProgressComplete_; }
    bool hapticStarted() const { return hapticStarted_; }
    bool crownTapped() const { return crownTapped_; }
    bool userAttentionHasWandered() const { return userAttentionHasWandered_; }
    bool watchdogRunning() const { return static_cast<bool>(transportReachabilityTimer_); }
    const std::shared_ptr<OYInitialSyncProgressViewController>& progressViewController() const { return progressViewController_; }

private:
    std::shared_ptr<OYWelkoFinishedViewController> self();
    void start();
    void cleanupAttentionTimers();
    void stopObservingProgress();
    void observe(const char* name, std::function<void(const platform::Notification&)> handler);
    platform::Timer after(double seconds, std::function<void(OYWelkoFinishedViewController&)> action);

    std::weak_ptr<WelkoControllerDelegate> delegate_;
    bool started_ = false;
    bool syncProgressComplete_ = false;
    bool hapticStarted_ = false;
    bool crownTapped_ = false;
    bool userAttentionHasWandered_ = false;
    bool completed_ = false;
    double intendedFireTimeOffset_ = 0;
    platform::Timer transportReachabilityTimer_;
    platform::Timer hapticFallbackTimer_;
    platform::Timer userAttentionInactivityTimer_;
    platform::Timer userAttentionActivityTimer_;
    std::shared_ptr<OYInitialSyncProgressViewController> progressViewController_;
    std::vector<platform::NotificationCenter::Observation> observations_;
};

}  // namespace tiklowelko

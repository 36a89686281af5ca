#pragma once
// The last screen of the setup and the sync trap: the app stays in front while the phone sends
// the first full sync, shows its progress, and ends the setup once the sync is complete and the
// exit rules allow (at once, or after the completion sound and haptic, or once the wearer
// presses the crown or looks away). The guided tour fills the wait on most chips, a plain
// progress screen otherwise. A watchdog reports the link lost after 480 s without progress.
// Internal builds add the Carry/dev choice and, with the sync trap skipped, a way out. Main
// thread.

#include <memory>

#include "apps/tiklowelko/flow/WelkoController.h"
#include "apps/tiklowelko/screens/InitialSyncProgress.h"
#include "apps/tiklowelko/tour/GuidedTour.h"
#include "platform/dispatch/Timer.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {
class Button;
class Control;
class Label;
}  // namespace platform::ui

namespace tiklowelko {

class OYWelkoFinishedViewController : public platform::ui::ViewController,
                                      public WelkoController,
                                      public OYInitialSyncProgressObserver,
                                      public OYGuidedTourViewControllerDelegate {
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
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillLayoutSubviews() override;

    // The launch path when the app starts here with the first sync pending.
    void continuePairedSync();
    static bool isInMigrationSync();
    static bool isAutomationTesting();

    void progressDidChange(float fraction) override;
    void syncDidComplete() override;
    void userTappedCrown();
    void didCompleteTour() override;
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

    // Internal builds: the Carry/dev choice and the skipped trap's way out.
    void buttonPressed(platform::ui::Control& sender);
    void setTrindleEnabled(bool enabled);
    bool requiresTrindleResponse() const;
    void bounceButtons();
    void hideButtons(bool hide);

    bool syncProgressComplete() const { return syncProgressComplete_; }
    bool hapticStarted() const { return hapticStarted_; }
    bool crownTapped() const { return crownTapped_; }
    bool userAttentionHasWandered() const { return userAttentionHasWandered_; }
    bool watchdogRunning() const { return static_cast<bool>(transportReachabilityTimer_); }
    const std::shared_ptr<OYInitialSyncProgressViewController>& progressViewController() const { return progressViewController_; }
    const std::shared_ptr<OYGuidedTourViewController>& tourViewController() const { return tourViewController_; }
    const std::shared_ptr<platform::ui::Button>& doneButton() const { return doneButton_; }
    const std::shared_ptr<platform::ui::Button>& devButton() const { return devButton_; }
    const std::shared_ptr<platform::ui::Button>& carry() const { return carry_; }
    const std::shared_ptr<platform::ui::Label>& carryExplanation() const { return carryExplanation_; }

private:
    std::shared_ptr<OYWelkoFinishedViewController> self();
    void start();
    void makeInternalControls();
    platform::ui::ViewController& contentController() const;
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
    std::shared_ptr<OYGuidedTourViewController> tourViewController_;
    std::shared_ptr<platform::ui::Button> doneButton_;
    std::shared_ptr<platform::ui::Button> devButton_;
    std::shared_ptr<platform::ui::Button> carry_;
    std::shared_ptr<platform::ui::Label> carryExplanation_;
    platform::Timer carryExplanationTimer_;
    std::vector<platform::NotificationCenter::Observation> observations_;
    platform::NotificationCenter::Observation compatibilityObservation_;
};

}  // namespace tiklowelko

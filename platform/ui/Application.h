#pragma once
// The application: its delegate, its state as the shell sets it (active, inactive, background,
// locked, events only), background tasks, the status bar, and the performance-test entry.
// Every state change tells the delegate and posts the matching notification on the process's
// notification centre, in the platform's order:
//   active -> inactive      willResignActive
//   inactive -> background  didEnterBackground
//   background -> inactive  willEnterForeground
//   inactive -> active      didBecomeActive
// (a jump passes through inactive). Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/value/Value.h"
#include "platform/ui/Responder.h"

namespace platform::ui {

class Application;
class View;
class ViewController;
class Window;

enum class ApplicationState { Active = 0, Inactive = 1, Background = 2 };
// The states the shell puts an app in.
enum class ShellState { Active, Inactive, Background, Locked, EventsOnly };

// Notification names (NotificationCenter::defaultCenter(), no object).
inline constexpr const char* kApplicationWillResignActiveNotification = "com.tamsor.ui.application.will-resign-active";
inline constexpr const char* kApplicationDidEnterBackgroundNotification = "com.tamsor.ui.application.did-enter-background";
inline constexpr const char* kApplicationWillEnterForegroundNotification = "com.tamsor.ui.application.will-enter-foreground";
inline constexpr const char* kApplicationDidBecomeActiveNotification = "com.tamsor.ui.application.did-become-active";
inline constexpr const char* kApplicationWillTerminateNotification = "com.tamsor.ui.application.will-terminate";
inline constexpr const char* kApplicationSignificantTimeChangeNotification = "com.tamsor.ui.application.significant-time-change";

using BackgroundTaskIdentifier = std::uint64_t;
inline constexpr BackgroundTaskIdentifier kInvalidBackgroundTask = 0;

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching(Application&) {}
    virtual void applicationWillResignActive(Application&) {}
    virtual void applicationDidEnterBackground(Application&) {}
    virtual void applicationWillEnterForeground(Application&) {}
    virtual void applicationDidBecomeActive(Application&) {}
    virtual void applicationWillTerminate(Application&) {}
    virtual void applicationDidEndResumeAnimation(Application&) {}
    // 2: portrait.
    virtual unsigned supportedInterfaceOrientationsForWindow(Application&, Window*) { return 2; }
    virtual void applicationDidChangeZoomLevel(Application&, double) {}
    // The performance-test harness: true when the test is known.
    virtual bool runTest(Application&, const std::string& /*name*/, const common::Value& /*options*/) { return false; }
};

// What the app tells the shell that launched it (set by the shell link; none in unit tests).
class ApplicationHost {
public:
    virtual ~ApplicationHost() = default;
    virtual void backgroundTaskBegan(BackgroundTaskIdentifier, const std::string& name) = 0;
    virtual void backgroundTaskEnded(BackgroundTaskIdentifier) = 0;
    virtual void testStarted(const std::string& name) = 0;
    virtual void testFinished(const std::string& name) = 0;
    virtual void terminating() = 0;
};

// The status bar's parts an app uses.
class StatusBar {
public:
    StatusBar();
    View& appContextView() const { return *appContextView_; }
    bool isTimeHidden() const { return timeHidden_; }
    bool areIndicatorsHidden() const { return indicatorsHidden_; }
    ViewController* keyViewController() const { return keyViewController_; }

private:
    friend class Application;
    std::shared_ptr<View> appContextView_;
    bool timeHidden_ = false, indicatorsHidden_ = false;
    ViewController* keyViewController_ = nullptr;
};

class Application : public Responder {
    WRIST_RUNTIME_CLASS(Application, Responder)
public:
    Application();
    ~Application() override;
    // The process's application (the principal class's instance).
    static Application& shared();
    static bool exists();
    // Makes `application` the shared one (applicationMain does this; so do tests).
    static void install(std::shared_ptr<Application> application);

    const std::shared_ptr<ApplicationDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }
    void setHost(std::shared_ptr<ApplicationHost> host) { host_ = std::move(host); }

    ApplicationState applicationState() const { return state_; }
    bool isSuspended() const { return suspended_; }
    bool isSuspendedEventsOnly() const { return suspendedEventsOnly_; }
    bool isSuspendedUnderLock() const { return suspendedUnderLock_; }
    // Moves to the shell's state, telling the delegate and posting each step.
    void setShellState(ShellState state);
    // Launch: the delegate's didFinishLaunching (once).
    void finishLaunching();

    BackgroundTaskIdentifier beginBackgroundTask(const std::string& name, std::function<void()> expiration);
    void endBackgroundTask(BackgroundTaskIdentifier identifier);
    std::vector<std::pair<BackgroundTaskIdentifier, std::string>> backgroundTasks() const;

    // Ends the process (exit status 0) after telling the delegate and the shell.
    void terminateWithSuccess();
    // Tests: what terminateWithSuccess does instead of ending the process.
    void setTerminationHandlerForTesting(std::function<void()> handler) { terminationForTesting_ = std::move(handler); }

    bool isStatusBarHidden() const { return statusBarHidden_; }
    void setStatusBarHidden(bool hidden) { statusBarHidden_ = hidden; }
    void setStatusBarHidden(bool hidden, int /*animation*/) { statusBarHidden_ = hidden; }
    void setStatusBarHidden(bool hidden, double /*duration*/) { statusBarHidden_ = hidden; }
    void setStatusBarTimeHidden(bool hidden, bool animated, std::function<void()> completion);
    void setStatusBarIndicatorsHidden(bool hidden, bool animated, std::function<void()> completion);
    StatusBar& statusBar() { return statusBar_; }
    void setStatusBarKeyViewController(ViewController* controller) { statusBar_.keyViewController_ = controller; }

    Window* keyWindow() const;
    bool isRightToLeft() const;

    // The performance-test harness's start: asks the delegate.
    bool runTest(const std::string& name, const common::Value& options);
    void startedTest(const std::string& name);
    void finishedTest(const std::string& name);

private:
    void step(ApplicationState to);

    std::shared_ptr<ApplicationDelegate> delegate_;
    std::shared_ptr<ApplicationHost> host_;
    ApplicationState state_ = ApplicationState::Inactive;
    bool suspended_ = false, suspendedEventsOnly_ = false, suspendedUnderLock_ = false, launched_ = false;
    std::vector<std::pair<BackgroundTaskIdentifier, std::string>> tasks_;
    BackgroundTaskIdentifier nextTask_ = 1;
    std::function<void()> terminationForTesting_;
    bool statusBarHidden_ = false;
    StatusBar statusBar_;
};

}  // namespace platform::ui

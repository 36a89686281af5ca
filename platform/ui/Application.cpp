/*
 * Holds the process's one Application and carries it from launch through the shell's state changes
 * to termination. The shell's state is mapped to one of three application states and reached
 * through step, which tells the delegate first and then posts the notification. Delegate and host
 * are both optional, so calls to them are guarded. Launching, state changes, background tasks,
 * test runs and termination check that they are on the main thread.
 */
#include "platform/ui/Application.h"

#include <cstdlib>

#include "common/log/Log.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/LayoutDirection.h"
#include "platform/ui/MainThreadChecks.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {
const common::Log kApplicationLog{"com.tamsor.platform.ui", "application"};
// Created on first use by shared() or set by install(). Installing another application drops this
// reference to the old one, so don't keep a reference from shared() across an install.
std::shared_ptr<Application> gShared;
}  // namespace

// The width stays 0 until finishLaunching reads the screen's bounds.
StatusBar::StatusBar() : appContextView_(make<View>(Rect{0, 0, 0, NavigationBar::kHeight})) {}

Application::Application() = default;
Application::~Application() = default;

Application& Application::shared() {
    if (!gShared) gShared = std::make_shared<Application>();
    return *gShared;
}

bool Application::exists() { return gShared != nullptr; }

void Application::install(std::shared_ptr<Application> application) { gShared = std::move(application); }

void Application::finishLaunching() {
    checkMainThread("launch");
    if (launched_) return;
    // Set before the delegate is called, so a nested call during launch returns at once.
    launched_ = true;
    statusBar_.appContextView_->setFrame({0, 0, Screen::main().bounds().width(), NavigationBar::kHeight});
    if (delegate_) delegate_->applicationDidFinishLaunching(*this);
}

void Application::step(ApplicationState to) {
    // Asking for the current state does nothing, so no callback or notification is repeated.
    const ApplicationState from = state_;
    if (from == to) return;
    auto& center = NotificationCenter::defaultCenter();
    // The local copy keeps the delegate alive through its own callback, even if that callback
    // installs another delegate.
    auto delegate = delegate_;
    // The state changes before anyone is told, so applicationWillResignActive already sees
    // Inactive.
    state_ = to;
    if (from == ApplicationState::Active && to == ApplicationState::Inactive) {
        if (delegate) delegate->applicationWillResignActive(*this);
        center.post(kApplicationWillResignActiveNotification);
    } else if (from == ApplicationState::Inactive && to == ApplicationState::Background) {
        if (delegate) delegate->applicationDidEnterBackground(*this);
        center.post(kApplicationDidEnterBackgroundNotification);
    } else if (from == ApplicationState::Background && to == ApplicationState::Inactive) {
        if (delegate) delegate->applicationWillEnterForeground(*this);
        center.post(kApplicationWillEnterForegroundNotification);
    } else if (from == ApplicationState::Inactive && to == ApplicationState::Active) {
        if (delegate) delegate->applicationDidBecomeActive(*this);
        center.post(kApplicationDidBecomeActiveNotification);
    }
}

void Application::setShellState(ShellState shell) {
    checkMainThread("application state");
    ApplicationState target = ApplicationState::Active;
    switch (shell) {
        case ShellState::Active: target = ApplicationState::Active; break;
        case ShellState::Inactive: target = ApplicationState::Inactive; break;
        case ShellState::Locked: target = ApplicationState::Inactive; break;
        case ShellState::Background: target = ApplicationState::Background; break;
        case ShellState::EventsOnly: target = ApplicationState::Background; break;
    }
    // The flags are set before any step, so callbacks can already read them. They also change when
    // the application state doesn't: going from Inactive to Locked sets suspendedUnderLock_
    // without a callback. Locked doesn't set suspended_; only EventsOnly does.
    suspendedUnderLock_ = shell == ShellState::Locked;
    suspendedEventsOnly_ = shell == ShellState::EventsOnly;
    suspended_ = shell == ShellState::EventsOnly;
    // Active and background are two steps apart: through inactive.
    if (state_ != target && state_ != ApplicationState::Inactive && target != ApplicationState::Inactive)
        step(ApplicationState::Inactive);
    // From Active to Background, the step above has reached Inactive, so the delegate gets
    // willResignActive and then didEnterBackground. When the target is Inactive itself, this is
    // the only step.
    step(target);
}

BackgroundTaskIdentifier Application::beginBackgroundTask(const std::string& name, std::function<void()>) {
    checkMainThread("background task");
    // Numbering starts at 1, which keeps 0 free for kInvalidBackgroundTask.
    const BackgroundTaskIdentifier id = nextTask_++;
    tasks_.emplace_back(id, name);
    if (host_) host_->backgroundTaskBegan(id, name);
    return id;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier identifier) {
    checkMainThread("background task");
    // An unchanged count after the erase means the identifier was unknown or had already ended.
    // That is logged and the host isn't told, so it hears of an end only for a task that was
    // running.
    const auto before = tasks_.size();
    std::erase_if(tasks_, [&](const auto& task) { return task.first == identifier; });
    if (tasks_.size() == before) {
        kApplicationLog.error("ending background task %llu, which is not running", static_cast<unsigned long long>(identifier));
        return;
    }
    if (host_) host_->backgroundTaskEnded(identifier);
}

std::vector<std::pair<BackgroundTaskIdentifier, std::string>> Application::backgroundTasks() const { return tasks_; }

void Application::terminateWithSuccess() {
    checkMainThread("termination");
    // The delegate, the observers and the host are told in this order while the process is still
    // whole. The test handler replaces only the exit, so tests see the same calls.
    if (delegate_) delegate_->applicationWillTerminate(*this);
    NotificationCenter::defaultCenter().post(kApplicationWillTerminateNotification);
    if (host_) host_->terminating();
    if (terminationForTesting_) {
        terminationForTesting_();
        return;
    }
    kApplicationLog.log("terminating with success");
    std::exit(0);
}

void Application::setStatusBarTimeHidden(bool hidden, bool, std::function<void()> completion) {
    statusBar_.timeHidden_ = hidden;
    // Runs before this method returns, so callers must not count on a delay.
    if (completion) completion();
}

void Application::setStatusBarIndicatorsHidden(bool hidden, bool, std::function<void()> completion) {
    statusBar_.indicatorsHidden_ = hidden;
    if (completion) completion();
}

Window* Application::keyWindow() const { return Window::keyWindow(); }
bool Application::isRightToLeft() const { return isRightToLeftLayout(); }

bool Application::runTest(const std::string& name, const common::Value& options) {
    checkMainThread("performance test");
    // False when there is no delegate or when the delegate doesn't know the test.
    return delegate_ && delegate_->runTest(*this, name, options);
}

void Application::startedTest(const std::string& name) {
    kApplicationLog.log("started test %{public}s", name);
    if (host_) host_->testStarted(name);
}

void Application::finishedTest(const std::string& name) {
    kApplicationLog.log("finished test %{public}s", name);
    if (host_) host_->testFinished(name);
}

}  // namespace platform::ui

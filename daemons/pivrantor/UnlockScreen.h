#pragma once
// The pre-boot unlock screen the runner brings up while the key bag cannot be used: started as
// an alternate system app and brought up again after every exit that did not leave the device
// unlocked and after every crash. An unlock screen that cannot be started at all is tried again
// with growing pauses and then given up, so a run never waits for ever on a missing app.
// Delegate calls run on the main queue; the caller waits on its own thread.

#include <chrono>
#include <memory>

#include "platform/dispatch/Semaphore.h"
#include "platform/systemapps/AlternateSystemApp.h"

namespace pivrantor {

inline constexpr std::string_view kUnlockScreenBundleIdentifier = "com.tamsor.Foreshell";

class UnlockScreen final : public platform::systemapps::AlternateSystemAppDelegate,
                           public std::enable_shared_from_this<UnlockScreen> {
public:
    // Blocks until the wearer has unlocked (true) or the unlock screen could not be started
    // (false). Never call it on the main queue.
    static bool bringUpAndWaitUntilUnlocked();

    static constexpr int kMaximumLaunchAttempts = 5;
    static constexpr std::chrono::milliseconds kFirstRelaunchDelay{250};

    void alternateSystemAppDidLaunch(platform::systemapps::AlternateSystemApp& app) override;
    void alternateSystemAppDidExitWithStatus(platform::systemapps::AlternateSystemApp& app, int status) override;
    void alternateSystemAppDidTerminateWithSignal(platform::systemapps::AlternateSystemApp& app, int signal) override;
    void alternateSystemAppDidFailToLaunch(platform::systemapps::AlternateSystemApp& app, const common::Error& error) override;

private:
    void finish(bool unlocked);

    platform::Semaphore sema_;
    bool unlocked_ = false;      // on the main queue until sema_ is signalled
    int failedLaunches_ = 0;
};

}  // namespace pivrantor

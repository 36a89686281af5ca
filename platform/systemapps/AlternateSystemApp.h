#pragma once
// Apps the home-screen shell starts in place of the home screen (an unlock screen, a monitor of
// a long task). An app is a folder "/Applications/<Name>.app" whose Info.plist gives its
// identifier and executable; activating starts it, and the delegate hears, on the app's queue,
// that it launched, exited with a status, was ended by a signal, or could not be started.
//
// Confined to its queue: call activate() and terminate() there. The delegate is held weakly.

#include <sys/types.h>

#include <memory>
#include <string>

#include "common/core/Error.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"

namespace platform::systemapps {

inline constexpr std::string_view kApplicationsDirectory = "/Applications";

class AlternateSystemApp;

class AlternateSystemAppDelegate {
public:
    virtual ~AlternateSystemAppDelegate() = default;
    virtual void alternateSystemAppDidLaunch(AlternateSystemApp& app) = 0;
    virtual void alternateSystemAppDidExitWithStatus(AlternateSystemApp& app, int status) = 0;
    virtual void alternateSystemAppDidTerminateWithSignal(AlternateSystemApp& app, int signal) = 0;
    virtual void alternateSystemAppDidFailToLaunch(AlternateSystemApp& app, const common::Error& error) = 0;
};

class AlternateSystemApp : public std::enable_shared_from_this<AlternateSystemApp> {
public:
    static std::shared_ptr<AlternateSystemApp> create(std::string bundleIdentifier,
                                                      std::weak_ptr<AlternateSystemAppDelegate> delegate, Queue queue);
    ~AlternateSystemApp();

    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    // Starts the app unless it runs already.
    void activate();
    // Asks the running app to end (SIGTERM); the delegate hears how it ended.
    void terminate();
    void setDelegate(std::weak_ptr<AlternateSystemAppDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    AlternateSystemApp(std::string bundleIdentifier, std::weak_ptr<AlternateSystemAppDelegate> delegate, Queue queue)
        : bundleIdentifier_(std::move(bundleIdentifier)), delegate_(std::move(delegate)), queue_(std::move(queue)) {}
    void processExited();

    std::string bundleIdentifier_;
    std::weak_ptr<AlternateSystemAppDelegate> delegate_;
    Queue queue_;
    pid_t pid_ = 0;
    Source exitSource_;
};

}  // namespace platform::systemapps

#pragma once
// Keeps the deferred system activity "com.tamsor.tiklotimekit.daemon-activity" registered while
// any named daemon activity is in progress: registered five minutes ahead and moved again
// every minute, so it never comes due while the daemon runs, but launches the daemon about five
// minutes after it was ended in the middle of one. Check-in at start holds "guard-early-jetsam"
// for the first 15 seconds of every launch.
//
// Lives on its own queue; beginActivity/endActivity only queue work, so any queue may call them.

#include <set>
#include <string>

#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/Timer.h"

namespace tiklotimekitd {

inline constexpr std::string_view kDaemonActivityIdentifier = "com.tamsor.tiklotimekit.daemon-activity";
inline constexpr std::string_view kGuardEarlyJetsamActivity = "guard-early-jetsam";

class YTKDActivityTracker {
public:
    static YTKDActivityTracker& sharedInstance();

    void checkin();
    void beginActivity(std::string identifier);
    void endActivity(std::string identifier);

    const platform::Queue& queue() const { return queue_; }

private:
    YTKDActivityTracker();
    void queueBeginActivity(const std::string& identifier);
    void queueEndActivity(const std::string& identifier);
    void queueSetOrUpdateActivityAndTimer();

    platform::Queue queue_;
    platform::QueueChecker checker_;
    std::set<std::string> activityIdentifiers_;
    bool xpcActivityRegistered_ = false;
    platform::Timer adjustCriteriaTimer_;
    platform::Timer removePostWakeActivityTimer_;
};

}  // namespace tiklotimekitd

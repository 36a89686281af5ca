/*
 * Keeps the video call count as the newest record of a feed: setVideoCallCount appends one and
 * currentVideoCallCount reads the last, with nothing cached in the object. The watcher started by
 * the constructor turns each feed callback into both notifications, so a process that has not
 * called shared() posts none from here.
 */
#include "platform/telephony/CallCenter.h"

#include "common/log/Log.h"
#include "platform/notify/NotificationCenter.h"

namespace platform::telephony {

namespace {

constexpr std::string_view kCallStatusFeed = "telephony-call-status";
constexpr const char* kVideoCallCountKey = "VideoCallCount";
constexpr common::Log kCallCenterLog{"com.tamsor.platform.telephony", "CallCenter"};

}  // namespace

CallCenter& CallCenter::shared() {
    static CallCenter* center = new CallCenter;  // lives for the process
    return *center;
}

CallCenter::CallCenter() {
    auto watched = simfeed::FeedWatcher::watch(kCallStatusFeed, Queue::serial("com.tamsor.platform.telephony.call-center"),
                                               [this](const common::Value&) {
                                                   NotificationCenter::defaultCenter().post(kCallCenterCallStatusChangedNotification, this);
                                                   NotificationCenter::defaultCenter().post(kCallCenterVideoCallStatusChangedNotification, this);
                                               });
    // Without a watcher the center still answers counts, since those read the feed directly; what
    // is missing is the notifications.
    if (watched)
        changes_ = std::move(*watched);
    else
        kCallCenterLog.error("Cannot watch the call status: %@", watched.error());
}

std::int64_t CallCenter::currentVideoCallCount() const {
    auto records = simfeed::records(kCallStatusFeed);
    // A feed that cannot be read gives 0, the same as one without records.
    if (!records || records->empty()) return 0;
    return records->back().int64At(kVideoCallCountKey).value_or(0);
}

common::Result<void> setVideoCallCount(std::int64_t count) {
    return simfeed::append(kCallStatusFeed, common::Value(common::Dictionary{{kVideoCallCountKey, common::Value::int64(count)}}));
}

}  // namespace platform::telephony

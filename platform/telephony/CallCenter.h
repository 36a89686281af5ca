#pragma once
// The call-management framework's shared call center, as far as video calls go: the current
// video call count and the two call-status notifications. Simulated: the count is scripted from
// any process of the device root (setVideoCallCount); each scripted change is posted, as both
// notifications with the center as object, on the default notification centre of every process
// that has fetched the shared center (from then on). Thread-safe.

#include <cstdint>

#include "common/core/Result.h"
#include "platform/simfeed/Feed.h"

namespace platform::telephony {

inline constexpr const char* kCallCenterCallStatusChangedNotification = "TUCallCenterCallStatusChangedNotification";
inline constexpr const char* kCallCenterVideoCallStatusChangedNotification = "TUCallCenterVideoCallStatusChangedNotification";

class CallCenter {
public:
    static CallCenter& shared();

    // Video calls in progress now; 0 until scripted.
    std::int64_t currentVideoCallCount() const;

private:
    CallCenter();

    simfeed::FeedWatcher changes_;
};

// The scripting side: the number of video calls in progress from now on.
common::Result<void> setVideoCallCount(std::int64_t count);

}  // namespace platform::telephony

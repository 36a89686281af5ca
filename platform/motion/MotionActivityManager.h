#pragma once
// The motion framework's activity updates: stationary, walking, running, automotive or unknown,
// with a start date and a confidence. Simulated: a test (in this process or another one of the
// same device root) says whether activity is available and posts updates with
// MotionSimulator; a manager that is updating hears each one once, in order.
//
// Updates travel on a scripted record feed (platform/simfeed), so a post made while a
// manager's handler is busy is not lost.

#include <cstdint>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/simfeed/Feed.h"

namespace platform::motion {

struct MotionActivity {
    bool stationary = false;
    bool walking = false;
    bool running = false;
    bool automotive = false;
    bool unknown = false;
    common::Date startDate;
    // 0 low, 1 medium, 2 high; a simulated update may carry any value.
    std::int64_t confidence = 0;

    common::Value toValue() const;
    static MotionActivity fromValue(const common::Value& value);
};

class MotionActivityManager {
public:
    using Handler = common::RepeatingCallback<void(const MotionActivity&)>;

    MotionActivityManager() = default;
    ~MotionActivityManager();
    MotionActivityManager(const MotionActivityManager&) = delete;
    MotionActivityManager& operator=(const MotionActivityManager&) = delete;

    static bool isActivityAvailable();
    // Updates posted from now on run `handler` on `queue`, one after another.
    common::Result<void> startActivityUpdates(Queue queue, Handler handler);
    // Once this returns the handler does not start again.
    void stopActivityUpdates();

private:
    simfeed::FeedWatcher updates_;
};

// The test's side.
class MotionSimulator {
public:
    static common::Result<void> setActivityAvailable(bool available);
    // Heard by the updating managers of every process of this device root.
    static common::Result<void> postActivity(const MotionActivity& activity);
};

}  // namespace platform::motion

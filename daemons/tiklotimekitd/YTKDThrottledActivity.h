#pragma once
// Interval-gated activities: work that runs at most once per minimum interval, the date of its
// last run kept under "DateOfLastActivity_<identifier>" in the daemon's preference domain. The
// work runs on the caller's thread.

#include <string_view>

#include "common/core/Callback.h"

namespace tiklotimekitd {

// Runs `work` when no run is recorded (or the record is no date) or more than `minimumInterval`
// seconds have passed since it, then records this run. (YTKDPerformThrottledActivity.)
void YTKDPerformActivityIfIntervalElapsed(std::string_view identifier, common::OnceCallback<void()> work,
                                          double minimumInterval);
inline void YTKDPerformThrottledActivity(std::string_view identifier, common::OnceCallback<void()> work,
                                         double minimumInterval) {
    YTKDPerformActivityIfIntervalElapsed(identifier, std::move(work), minimumInterval);
}
void YTKDRecordActivityPerformed(std::string_view identifier);

}  // namespace tiklotimekitd

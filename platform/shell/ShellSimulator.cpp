/*
 * Turns scripted shell events into records on simfeed feeds, with separate feeds for state
 * changes, process names and layouts. The typed state report only builds a dictionary and passes
 * it to the raw one, so both end up on the same feed. Each call returns the result of its append.
 */
#include "platform/shell/ShellSimulator.h"

#include "platform/dispatch/DispatchTime.h"
#include "platform/shell/ShellFeeds.h"
#include "platform/simfeed/Feed.h"

namespace platform::shell {

// A change without `uptimeNanos` is stamped with the uptime clock during this call; a given value
// is kept, even 0.
common::Result<void> ShellSimulator::reportApplicationState(const ApplicationStateChange& change) {
    return reportRawApplicationState(common::Value(common::Dictionary{
        {kProcessIdKey, common::Value::int64(change.pid)},
        {kDisplayIdKey, change.displayId},
        {kStateKey, common::Value::int64(change.state)},
        {kExtensionKey, change.isExtension},
        {kUptimeKey, common::Value::int64(change.uptimeNanos.value_or(clockNow(Clock::Uptime)))}}));
}

common::Result<void> ShellSimulator::reportRawApplicationState(const common::Value& change) {
    return simfeed::append(detail::kApplicationStateFeed, change);
}

common::Result<void> ShellSimulator::setApplicationInfo(pid_t pid, const std::string& displayId) {
    return simfeed::append(detail::kApplicationInfoFeed,
                           common::Value(common::Dictionary{{kProcessIdKey, common::Value::int64(pid)}, {kDisplayIdKey, displayId}}));
}

common::Result<void> ShellSimulator::showLayout(const DisplayLayout& layout) {
    return simfeed::append(detail::kDisplayLayoutFeed, layout.toValue());
}

}  // namespace platform::shell

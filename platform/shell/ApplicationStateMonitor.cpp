#include "platform/shell/ApplicationStateMonitor.h"

#include "platform/shell/ShellFeeds.h"

namespace platform::shell {

ApplicationStateMonitor::ApplicationStateMonitor() = default;

ApplicationStateMonitor::~ApplicationStateMonitor() { watcher_.cancel(); }

common::Result<void> ApplicationStateMonitor::setHandler(Handler handler) {
    watcher_.cancel();
    watcher_ = {};
    if (!handler) return {};
    TRY_ASSIGN(watcher_, simfeed::FeedWatcher::watch(detail::kApplicationStateFeed, queue_, std::move(handler)));
    return {};
}

common::Value ApplicationStateMonitor::applicationInfoForPid(pid_t pid) const {
    auto infos = simfeed::records(detail::kApplicationInfoFeed);
    if (!infos) return {};
    // The latest word on a pid wins: pids are reused.
    for (auto it = infos->rbegin(); it != infos->rend(); ++it)
        if (it->int64At(kProcessIdKey) == pid) return *it;
    return {};
}

}  // namespace platform::shell

#include "platform/shell/ApplicationStateMonitor.h"

#include "common/fs/DeviceRoot.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/procinfo/ProcessPath.h"
#include "platform/procinfo/ProcessTable.h"
#include "platform/shell/ConnectionBundle.h"
#include "platform/shell/ShellFeeds.h"

namespace platform::shell {

ApplicationStateMonitor::ApplicationStateMonitor() = default;

ApplicationStateMonitor::ApplicationStateMonitor(std::set<std::string> bundleIdentifiers, std::int64_t states)
    : bundleIdentifiers_(std::move(bundleIdentifiers)), states_(states) {}

ApplicationStateMonitor::~ApplicationStateMonitor() {
    watcher_.cancel();
    stopFollowing();
}

common::Result<void> ApplicationStateMonitor::setHandler(Handler handler) {
    watcher_.cancel();
    watcher_ = {};
    stopFollowing();
    if (!handler) return {};
    Handler filtered = [handler, bundles = bundleIdentifiers_, states = states_](const common::Value& change) {
        const std::string* bundle = change.stringAt(kDisplayIdKey);
        if (!bundles.empty() && (!bundle || !bundles.contains(*bundle))) return;
        if (states != 0 && (change.int64At(kStateKey).value_or(0) & states) == 0) return;
        handler(change);
    };
    TRY_ASSIGN(watcher_, simfeed::FeedWatcher::watch(detail::kApplicationStateFeed, queue_, filtered));
    if (!bundleIdentifiers_.empty()) followRunningProcesses(filtered);
    return {};
}

void ApplicationStateMonitor::followRunningProcesses(const Handler& handler) {
    auto table = procinfo::processTable();
    if (!table) return;
    for (const auto& process : *table) {
        if (!process.inDeviceRoot) continue;
        auto host = procinfo::processPath(process.pid);
        auto executable = host ? common::fs::devicePathOf(std::filesystem::path(*host)) : std::nullopt;
        auto bundle = executable ? bundleIdentifierOfExecutable(*executable) : std::nullopt;
        if (!bundle || !bundleIdentifiers_.contains(bundle->identifier)) continue;
        Source exit = Source::processExit(process.pid, queue_);
        exit.setEventHandler([handler, pid = process.pid, bundle = *bundle] {
            handler(common::Value(common::Dictionary{{kProcessIdKey, common::Value::int64(pid)},
                                                     {kDisplayIdKey, bundle.identifier},
                                                     {kStateKey, common::Value::int64(kStateTerminated)},
                                                     {kExtensionKey, bundle.isPlugIn},
                                                     {kUptimeKey, common::Value::int64(clockNow(Clock::Uptime))}}));
        });
        exit.activate();
        exits_.push_back(std::move(exit));
    }
}

void ApplicationStateMonitor::stopFollowing() {
    for (const auto& exit : exits_) exit.cancel();
    exits_.clear();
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

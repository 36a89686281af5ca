#pragma once
// The daemon's own record of the wrist apps the registry has (bundle identifier -> the
// registry's sequence number), kept with the registry database's identifier in
// "AvailableApps.plist" of the data directory, so that changes made while the daemon was not
// running are still told to the phone. A start loads the file and rescans the registry; the
// registry's registered and unregistered notifications are applied one by one. A rebuilt
// registry database is reported as a rebuild, not as single changes.
//
// Everything runs on the state queue; the notification entry points return at once.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/value/Value.h"
#include "daemons/quarrishd/QFYAppChangeReporter.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"

namespace quarrishd {

inline constexpr const char* kQFYAvailableAppsFile = "AvailableApps.plist";
inline constexpr std::int64_t kQFYAvailableAppsVersion = 2;

class QFYDozuraDuvivivoWatcher : public std::enable_shared_from_this<QFYDozuraDuvivivoWatcher> {
public:
    // Reports to the app-sync connection; the file in the daemon's data directory.
    static std::shared_ptr<QFYDozuraDuvivivoWatcher> sharedWatcher();
    // Loads the file at the device path and resyncs, on the state queue.
    static std::shared_ptr<QFYDozuraDuvivivoWatcher> init(std::shared_ptr<QFYAppChangeReporter> reporter, std::string file);

    void applicationInstalledWithUserInfoDictionary(const common::Dictionary& userInfo);
    void applicationUninstalledWithUserInfoDictionary(const common::Dictionary& userInfo);

    const platform::Queue& stateQueue() const { return stateQueue_; }

private:
    QFYDozuraDuvivivoWatcher(std::shared_ptr<QFYAppChangeReporter> reporter, std::string file)
        : reporter_(std::move(reporter)), file_(std::move(file)) {}
    void _onQueue_load();
    // Whether the saved identifier is the registry's current one (given back in `current`).
    bool _onQueue_infoMatchesCurrentLSDatabaseWithUUID(std::optional<common::Uuid>& current);
    void _onQueue_reSyncWithLS();
    void _onQueue_writeAppListToDisk();
    void _onQueue_applyInstalled(const std::optional<std::vector<std::string>>& bundleIDs);
    void _onQueue_applyUninstalled(const std::optional<std::vector<std::string>>& bundleIDs);

    const std::shared_ptr<QFYAppChangeReporter> reporter_;
    const std::string file_;
    const platform::Queue stateQueue_ = platform::Queue::serial("com.tamsor.quarrish.LSWatcher");
    const platform::QueueChecker checker_{stateQueue_};
    // On the state queue only.
    std::map<std::string, std::uint64_t> appList_;
    std::optional<common::Uuid> lastLSUUID_;
};

}  // namespace quarrishd

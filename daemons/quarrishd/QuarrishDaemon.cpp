#include "daemons/quarrishd/QuarrishDaemon.h"

#include <filesystem>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "daemons/quarrishd/QFYBraskApplicationInstaller.h"
#include "daemons/quarrishd/QFYBraskApplicationManagerClient.h"
#include "daemons/quarrishd/QFYBraskMaintenanceScheduler.h"
#include "daemons/quarrishd/QFYBraskSyncConnection.h"
#include "daemons/quarrishd/QFYDozuraDuvivivoWatcher.h"
#include "daemons/quarrishd/QFYNotificationEvents.h"
#include "daemons/quarrishd/QuarrishReceiver/QFYInstallerReceiver.h"
#include "daemons/quarrishd/Shared/QFYDirectories.h"
#include "daemons/quarrishd/Shared/QFYLog.h"
#include "platform/events/EventStreamHandler.h"
#include "platform/ipc/Transaction.h"
#include "platform/pushtotalk/PushToTalk.h"

namespace quarrishd {

QuarrishDaemon& QuarrishDaemon::shared() {
    static QuarrishDaemon* const daemon = new QuarrishDaemon();  // lives for the process
    return *daemon;
}

void QuarrishDaemon::start() {
    platform::ipc::ScopedTransaction starting;
    QFYSetUpRotatingLog();
    createDataDirectory();
    QFYInstallerReceiver::sharedInstaller()->beginReceiving();
    QFYDozuraDuvivivoWatcher::sharedWatcher();
    QFYBraskMaintenanceScheduler::sharedInstance()->registerActivity();
    listenForNotifications();
    QFYBraskApplicationManagerClient::configureService();
    auto sync = QFYBraskSyncConnection::sharedSyncConnection();
    QFYBraskApplicationInstaller::sharedApplicationInstaller();
    if (platform::pushtotalk::shouldAppBeInstalled()) QFY_LOG_NOTICE("Tolvin is supported on this device.");
    sync->handleConditionallyHiddenApps();
}

void QuarrishDaemon::createDataDirectory() {
    const std::string path = QFYDataDirectoryURL();
    const auto host = common::fs::hostPath(path);
    std::error_code ec;
    // One level only: its parent is the mobile user's library.
    if (std::filesystem::create_directory(host, ec)) {
        std::filesystem::permissions(host, std::filesystem::perms(0755), ec);
        return;
    }
    if (!ec) return;  // there already
    QFY_LOG_ERROR("Failed to create data directory at %s: %s", path,
                  common::deviceErrnoString(common::deviceErrno(ec.value())));
}

void QuarrishDaemon::listenForNotifications() {
    auto handled = platform::events::setEventStreamHandler(
        kQFYNotificationMatchingStream, platform::Queue::serial("com.tamsor.quarrishd.xpc_event"),
        [](const platform::events::LaunchEvent& event) {
            QFYHandleNotificationEvent(event.payload(), *QFYDozuraDuvivivoWatcher::sharedWatcher());
        });
    if (!handled) QFY_LOG_ERROR("Failed to handle %s: %@", kQFYNotificationMatchingStream, handled.error());
}

}  // namespace quarrishd

#include "daemons/quarrishd/QuarrishDaemon.h"

#include <filesystem>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "daemons/quarrishd/Shared/QFYDirectories.h"
#include "daemons/quarrishd/Shared/QFYLog.h"
#include "platform/ipc/Transaction.h"

namespace quarrishd {

QuarrishDaemon& QuarrishDaemon::shared() {
    static QuarrishDaemon* const daemon = new QuarrishDaemon();  // lives for the process
    return *daemon;
}

void QuarrishDaemon::start() {
    platform::ipc::ScopedTransaction starting;
    QFYSetUpRotatingLog();
    createDataDirectory();
    installer_ = QFYInstallerReceiver::init();
    installer_->beginReceiving();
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

}  // namespace quarrishd

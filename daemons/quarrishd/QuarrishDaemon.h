#pragma once
// quarrishd: receives the apps the phone streams over the install link and installs them.
// The principal object owns the daemon's components; its start brings them up in order.

#include <memory>

#include "daemons/quarrishd/QuarrishReceiver/QFYInstallerReceiver.h"

namespace quarrishd {

class QuarrishDaemon {
public:
    static QuarrishDaemon& shared();

    // Within one transaction: the log, the data directory, then the installer receiver begins
    // receiving (from here on the phone can open record sockets). On the main thread, before
    // the run loop.
    void start();

    QFYInstallerReceiver& installer() { return *installer_; }

private:
    QuarrishDaemon() = default;
    void createDataDirectory();

    std::shared_ptr<QFYInstallerReceiver> installer_;
};

}  // namespace quarrishd

#pragma once
// kestord's principal: start-up (its folders and log, the once-per-boot and once-per-upgrade
// work, the helper's clean-ups), then the installer's Mach service with one KXClientConnection
// per connection, and the launch-event stream of mounted disk images.
//
// Once per boot: the first start after a boot (no named semaphore "kestord.firstboot_check")
// does the boot work and creates the semaphore only at its end, so a daemon ended during that
// work does it again. Once per upgrade: when "LastBuildInfo.plist" does not record the running
// build, the upgrade work runs and rewrites that file last.

#include <cstdint>
#include <map>
#include <memory>

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/events/LaunchEvent.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/ProxyConnection.h"

namespace kestor {

// Ticks of the device's machine time to nanoseconds: ticks * numer / denom.
struct KXTimebase {
    std::uint32_t numer = 0;
    std::uint32_t denom = 1;
};
const KXTimebase& KXMachineTimebase();

class KestordDaemon {
public:
    static KestordDaemon& shared();
    // Start-up; false when the daemon cannot serve (its event queue or listener is missing).
    bool start();

    // The upgrade decision against "LastBuildInfo.plist" (logged with its reason).
    static bool is_build_upgrade();
    // The disk-image event stream's handler; on the event queue.
    static void handleEvent(const common::Value& event);

private:
    KestordDaemon() = default;
    void prepareDirectories();
    bool firstLaunchSinceBoot();
    void openLog();
    void wipeStaging();
    void bootWork();
    void upgradeWork();
    void accept(platform::ipc::Connection connection);

    platform::Queue eventQueue_;
    platform::Queue listenerQueue_;
    platform::ipc::Listener listener_;
    // The proxies of open connections, each dropped at its invalidation; on listenerQueue_.
    std::map<std::uint64_t, platform::ipc::ProxyConnection> connections_;
    std::uint64_t nextConnection_ = 0;
};

}  // namespace kestor

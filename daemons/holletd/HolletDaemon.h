#pragma once
// holletd's principal: it owns the daemon's queues and managers, brings the daemon up in its
// fixed order (log, queues, the first-boot and every-start work, the kernel upcall, the lock
// state, the XPC listener) and follows the device's lock state. Made once; lives for the
// process. Managers reach each other through it (their sharedInstance()).

#include <memory>
#include <optional>

#include "platform/device/Device.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/MachPort.h"
#include "platform/notify/Notify.h"

namespace hollet {

class HLTCodeSigningMapping;
class HLTContainerCache;
class HLTDataProtectionManager;
class HLTTestLocks;
class HLTWhitelist;

inline constexpr const char* kFirstBootSemaphore = "holletd.fb_check";

class HolletDaemon {
public:
    static HolletDaemon& shared();

    // The start-up of main; -1 when it cannot serve. Runs on the main thread.
    int start();

    const platform::Queue& deathRowQueue() const { return deathRowQueue_; }
    const platform::Queue& lockStateQueue() const { return lockStateQueue_; }

    // Suspends the lock-state queue when the device locks, resumes it when it unlocks.
    void lockStateChanged();

    HLTCodeSigningMapping* codeSigningMapping();

private:
    HolletDaemon();
    void openLog();
    void startListener();
    bool startUpcallServer();

    platform::Queue deathRowQueue_;
    platform::Queue lockStateQueue_;
    int rememberedLockState_ = 3;
    platform::Queue listenerQueue_;
    platform::ipc::Listener listener_;
    platform::ipc::ReceivePort upcallPort_;
    std::optional<platform::notify::Registration> lockStatus_;
    std::unique_ptr<HLTCodeSigningMapping> mapping_;
    bool mappingMade_ = false;
};

}  // namespace hollet

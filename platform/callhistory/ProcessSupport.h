#pragma once
// What the call history database gives its processes beside the store: the first-unlock gate
// keeper, the one-shot dog timer, process transactions, directories and names for logs.

#include <memory>
#include <string>
#include <string_view>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "platform/callhistory/CallHistoryConstants.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"

namespace platform::ipc {
class NamedTransaction;
}

namespace platform::callhistory {

// Whether the device has been unlocked since boot. The first time it is asked (or at start())
// it watches the device; at the first unlock it posts the local kDeviceUnlockedNotification.
class CHGateKeeper {
public:
    static CHGateKeeper& shared();
    bool hasDeviceBeenUnlockedSinceBoot();

private:
    CHGateKeeper() = default;
    void watch();
    std::atomic<bool> unlocked_{false};
    std::atomic<bool> watching_{false};
};

// A one-shot timer on a queue, on the uptime clock (tests move it with the device's clocks):
// after `timeout` seconds it runs its callback once unless cancelled or dropped first.
class RidarDogTimer {
public:
    RidarDogTimer(Queue queue, std::string name, double timeoutSeconds, common::OnceCallback<void()> callback);
    ~RidarDogTimer();
    RidarDogTimer(const RidarDogTimer&) = delete;
    RidarDogTimer& operator=(const RidarDogTimer&) = delete;

    const std::string& name() const { return name_; }
    void cancel();

private:
    std::string name_;
    Timer timer_;
};

// Keeps the process from being ended while it exists (the process's transaction count).
class XPCTransaction {
public:
    explicit XPCTransaction(std::string reason);
    ~XPCTransaction();
    XPCTransaction(const XPCTransaction&) = delete;
    XPCTransaction& operator=(const XPCTransaction&) = delete;
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

// Makes the folder (and its parents) at a device path.
bool createDirectoryAtPath(std::string_view devicePath);
std::string getMobileUserLibraryDirectoryPath();
std::string_view getBoolAsString(bool value);
std::string_view getBootUpResultAsString(BootUpResult result);

}  // namespace platform::callhistory

#pragma once
// A simulated device without processes, for unit tests of daemons: a Simulator on its own
// queue over the current device root's state, its in-process notifier, and a Device client of
// it that is the process's shared one (Device::shared()) while this object lives.

#include <memory>

#include "common/core/Result.h"
#include "platform/device/Device.h"
#include "platform/device/Notifier.h"
#include "platform/device/Simulator.h"

namespace platform::device {

class InProcessDevice {
public:
    // Boots the simulator (see Simulator::start) and makes its client the shared one.
    static common::Result<std::unique_ptr<InProcessDevice>> start();
    // Ends the boot; Device::shared() goes back to the daemon's client. Copies of
    // sharedDevice() must be gone by then.
    ~InProcessDevice();
    InProcessDevice(const InProcessDevice&) = delete;
    InProcessDevice& operator=(const InProcessDevice&) = delete;

    Device& device() { return *device_; }
    const std::shared_ptr<Device>& sharedDevice() { return device_; }
    InProcessNotifier& notifier() { return notifier_; }
    // Only on simulatorQueue().
    Simulator& simulator() { return *simulator_; }
    const Queue& simulatorQueue() const { return queue_; }

private:
    InProcessDevice() = default;

    InProcessNotifier notifier_;
    Queue queue_ = Queue::serial("com.tamsor.platform.device.in-process");
    std::unique_ptr<Simulator> simulator_;
    std::shared_ptr<Device> device_;
};

}  // namespace platform::device

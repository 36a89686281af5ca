/*
 * Boots a simulator on its own queue and publishes a client of it as the process's shared device
 * until destruction.
 */
#include "platform/device/InProcessDevice.h"

#include "common/fs/DeviceRoot.h"

namespace platform::device {

common::Result<std::unique_ptr<InProcessDevice>> InProcessDevice::start() {
    std::unique_ptr<InProcessDevice> device(new InProcessDevice);
    device->simulator_ =
        std::make_unique<Simulator>(device->queue_, device->notifier_, common::fs::platformStateDir() / "device");
    TRY(device->queue_.syncValue([&] { return device->simulator_->start(); }));
    device->device_ = Device::inProcess(*device->simulator_, device->notifier_);
    Device::setSharedForTesting(device->device_);
    return device;
}

InProcessDevice::~InProcessDevice() {
    Device::setSharedForTesting(nullptr);
    device_.reset();
    // Destroyed on its queue, after the client that refers to it has been released here.
    queue_.sync([&] { simulator_.reset(); });
}

}  // namespace platform::device

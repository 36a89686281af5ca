/*
 * Answers for the torch from the scripted controls. Absence is read once, when the device is
 * obtained, but a lock failure is read at each attempt, so controls changed in between affect only
 * the locking.
 */
#include "platform/separation/Torch.h"

#include "platform/separation/SeparationRecord.h"

namespace platform::separation {

CaptureDevice CaptureDevice::defaultVideoDevice() {
    CaptureDevice device;
    device.hasTorch_ = !Controls::current().torchAbsent;
    if (!device.hasTorch_) (void)record(kEventTorchAbsent);
    return device;
}

common::Result<void> CaptureDevice::lockForConfiguration() {
    // An absent torch therefore leaves two records, TorchAbsent and then TorchLockFailed.
    if (!hasTorch_ || Controls::current().torchLockFails) {
        (void)record(kEventTorchLockFailed);
        return common::fail(common::Error("AVFoundationErrorDomain", -11852, "the device cannot be locked for configuration"));
    }
    locked_ = true;
    return {};
}

void CaptureDevice::unlockForConfiguration() { locked_ = false; }

void CaptureDevice::setTorchMode(bool on) {
    // Without the lock the call leaves no record.
    if (!locked_) return;
    (void)record(kEventTorchMode, {{"On", common::Value(on)}});
}

std::string CaptureDevice::description() const {
    return std::string("<CaptureDevice: Back Camera, torch ") + (hasTorch_ ? "present" : "absent") + ">";
}

}  // namespace platform::separation

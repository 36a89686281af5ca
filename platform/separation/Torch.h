#pragma once
// The capture framework's default video device as far as its torch goes: whether it has one,
// the configuration lock, and the torch mode. There is no torch here: the device's answers are
// scripted (Controls::torchAbsent, torchLockFails) and every change is recorded
// (SeparationRecord.h).

#include <string>

#include "common/core/Result.h"

namespace platform::separation {

class CaptureDevice {
public:
    static CaptureDevice defaultVideoDevice();

    bool hasTorch() const { return hasTorch_; }
    // Fails (recorded) when the lock is scripted to fail or there is no torch.
    common::Result<void> lockForConfiguration();
    void unlockForConfiguration();
    // Only while locked; recorded.
    void setTorchMode(bool on);
    std::string description() const;

private:
    bool hasTorch_ = true;
    bool locked_ = false;
};

}  // namespace platform::separation

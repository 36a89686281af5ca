#include "daemons/tiklofindlocallyd/YZVFlashTorch.h"

#include <chrono>

#include "daemons/tiklofindlocallyd/YZVFindLocallyLog.h"
#include "platform/separation/Torch.h"

namespace tiklofindlocallyd {

namespace {

constexpr auto kFlashInterval = std::chrono::milliseconds(200);
constexpr std::int32_t kTogglesPerFlash = 10;

}  // namespace

YZVFlashTorch::~YZVFlashTorch() {
    if (flashScheduler_) flashScheduler_->cancel();
}

void YZVFlashTorch::setFlashEnabled(bool enabled) {
    kFindLocallyLog.log("########### setFlashEnabled: %d", enabled ? 1 : 0);
    auto device = platform::separation::CaptureDevice::defaultVideoDevice();
    if (!device.hasTorch()) {
        kFindLocallyLog.error("########### No Torch! (%@)", device.description());
        return;
    }
    if (auto locked = device.lockForConfiguration(); !locked) {
        kFindLocallyLog.error("########### Error adjusting flash: %@ (For Device: %@)", locked.error(), device.description());
        return;
    }
    device.setTorchMode(enabled);
    device.unlockForConfiguration();
}

void YZVFlashTorch::flashLED() {
    kFindLocallyLog.log("########### Flash Torch");
    flashCount_ += kTogglesPerFlash;
    if (flashScheduler_) return;
    // The timer is cancelled before the torch goes.
    flashScheduler_ = platform::Timer::start(queue_, kFlashInterval, platform::Repeat::Repeating, [this] { updateFlashState(); });
}

void YZVFlashTorch::updateFlashState() {
    if (flashCount_ < 1) {
        kFindLocallyLog.log("########### Cleared Flash");
        stopFlashing();
        return;
    }
    kFindLocallyLog.log("########### Schedule Flash");
    flashEnabled_ = !flashEnabled_;
    setFlashEnabled(flashEnabled_);
    --flashCount_;
}

void YZVFlashTorch::cancel() { stopFlashing(); }

void YZVFlashTorch::stopFlashing() {
    if (flashScheduler_) flashScheduler_->cancel();
    flashScheduler_.reset();
    flashCount_ = 0;
    flashEnabled_ = false;
    setFlashEnabled(false);
}

}  // namespace tiklofindlocallyd

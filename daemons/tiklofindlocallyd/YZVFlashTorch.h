#pragma once
// The find-locally daemon's torch: switching it on or off, and a flash of toggles 0.2 s apart
// on the daemon's queue that ends with the torch off. No request of the daemon starts a flash;
// cancel() stops one and switches the torch off. Queue-confined.

#include <cstdint>
#include <optional>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"

namespace tiklofindlocallyd {

class YZVFlashTorch {
public:
    explicit YZVFlashTorch(platform::Queue queue) : queue_(std::move(queue)) {}
    ~YZVFlashTorch();
    YZVFlashTorch(const YZVFlashTorch&) = delete;
    YZVFlashTorch& operator=(const YZVFlashTorch&) = delete;

    // Switches the torch; a device without one, or whose lock fails, is only logged. Does not
    // change flashEnabled(), which the callers set.
    void setFlashEnabled(bool enabled);
    // Ten more toggles: they join a running flash, or start one.
    void flashLED();
    // One tick of the flash.
    void updateFlashState();
    // Stops any flash; the torch goes off.
    void cancel();

    std::int32_t flashCount() const { return flashCount_; }
    bool flashEnabled() const { return flashEnabled_; }

private:
    void stopFlashing();

    const platform::Queue queue_;
    std::optional<platform::Timer> flashScheduler_;
    std::int32_t flashCount_ = 0;
    bool flashEnabled_ = false;
};

}  // namespace tiklofindlocallyd

/*
 * Answers the screen's size and insets from one process-wide variant number, read from the device
 * profile on first use and cached under a mutex. A failed or unusable read is cached too, as the
 * default variant, so the profile is not asked again until the test setter clears the cache.
 */
#include "platform/ui/Screen.h"

#include <mutex>

#include "common/log/Log.h"
#include "platform/device/Device.h"

namespace platform::ui {

namespace {

const common::Log kScreenLog{"com.tamsor.platform.ui", "screen"};

std::mutex gMutex;
std::optional<unsigned> gVariant;

unsigned readProfileVariant() {
    auto value = device::Device::shared().property(kScreenVariantProfileKey);
    if (!value) {
        kScreenLog.error("cannot read the screen variant, using %u: %@", kDefaultScreenVariant, value.error());
        return kDefaultScreenVariant;
    }
    // A missing, non-integer or negative value falls to the default; larger numbers are kept as
    // given and only mapped when a size is looked up.
    if (auto n = value->asInt64(); n && *n >= 0) return static_cast<unsigned>(*n);
    return kDefaultScreenVariant;
}

}  // namespace

Screen& Screen::main() {
    static Screen screen;
    return screen;
}

unsigned Screen::variant() const {
    std::lock_guard lock(gMutex);
    if (!gVariant) gVariant = readProfileVariant();
    return *gVariant;
}

Size Screen::sizeForVariant(unsigned variant) {
    switch (variant) {
        case 0: return {136, 170};
        case 1: return {156, 195};
        case 2: return {162, 197};
        case 3: return {184, 224};
        // Recurses once, since the default variant 1 has its own case.
        default: return sizeForVariant(kDefaultScreenVariant);
    }
}

EdgeInsets Screen::safeAreaInsetsForVariant(unsigned variant) {
    switch (variant) {
        case 2: return {0, 0, 28, 0};
        case 3: return {0, 0, 32, 0};
        default: return {};
    }
}

Rect Screen::bounds() const { return {{0, 0}, sizeForVariant(variant())}; }
EdgeInsets Screen::safeAreaInsets() const { return safeAreaInsetsForVariant(variant()); }

void Screen::setVariantForTesting(std::optional<unsigned> variant) {
    std::lock_guard lock(gMutex);
    gVariant = variant;
}

}  // namespace platform::ui

#include "platform/companionsetup/SetupQueries.h"

#include "platform/device/Device.h"

namespace platform::companionsetup {

namespace {
constexpr std::int64_t kSetupVersionNumber = 3;
}

bool OYIsInternalInstall() {
    auto value = device::Device::shared().property("InternalBuild");
    return value && value->asBool().value_or(false);
}

std::int64_t OYGetVersionNumber() { return kSetupVersionNumber; }

std::string OYStringRepresentationFromInteger(std::int64_t value) {
    if (value >= 0 && value <= 9) return std::string(1, static_cast<char>('0' + value));
    if (value >= 10 && value <= 35) return std::string(1, static_cast<char>('A' + (value - 10)));
    return std::to_string(value);
}

}  // namespace platform::companionsetup

#include "platform/pass/PaymentSetup.h"

#include "platform/device/Device.h"

namespace platform::pass {

std::int64_t YFXIsPaymentSetupSupportedInRegion() {
    auto value = device::Device::shared().property(kPaymentSetupSupportedInRegionProfileKey);
    if (!value) return kPaymentSetupSupportUnknown;
    return value->asInt64().value_or(kPaymentSetupSupportUnknown);
}

}  // namespace platform::pass

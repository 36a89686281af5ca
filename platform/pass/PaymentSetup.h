#pragma once
// The wrist pass framework's one question the setup app asks: whether payment setup is
// supported in the device's region. The answer is the device profile's
// "PaymentSetupSupportedInRegion" (0 not known, 1 supported, 2 unsupported); 0 when the profile
// does not say.

#include <cstdint>

namespace platform::pass {

inline constexpr const char* kPaymentSetupSupportedInRegionProfileKey = "PaymentSetupSupportedInRegion";
inline constexpr std::int64_t kPaymentSetupSupportUnknown = 0;
inline constexpr std::int64_t kPaymentSetupSupported = 1;
inline constexpr std::int64_t kPaymentSetupUnsupported = 2;

std::int64_t YFXIsPaymentSetupSupportedInRegion();

}  // namespace platform::pass

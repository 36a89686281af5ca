#include "daemons/quarrishd/Shared/QFYPowerAssertion.h"

#include <optional>

#include "daemons/quarrishd/Shared/QFYLog.h"
#include "platform/device/Device.h"

namespace quarrishd {

std::unique_ptr<QFYPowerAssertion> QFYPowerAssertion::initWithName(const std::string& name,
                                                                   const std::string& description,
                                                                   std::uint32_t timeoutSeconds) {
    auto created = platform::device::Device::shared().createAssertion(
        kQFYPowerAssertionType, name, timeoutSeconds ? std::optional<double>(timeoutSeconds) : std::nullopt);
    if (!created) {
        QFY_LOG_ERROR("IOPMAssertionCreateWithDescription returned %d", static_cast<int>(created.error().code()));
        return nullptr;
    }
    return std::unique_ptr<QFYPowerAssertion>(new QFYPowerAssertion(*created, description));
}

QFYPowerAssertion::~QFYPowerAssertion() {
    if (assertion_ == 0) return;
    if (auto released = platform::device::Device::shared().releaseAssertion(assertion_); !released)
        QFY_LOG_ERROR("IOPMAssertionRelease returned %d", static_cast<int>(released.error().code()));
}

}  // namespace quarrishd

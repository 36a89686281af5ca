/*
 * Ties a device power assertion to a reference-counted object: creating the object takes the
 * assertion, destroying it gives the assertion back.
 */
#include "platform/profiles/PowerAssertion.h"

#include "platform/device/Device.h"
#include "platform/profiles/ProfileLog.h"

namespace platform::profiles {

namespace {
constexpr const char* kAssertionType = "PreventUserIdleSystemSleep";
}

std::shared_ptr<PowerAssertion> PowerAssertion::create(std::string name) {
    auto id = device::Device::shared().createAssertion(kAssertionType, name);
    if (!id) kGeneralLog.error("Could not create power assertion %{public}s: %@", name, id.error());
    // A failed request still yields an object, one without an id, so callers get no null and the
    // destructor has nothing to release.
    return std::shared_ptr<PowerAssertion>(new PowerAssertion(id ? std::optional<std::uint64_t>(*id) : std::nullopt));
}

PowerAssertion::~PowerAssertion() {
    if (!id_) return;
    if (auto released = device::Device::shared().releaseAssertion(*id_); !released)
        kGeneralLog.error("Could not release power assertion: %@", released.error());
}

}  // namespace platform::profiles

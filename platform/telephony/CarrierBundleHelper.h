#pragma once
// The connection framework's view of the carrier bundle: the values of the carrier settings file
// ("carrier.plist") in the bundle of the SIM used for data (the subscription preferred for data,
// else the first slot with a bundle), read afresh on every call, and a shared list of delegates
// told when the bundle changes or another SIM becomes the one for data.
//
//   CarrierBundleHelper::shared().addDelegate(this);        // -> carrierBundleDidChange()
//   bool forced = CarrierBundleHelper::shared().boolValue("SomeKey");
//
// Delegates are called on the helper's own serial queue; removing one waits out a call running
// on another thread, so a delegate may be destroyed right after. The helper follows the device's
// telephony (changes other processes post reach it). Thread-safe.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/value/Value.h"

namespace platform::telephony {

inline constexpr std::string_view kCarrierBundleSettingsFile = "carrier.plist";

class CarrierBundleHelperDelegate {
public:
    virtual ~CarrierBundleHelperDelegate() = default;
    virtual void carrierBundleDidChange() = 0;
};

class CarrierBundleHelper {
public:
    static CarrierBundleHelper& shared();

    // Not owned; adding one twice adds it once.
    void addDelegate(CarrierBundleHelperDelegate* delegate);
    void removeDelegate(CarrierBundleHelperDelegate* delegate);

    // None without a bundle, a readable settings file or the key.
    std::optional<common::Value> copyValue(std::string_view key) const;
    // A missing or non-boolean value is false.
    bool boolValue(std::string_view key) const;
    std::optional<std::string> stringValue(std::string_view key) const;
    // The device path of the data SIM's bundle, if any.
    std::optional<std::string> bundleLocation() const;

    struct State;

private:
    CarrierBundleHelper();
    std::shared_ptr<State> state_;
};

}  // namespace platform::telephony

#pragma once
// The configuration-profile component's legacy event plug-in: once installed it gives the
// mobile user back a few preference and log locations, asks the profile connection for its
// boot-time checks, and from then on tells it about SIM, carrier-bundle and data-preference
// changes (re-checking the carrier profile) and about an unlock while a passcode is required.
//
// Installed on the host's main thread; telephony delegate calls and the delayed unlock notice
// run on the main queue, the lock-status handler on a queue of its own, the folder repair on
// the background global queue. Made by the factory and kept by its instance.

#include <memory>
#include <string>

#include "platform/device/Notifier.h"
#include "platform/dispatch/Queue.h"
#include "platform/telephony/TelephonyClient.h"

namespace platform::device {
class Device;
}

class ProfileEventPlugin final : public platform::telephony::TelephonyClientDelegate {
public:
    // `device` gives the lock state and notifications and must outlive the plug-in;
    // `mainQueue` is the host's main queue.
    ProfileEventPlugin(platform::device::Device& device, platform::Queue mainQueue);
    ~ProfileEventPlugin() override;

    void install();

    void simStatusDidChange(const platform::telephony::SubscriptionContext& context, const std::string& status) override;
    void carrierBundleChange(const platform::telephony::SubscriptionContext& context) override;
    void preferredDataSimChanged(const platform::telephony::SubscriptionContext& context) override;

    static std::string descriptionForContext(const platform::telephony::SubscriptionContext& context);
    static std::string positionLabelForContext(const platform::telephony::SubscriptionContext& context);
    static std::string userDataPreferenceDescription(std::optional<bool> preferred);

private:
    void fixOwnershipOfFiles();
    void lockStatusChanged();

    platform::device::Device& device_;
    platform::Queue mainQueue_;
    platform::Queue lockStatusQueue_;
    std::unique_ptr<platform::telephony::TelephonyClient> coreTelephonyClient_;
    std::unique_ptr<platform::device::NotifierObservation> lockStatusObservation_;
};

#include "daemons/brockeld/pairing/PairingStartup.h"

#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/DeviceInfoValues.h"
#include "daemons/brockeld/pairing/PairingEnvironment.h"
#include "daemons/brockeld/pairing/PairingExpiry.h"
#include "daemons/brockeld/pairing/PairingKeys.h"
#include "platform/alerts/AlertRequest.h"
#include "platform/device/Device.h"
#include "platform/profiles/ProfileConnection.h"

namespace brockeld {

void pairing_start(platform::device::Device& device, brockel_platform& platform, data_ark* store) {
    pairing_environment environment;
    environment.platform = &platform;
    environment.store = store;
    environment.present_alert = [](const platform::alerts::Alert& alert, alert_completion done) -> std::function<void()> {
        auto request = platform::alerts::show(alert, platform::Queue::global(),
                                              [done](common::Result<platform::alerts::AlertResponse> answer) { done(std::move(answer)); });
        if (!request) {
            brockel_log_as("pairing_start", "Failed to create user notification: %s", request.error().description());
            return {};
        }
        return [request = *request] { request.cancel(); };
    };
    environment.check_passcode = [&device](const std::string& passcode) { return device.unlock(passcode).has_value(); };
    environment.host_may_pair = [](const common::Value* options, const common::Bytes* challenge) {
        return static_cast<int>(platform::profiles::ProfileConnection::shared().hostMayPairWithOptions(options, challenge));
    };
    environment.enter_recovery = [&device, &platform] {
        if (disable_auto_boot(platform) != 0)
            brockel_log_as("handle_enter_recovery", "Could not disable auto-boot in nvram");
        (void)device.requestPowerChange("Reboot", "recovery");
    };
    pairing_environment_install(std::move(environment));
    _pairing_keypair_worker(false);
    initialize_pairing_expirations();
}

}  // namespace brockeld

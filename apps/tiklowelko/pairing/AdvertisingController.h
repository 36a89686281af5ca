#pragma once
// Keeps the wrist pairable while the setup waits for a phone: makes the eight-character
// advertising name (five random digits, then the setup version, material and size characters),
// asks the paired-device registry to advertise under it for an out-of-band or a passcode
// pairing, and decides from the registry's status and compatibility state when to start,
// restart and end that; it tracks pairing requests, failures and unpairing and tells the
// screens through the notifications below (default centre, main queue). Main thread.
//
// Once a pairing has begun or failed, advertising is left alone until an unpairing has ended.
// A registry error when starting resets the setup through the handler the setup controller
// installs (setSetupResetHandler).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/value/Value.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/notify/Notify.h"

namespace platform::companion {
class RegistryDevice;
}

namespace tiklowelko {

inline constexpr const char* OYAdvertisingControllerGeneratedName = "OYAdvertisingControllerGeneratedName";
inline constexpr const char* OYAdvertisingControllerPairingStarted = "OYAdvertisingControllerPairingStarted";
inline constexpr const char* OYAdvertisingControllerPairingFailed = "OYAdvertisingControllerPairingFailed";
inline constexpr const char* OYAdvertisingControllerUnpairingStarted = "OYAdvertisingControllerUnpairingStarted";
inline constexpr const char* OYAdvertisingControllerUnpairingFinished = "OYAdvertisingControllerUnpairingFinished";

// Trace points: a start asked of the registry (argument 1), the registry began, advertising ended.
inline constexpr std::uint32_t kTraceAdvertisingRequested = 0x2BBA0014;
inline constexpr std::uint32_t kTraceAdvertisingBegan = 0x2BBA0018;
inline constexpr std::uint32_t kTraceAdvertisingEnded = 0x2BBA001C;

class OYAdvertisingController {
public:
    static OYAdvertisingController& sharedController();
    // Observes the registry from here on (tests make their own).
    OYAdvertisingController();
    ~OYAdvertisingController();
    OYAdvertisingController(const OYAdvertisingController&) = delete;
    OYAdvertisingController& operator=(const OYAdvertisingController&) = delete;

    void beginAdvertising();
    void endAdvertising();
    void setSecurePairingEnabled(bool enabled);
    void abortPairingWithReason(const std::string& reason);
    void setUnpairingInProgress(bool inProgress);

    const std::string& advertisingName() const { return advertisingName_; }
    bool securePairingEnabled() const { return securePairingEnabled_; }
    bool unpairingInProgress() const { return unpairingInProgress_; }
    bool pairingFailed() const { return pairingFailed_; }
    bool pairingAborted() const { return pairingAborted_; }
    bool disabledUntilTikloRegistryReset() const { return disabledUntilTikloRegistryReset_; }
    bool shouldBeAdvertising() const { return shouldBeAdvertising_; }
    const std::shared_ptr<platform::companion::RegistryDevice>& pairingDevice() const { return pairingDevice_; }

    std::string description() const;
    void setSetupResetHandler(std::function<void()> reset) { setupReset_ = std::move(reset); }

    // The name from the setup version, material and size characters: five random digits and
    // the three characters, or empty (logged) when any of them is not one character.
    static std::string makeAdvertisingName();

private:
    // The registry's status and compatibility state as a notice told them; read now when not.
    void forceYEPairingMode(std::optional<std::int64_t> noticedStatus = std::nullopt,
                            std::optional<std::int64_t> noticedCompatibility = std::nullopt);
    void startAdvertising();
    void stopAdvertising();
    void registryChanged(const platform::Notification& notice);
    void pairingRequestAttempted(const platform::Notification& notice, bool passcode);
    void pairingFailedNotice(const platform::Notification& notice);
    void pairingStarted();
    void postOnMain(const char* name, bool withObject, common::Value details = {});

    std::string advertisingName_;
    bool securePairingEnabled_ = false;
    bool shouldBeAdvertising_ = false;
    bool lastSecurePairingEnabledState_ = false;
    bool pendingAdvertisingStateChange_ = false;
    bool disabledUntilTikloRegistryReset_ = false;
    bool unpairingInProgress_ = false;
    bool pairingFailed_ = false;
    bool pairingAborted_ = false;
    bool pairingStartedNotificationSent_ = false;
    std::shared_ptr<platform::companion::RegistryDevice> pairingDevice_;
    std::function<void()> setupReset_;
    std::vector<platform::NotificationCenter::Observation> observations_;
    std::optional<platform::notify::Registration> pairingStartedRegistration_;
    // Blocks queued for later re-evaluations hold this weakly.
    std::shared_ptr<OYAdvertisingController*> self_ = std::make_shared<OYAdvertisingController*>(this);
};

}  // namespace tiklowelko

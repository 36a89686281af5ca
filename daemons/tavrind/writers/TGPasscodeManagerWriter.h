#pragma once
// Changes the device passcode for the daemon and keeps its private record: the passcode's
// characteristics and the history of its salted hashes, in the keychain, readable only while
// the device is unlocked. The secret itself is the key bag's. No passcode, hash input or derived
// value is ever logged. Runs on the caller's queue.

#include <optional>
#include <string_view>

#include "common/core/Error.h"
#include "common/core/Result.h"
#include "common/value/Value.h"

namespace tavrind {

// Keys of the private passcode record.
inline constexpr std::string_view kPrivatePasscodeCharacteristicsKey = "TGPrivatePasscodeCharacteristics";
inline constexpr std::string_view kPrivatePasscodeCharacteristicTimestampKey = "TGPrivatePasscodeCharacteristicTimestamp";
inline constexpr std::string_view kPrivatePasscodeHistoryMaxIterationsKey = "TGPrivatePasscodeHistoryMaxIterations";
inline constexpr std::string_view kPrivatePasscodeHistoryKey = "TGPrivatePasscodeHistory";
inline constexpr std::string_view kPrivatePasscodeHistoryHashKey = "TGPrivatePasscodeHistoryHash";
inline constexpr std::string_view kPrivatePasscodeHistorySaltKey = "TGPrivatePasscodeHistorySalt";
inline constexpr std::string_view kPrivatePasscodeHistoryHashMethodKey = "TGPrivatePasscodeHistoryHashMethod";
inline constexpr std::string_view kPrivatePasscodeHistoryIterationsKey = "TGPrivatePasscodeHistoryIterations";
// Keys of the public record that travels with the key-bag secret.
inline constexpr std::string_view kPublicPasscodeKeyboardTypeKey = "TGPublicPasscodeKeyboardType";
inline constexpr std::string_view kPublicPasscodeSimpleTypeKey = "TGPublicPasscodeSimpleType";

inline constexpr std::size_t kPasscodeHistoryLimit = 100;
inline constexpr std::uint32_t kMinimumPasscodeHashIterations = 10000;

class TGPasscodeManagerWriter {
public:
    static TGPasscodeManagerWriter& sharedManager();

    // Verifies the old passcode (empty: none is set) and sets the new one (empty: none).
    common::Result<void> changePasscode(std::string_view oldPasscode, std::string_view newPasscode);
    // Removes the passcode with an escrow bag of this device and its secret.
    common::Result<void> clearPasscodeWithEscrowKeybagData(const common::Bytes& escrowKeybagData, const common::Bytes& secret);
    // Whether the passcode policy differs between two combined restriction dictionaries; posts
    // the passcode-policy notification once when it does.
    static bool sendPasscodeRestrictionChangeNotificationIfNeeded(const common::Dictionary& oldRestrictions,
                                                                  const common::Dictionary& newRestrictions);

    // Unlocks the device with its passcode (empty: none is set); a wrong one is this domain's
    // error, over the device's when the device refused it.
    common::Result<void> unlockDeviceWithPasscode(std::string_view passcode) const;
    bool isPasscodeSet() const;
    bool isDeviceLocked() const;
    // The private record; none when absent or unreadable (the device is locked).
    std::optional<common::Dictionary> privatePasscodeDict() const;
    // None deletes it.
    common::Result<void> setPrivatePasscodeDict(const std::optional<common::Dictionary>& record) const;
    // The private record's history of passcode hashes, newest first; empty when there is none or
    // the record cannot be read.
    common::Array passcodeHistory() const;
    // Why a new passcode does not comply: it misses the restrictions' policy, or it is one of the
    // newest TGFeaturePasscodeHistoryCount passcodes of `history` (empty: the history is not
    // checked). Entries of method 3 are compared by their salted hash with their own iteration
    // count; those an older build left (methods 0 and 1) by their unsalted hash.
    static std::optional<common::Error> passcodeComplianceError(std::string_view passcode, const common::Dictionary& restrictions,
                                                                const common::Array& history);
    // The current passcode's characteristics for compliance checks (profiles::passcodeComplianceError):
    // none when no passcode is set, empty when they are unknown (which meets no requirement
    // but a passcode's presence).
    std::optional<common::Dictionary> currentPasscodeCharacteristics() const;

private:
    TGPasscodeManagerWriter() = default;
    std::uint32_t iterationsFor(std::size_t passcodeLength, const common::Dictionary& record) const;
    static void sendPasscodeChangedNotification();
};

}  // namespace tavrind

/*
 * Answers lock-state questions and changes the passcode by forwarding to the shared device object,
 * translating its results into this library's codes. Grace period and failed-attempt limit are
 * device properties read and written through one pair of helpers. Both ways of changing the
 * secret, with the old secret or with an escrow bag, first have the device make the change and
 * then store or clear the opaque data in a file. An escrow bag made here wraps a key obtained from
 * the device, and unlocking it later yields the key that is handed back to the device in place of
 * the old secret.
 */
#include "platform/keybag/KeyBag.h"

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceProtocol.h"
#include "platform/keybag/EscrowBag.h"

namespace platform::keybag {

LockState deviceLockState(device::Device& device) {
    auto state = device.lockState();
    if (!state) return kUnknown;
    // Locked is tested before the passcode, so a locked device reports kLocked whatever
    // passcodeSet says; kNoPasscode thus means open with no passcode set.
    if (state->locked) return kLocked;
    return state->passcodeSet ? kUnlocked : kNoPasscode;
}

LockState deviceLockState() { return deviceLockState(device::Device::shared()); }

// Three-valued: 1 for yes, 0 for no, and -1 when the device's state cannot be read. Testing the
// result as a boolean would take -1 for yes.
int deviceUnlockedSinceBoot() {
    auto state = device::Device::shared().lockState();
    if (!state) return -1;
    return state->unlockedSinceBoot ? 1 : 0;
}

namespace {

std::filesystem::path opaqueDataFile() { return common::fs::platformStateDir() / "keybag" / "SystemSecretOpaqueData"; }

std::string text(const common::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Keeps (or, for none, clears) the data that goes with a secret just changed.
int keepOpaqueData(const std::optional<common::Bytes>& opaqueData) {
    const auto file = opaqueDataFile();
    std::error_code ec;
    if (!opaqueData) {
        // Without new data the old file is removed, so it does not stay behind as if it belonged
        // to the new secret. A file that is not there is no error, and the removal's outcome does
        // not change the result.
        std::filesystem::remove(file, ec);
        return kSystemSecretChanged;
    }
    // The directory has to exist before the atomic write, and mode 0600 limits the file to its
    // owner.
    if (!common::fs::makeDirectories(file.parent_path()) || !common::fs::writeFileAtomically(file, *opaqueData, 0600)) return kSystemSecretFailed;
    return kSystemSecretChanged;
}


std::optional<std::uint32_t> unsignedProperty(std::string_view key) {
    auto value = device::Device::shared().property(std::string(key));
    auto number = value ? value->asInt64() : std::nullopt;
    // A missing property, one that is not an integer and one outside 32 bits give the same empty
    // result: -1 and 4294967296 are both refused rather than wrapped by the cast.
    if (!number || *number < 0 || *number > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*number);
}

common::Result<void> setUnsignedProperty(std::string_view key, std::uint32_t value) {
    // A signed 64-bit value holds the whole unsigned 32-bit range, so what is set here reads back
    // through unsignedProperty unchanged.
    return device::Device::shared().setProperties({{std::string(key), common::Value::int64(value)}});
}

}  // namespace

std::optional<std::uint32_t> gracePeriod() { return unsignedProperty(kGracePeriodProperty); }

common::Result<void> setGracePeriod(std::uint32_t period, const std::optional<std::string>&) { return setUnsignedProperty(kGracePeriodProperty, period); }

// Zero stands both for a stored zero and for a limit that is absent or unreadable.
std::uint32_t maximumFailedPasscodeAttempts() { return unsignedProperty(kMaximumFailedAttemptsProperty).value_or(0); }

common::Result<void> setMaximumFailedPasscodeAttempts(std::uint32_t attempts, const std::optional<std::string>&) {
    return setUnsignedProperty(kMaximumFailedAttemptsProperty, attempts);
}

common::Result<DeviceLockAssertionRef> deviceLockAssertion(const common::Dictionary& request) {
    const auto key = request.find(std::string(kAssertionKey));
    if (key == request.end() || !key->second.string())
        return common::Unexpected(common::Error(common::PlatformError::Malformed, "a device lock assertion needs its name"));
    // Left empty when the request names no time-out. One that is present but zero, negative or not
    // a number is refused instead of being treated as absent.
    std::optional<double> timeout;
    if (auto t = request.find(std::string(kAssertionTimeoutKey)); t != request.end()) {
        timeout = t->second.asDouble();
        if (!timeout || *timeout <= 0)
            return common::Unexpected(common::Error(common::PlatformError::Malformed, "a device lock assertion's time-out must be positive"));
    }
    return device::Device::shared().createAssertion(std::string(device::protocol::kDeviceLockAssertionType), *key->second.string(), timeout);
}

void releaseDeviceLockAssertion(DeviceLockAssertionRef assertion) { (void)device::Device::shared().releaseAssertion(assertion); }

int changeSystemSecret(const std::optional<common::Bytes>& oldSecret, const std::optional<common::Bytes>& newSecret,
                       const std::optional<common::Bytes>& opaqueData) {
    // A missing new secret is passed as an empty string, while a missing old secret is passed as
    // no value at all, so the device can tell it from an empty one.
    auto changed = device::Device::shared().setPasscode(newSecret ? text(*newSecret) : std::string(),
                                                        oldSecret ? std::optional(text(*oldSecret)) : std::nullopt);
    if (!changed)
        return changed.error().code() == static_cast<std::int64_t>(device::protocol::DeviceError::WrongPasscode) ? kSystemSecretWrongOldSecret
                                                                                                        : kSystemSecretFailed;
    // Reached after the device has accepted the change, so a refused change leaves the stored
    // opaque data as it was.
    return keepOpaqueData(opaqueData);
}

common::Result<common::Bytes> createEscrowBag(std::span<const std::uint8_t> secret) {
    // The key comes from the device rather than from EscrowBag::create, because
    // changeSystemSecretWithEscrow later presents the unwrapped key to the device.
    common::Bytes key = TRY(device::Device::shared().createEscrowKey());
    common::Bytes bag = EscrowBag::createWithKey(secret, key);
    std::fill(key.begin(), key.end(), 0);
    // createWithKey reports its failures as empty data, whether the key had the wrong size or the
    // wrapping failed, so they end in the same error.
    if (bag.empty()) return common::Unexpected(common::Error(common::PlatformError::Invalid, "the escrow bag could not be made"));
    return bag;
}

int changeSystemSecretWithEscrow(const common::Bytes& escrowBagData, const common::Bytes& escrowSecret,
                                 const std::optional<common::Bytes>& newSecret, const std::optional<common::Bytes>& opaqueData) {
    auto bag = EscrowBag::fromData(escrowBagData);
    // Malformed bag data and a wrong escrow secret give the caller one and the same code. The test
    // order matters: unlock may be called only on a bag that parsed.
    if (!bag || !bag->unlock(escrowSecret)) return kSystemSecretBadEscrow;
    auto changed = device::Device::shared().setPasscodeWithEscrowKey(newSecret ? text(*newSecret) : std::string(), bag->key());
    // No old passcode was given on this path, so the device's WrongPasscode is reported as a bad
    // escrow, where changeSystemSecret reports a wrong old secret.
    if (!changed)
        return changed.error().code() == static_cast<std::int64_t>(device::protocol::DeviceError::WrongPasscode) ? kSystemSecretBadEscrow
                                                                                                        : kSystemSecretFailed;
    return keepOpaqueData(opaqueData);
}

// Gives nothing when the file cannot be read, which is also the case after a change that came
// without opaque data.
std::optional<common::Bytes> systemSecretOpaqueData() {
    auto bytes = common::fs::readFile(opaqueDataFile());
    return bytes ? std::optional(std::move(*bytes)) : std::nullopt;
}

}  // namespace platform::keybag

/*
 * Takes a passcode change through the checks, the key bag and the keychain record, in that order,
 * and then tells the rest of the system. The class holds no state of its own: each call reads the
 * device's lock state, the key bag's public record and the private keychain record afresh. The key
 * bag decides whether a change took place; once it has, a record that cannot be stored is only
 * logged. The nag and the clients' compliance are recomputed after the record is written, because
 * they are judged by the characteristics in it.
 */
#include "daemons/tavrind/writers/TGPasscodeManagerWriter.h"
#include "daemons/tavrind/writers/TGKeychain.h"

#include <algorithm>
#include <chrono>
#include <span>

#include "common/core/Time.h"
#include "common/plist/PropertyList.h"
#include "daemons/tavrind/writers/TGRestrictionManagerWriter.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceProtocol.h"
#include "platform/dispatch/Queue.h"
#include "platform/keybag/KeyBag.h"
#include "platform/notify/Notify.h"
#include "platform/notify/PreferenceChanges.h"
#include "platform/profiles/PasscodeCharacteristics.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/Restrictions.h"
#include "platform/profiles/TavrindProtocol.h"
#include "platform/security/Digest.h"
#include "platform/security/Keychain.h"
#include "platform/security/SecurityStatus.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
namespace security = platform::security;
using common::Array;
using common::Dictionary;
using common::Value;
using profiles::kGeneralLog;

constexpr std::string_view kHomletBundleIdentifier = "com.tamsor.homlet";

std::string key(std::string_view k) { return std::string(k); }

common::Bytes bytesOf(std::string_view text) { return common::Bytes(text.begin(), text.end()); }

// Reading, updating and deleting all use this one query, so they address the same item. The item
// that setPrivatePasscodeDict adds must carry the same service and account, or later lookups would
// miss it.
security::KeychainQuery recordQuery() {
    security::KeychainQuery query;
    query.service = std::string(profiles::kPasscodeKeychainService);
    query.account = std::string(profiles::kPrivatePasscodeKeychainAccount);
    query.accessGroup = std::string();
    return query;
}

// The public record is kept as opaque data beside the system secret. Missing data, data that does
// not parse and a value that is no dictionary all give none.
std::optional<Dictionary> publicPasscodeDict() {
    auto data = platform::keybag::systemSecretOpaqueData();
    if (!data) return std::nullopt;
    auto value = common::plist::read(*data);
    return value && value->dictionary() ? std::optional<Dictionary>(*value->dictionary()) : std::nullopt;
}

// A missing dictionary, a missing key and a value that is no integer all give none, so callers
// need a single test.
std::optional<std::int64_t> numberAt(const std::optional<Dictionary>& d, std::string_view k) {
    if (!d) return std::nullopt;
    auto it = d->find(key(k));
    return it == d->end() ? std::nullopt : it->second.asInt64();
}

common::Error passcodeError(std::int64_t code, std::string_view description, Array arguments = {}) {
    return profiles::errorWithDomain(profiles::kPasscodeErrorDomain, code, description, std::move(arguments));
}


bool policyBoolChanged(const Dictionary& a, const Dictionary& b, std::string_view feature) {
    return profiles::restrictedBoolState(a, feature) != profiles::restrictedBoolState(b, feature);
}
bool policyValueChanged(const Dictionary& a, const Dictionary& b, std::string_view feature) {
    return profiles::restrictedValue(a, feature) != profiles::restrictedValue(b, feature);
}

// Whether a history entry holds `passcode`. Older builds kept an unsalted SHA-1 digest
// (method 1), or before that its first four bytes as a number, least significant byte first
// (method 0).
bool historyEntryHolds(const Value& entry, std::span<const std::uint8_t> passcode) {
    const Dictionary* fields = entry.dictionary();
    if (!fields) return false;
    const auto data = [&](std::string_view k) {
        auto it = fields->find(key(k));
        return it == fields->end() ? nullptr : it->second.data();
    };
    const common::Bytes* hash = data(kPrivatePasscodeHistoryHashKey);
    const auto method = numberAt(*fields, kPrivatePasscodeHistoryHashMethodKey);
    if (!hash || !method) return false;
    // The entry's own salt and iteration count are used, so entries made with a lower count than
    // today's still match.
    if (*method == profiles::kPasscodeHashMethod) {
        const common::Bytes* salt = data(kPrivatePasscodeHistorySaltKey);
        const auto iterations = numberAt(*fields, kPrivatePasscodeHistoryIterationsKey);
        // The range is checked before the cast: a stored 4294967296 would otherwise turn into 0
        // iterations. An entry with unusable fields simply matches nothing.
        if (!salt || !iterations || *iterations <= 0 || *iterations > UINT32_MAX) return false;
        return profiles::hashForPasscode(passcode, *salt, static_cast<std::uint32_t>(*iterations)) == *hash;
    }
    const common::Bytes digest = security::digest(security::DigestAlgorithm::Sha1, passcode);
    if (*method == 1) return digest == *hash;
    // A digest that begins 0A 0B 0C 0D is compared as the four bytes 0D 0C 0B 0A.
    if (*method == 0) return common::Bytes{digest[3], digest[2], digest[1], digest[0]} == *hash;
    return false;
}

}  // namespace

TGPasscodeManagerWriter& TGPasscodeManagerWriter::sharedManager() {
    // Created on first use and never deleted, so no destructor runs at process exit while other
    // threads may still use it.
    static TGPasscodeManagerWriter* const manager = new TGPasscodeManagerWriter;
    return *manager;
}

common::Result<void> TGPasscodeManagerWriter::unlockDeviceWithPasscode(std::string_view passcode) const {
    common::Error wrong = passcodeError(profiles::kPasscodeErrorWrongPasscode, "PASSCODE_ERROR_WRONG_PASSCODE");
    // The device opens without one whatever is typed; only the empty passcode is that one.
    if (!isPasscodeSet()) return passcode.empty() ? common::Result<void>() : common::fail(wrong);
    // The device is asked only when a passcode is set; the case without one was settled above.
    auto unlocked = platform::device::Device::shared().unlock(std::string(passcode));
    if (unlocked) return {};
    const common::Error& cause = unlocked.error();
    // Only the device's own wrong-passcode answer is turned into this domain's error. Any other
    // failure goes back unchanged, so the caller can tell a refused passcode from a device that
    // could not be asked.
    if (cause.domain() != platform::device::protocol::kErrorDomain ||
        cause.code() != static_cast<std::int64_t>(platform::device::protocol::DeviceError::WrongPasscode))
        return common::fail(cause);
    wrong.setUnderlying(cause);
    return common::fail(wrong);
}

// Also false when the lock state cannot be read; isDeviceLocked tells that case apart by answering
// true.
bool TGPasscodeManagerWriter::isPasscodeSet() const {
    auto state = platform::device::Device::shared().lockState();
    return state && state->passcodeSet;
}

// An unreadable state counts as locked, so changePasscode and the nag computation, which ask this
// first, stop before they rely on anything else.
bool TGPasscodeManagerWriter::isDeviceLocked() const {
    auto state = platform::device::Device::shared().lockState();
    return !state || state->locked;
}

std::optional<Dictionary> TGPasscodeManagerWriter::privatePasscodeDict() const {
    auto keychain = openKeychain();
    if (!keychain) return std::nullopt;
    auto item = (*keychain)->copyFirst(recordQuery());
    if (!item) return std::nullopt;
    auto value = common::plist::read(item->data);
    return value && value->dictionary() ? std::optional<Dictionary>(*value->dictionary()) : std::nullopt;
}

common::Result<void> TGPasscodeManagerWriter::setPrivatePasscodeDict(const std::optional<Dictionary>& record) const {
    TRY_ASSIGN(auto keychain, openKeychain());
    if (!record) {
        auto removed = keychain->remove(recordQuery());
        // Deleting a record that does not exist counts as success, so the call can be repeated.
        if (!removed && removed.error().code() != static_cast<std::int64_t>(security::SecurityStatus::ItemNotFound)) return removed;
        return {};
    }
    TRY_ASSIGN(auto data, common::plist::write(Value(*record), common::plist::Format::Binary));
    security::KeychainChanges changes;
    changes.data = data;
    // An update changes the data alone and leaves the item's accessibility as it was. If it fails
    // for whatever reason, an add is tried, and the add's result is what the caller sees.
    if (auto updated = keychain->update(recordQuery(), changes); updated) return {};
    security::KeychainItem item;
    item.service = std::string(profiles::kPasscodeKeychainService);
    item.account = std::string(profiles::kPrivatePasscodeKeychainAccount);
    item.accessibility = security::Accessibility::WhenUnlockedThisDeviceOnly;
    item.data = std::move(data);
    return keychain->add(item);
}

std::optional<Dictionary> TGPasscodeManagerWriter::currentPasscodeCharacteristics() const {
    if (!isPasscodeSet()) return std::nullopt;
    auto record = privatePasscodeDict();
    auto it = record ? record->find(key(kPrivatePasscodeCharacteristicsKey)) : Dictionary::const_iterator{};
    // The test for the record has to come first: without a record the iterator is only
    // default-constructed and there is no end() to compare it with. The empty dictionary returned
    // here means that a passcode is set but nothing is known about it.
    if (!record || it == record->end() || !it->second.dictionary()) return Dictionary{};
    return *it->second.dictionary();
}

Array TGPasscodeManagerWriter::passcodeHistory() const {
    auto record = privatePasscodeDict();
    auto it = record ? record->find(key(kPrivatePasscodeHistoryKey)) : Dictionary::const_iterator{};
    // The same order of tests as in currentPasscodeCharacteristics, for the same reason.
    if (!record || it == record->end() || !it->second.array()) return {};
    return *it->second.array();
}

std::optional<common::Error> TGPasscodeManagerWriter::passcodeComplianceError(std::string_view passcode, const Dictionary& restrictions,
                                                                              const Array& history) {
    // The policy is judged before the history, so a passcode that fails both is reported with the
    // policy's error.
    if (auto error = profiles::passcodeComplianceError(profiles::characteristicsDictionaryFromPasscode(passcode), restrictions)) return error;
    const auto count = profiles::restrictedValue(restrictions, profiles::kFeaturePasscodeHistoryCount);
    // The history is newest first, so the first entries are the ones to check. With a policy of 5
    // and 3 entries on record, 3 are compared; a negative or non-integer count compares none.
    const std::int64_t newest = count ? std::clamp<std::int64_t>(count->asInt64().value_or(0), 0, static_cast<std::int64_t>(history.size())) : 0;
    const common::Bytes bytes = bytesOf(passcode);
    // The error is reached only when newest is above zero, which means count holds an integer that
    // can be dereferenced. The message names the policy's number, 5 in the example above, not the
    // 3 that were compared.
    for (std::int64_t i = 0; i < newest; ++i)
        if (historyEntryHolds(history[static_cast<std::size_t>(i)], bytes))
            return passcodeError(profiles::kPasscodeErrorDoesNotComply, "PASSCODE_ERROR_RECENTLY_USED_P_COUNT", {Value::int64(*count->asInt64())});
    return std::nullopt;
}

// Picks the highest of three numbers: the count calibrated with a target of 100 ms, the highest
// count the record remembers, and the fixed minimum. A calibration of 80000 against a stored
// 120000 gives 120000, and 6000 with nothing stored gives 10000. As changePasscode stores the
// result as the new maximum, a slow calibration cannot lower the count while the record lasts.
std::uint32_t TGPasscodeManagerWriter::iterationsFor(std::size_t passcodeLength, const Dictionary& record) const {
    const std::uint32_t calibrated = security::calibratePbkdf2(security::DigestAlgorithm::Sha256, passcodeLength, profiles::kPasscodeSaltLength,
                                                               profiles::kPasscodeHashLength, std::chrono::milliseconds(100));
    const auto stored = numberAt(record, kPrivatePasscodeHistoryMaxIterationsKey).value_or(0);
    // The stored number is clamped before the cast, so a negative or oversized one cannot wrap
    // around.
    const std::uint32_t iterations = std::max<std::uint32_t>(calibrated, static_cast<std::uint32_t>(std::clamp<std::int64_t>(stored, 0, UINT32_MAX)));
    return iterations <= kMinimumPasscodeHashIterations ? kMinimumPasscodeHashIterations : iterations;
}

common::Result<void> TGPasscodeManagerWriter::changePasscode(std::string_view oldPasscode, std::string_view newPasscode) {
    // This refusal and the next come before the old passcode is tried, so a call that is bound to
    // fail makes no unlock attempt.
    if (profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(profiles::kFeaturePasscodeModificationAllowed) ==
        profiles::RestrictionManager::kNo)
        return common::fail(passcodeError(profiles::kPasscodeErrorCannotSet, "PASSCODE_ERROR_CANNOT_MODIFY"));
    if (isDeviceLocked()) return common::fail(passcodeError(profiles::kPasscodeErrorDeviceLocked, "PASSCODE_ERROR_DEVICE_LOCKED"));
    TRY(unlockDeviceWithPasscode(oldPasscode));

    // Both records are read before anything is written: the old public one is needed at the end to
    // see whether the unlock screen changed, and the private one is overwritten twice on the way.
    const std::optional<Dictionary> oldPublic = publicPasscodeDict();
    const Dictionary current = privatePasscodeDict().value_or(Dictionary{});
    // Starting from a copy carries over whatever this change does not touch, such as the history
    // when the passcode is removed.
    Dictionary newPrivate = current;
    std::optional<Dictionary> newPublic;
    if (!newPasscode.empty()) {
        Dictionary characteristics = profiles::characteristicsDictionaryFromPasscode(newPasscode);
        // The timestamp is stored inside the characteristics, so it disappears together with them.
        characteristics[key(kPrivatePasscodeCharacteristicTimestampKey)] = Value(common::now());
        profiles::SimplePasscodeType simple = profiles::SimplePasscodeType::None;
        const auto screen = profiles::unlockScreenTypeForPasscodeCharacteristics(characteristics, &simple);
        newPrivate[key(kPrivatePasscodeCharacteristicsKey)] = Value(std::move(characteristics));
        // Built on the old public record, so its other keys survive. When the passcode is removed,
        // newPublic stays none.
        newPublic = oldPublic.value_or(Dictionary{});
        (*newPublic)[key(kPublicPasscodeKeyboardTypeKey)] = Value::int64(static_cast<std::int64_t>(screen));
        (*newPublic)[key(kPublicPasscodeSimpleTypeKey)] = Value::int64(static_cast<std::int64_t>(simple));

        const std::uint32_t iterations = iterationsFor(newPasscode.size(), current);
        // The count is kept twice: here as the floor for later changes, and in the entry below so
        // that its hash can be recomputed whatever the maximum has become.
        newPrivate[key(kPrivatePasscodeHistoryMaxIterationsKey)] = Value::int64(iterations);
        const common::Bytes salt = profiles::generateSalt();
        const Dictionary entry{{key(kPrivatePasscodeHistoryHashKey), Value(profiles::hashForPasscode(bytesOf(newPasscode), salt, iterations))},
                               {key(kPrivatePasscodeHistorySaltKey), Value(salt)},
                               {key(kPrivatePasscodeHistoryHashMethodKey), Value::int64(profiles::kPasscodeHashMethod)},
                               {key(kPrivatePasscodeHistoryIterationsKey), Value::int64(iterations)}};
        Array history;
        if (auto it = current.find(key(kPrivatePasscodeHistoryKey)); it != current.end() && it->second.array()) history = *it->second.array();
        if (history.empty() || history.front() != Value(entry)) history.insert(history.begin(), Value(entry));
        // New entries go in at the front, so cutting the end drops the oldest: the 101st entry
        // goes.
        if (history.size() > kPasscodeHistoryLimit) history.resize(kPasscodeHistoryLimit);
        newPrivate[key(kPrivatePasscodeHistoryKey)] = Value(std::move(history));
    } else {
        // Only the characteristics go. The history stays, so a passcode used before the removal
        // can still be refused as recently used.
        newPrivate.erase(key(kPrivatePasscodeCharacteristicsKey));
    }

    // A failure below leaves no stale characteristics behind.
    Dictionary withoutCharacteristics = current;
    withoutCharacteristics.erase(key(kPrivatePasscodeCharacteristicsKey));
    // This write still has the old history, without the new entry. If the key bag then refuses the
    // change, currentPasscodeCharacteristics answers with an empty dictionary until a later change
    // succeeds. A failure to store is logged and the change goes on.
    if (auto stored = setPrivatePasscodeDict(withoutCharacteristics); !stored)
        kGeneralLog.error("Could not store the passcode record: %@", stored.error());

    // Stays none when the passcode is removed or the public record cannot be encoded; neither
    // stops the change.
    std::optional<common::Bytes> opaque;
    if (newPublic) {
        auto written = common::plist::write(Value(*newPublic), common::plist::Format::Binary);
        if (written) opaque = std::move(*written);
    }
    // An empty passcode is passed as none on either side. The public record goes in with the same
    // call as the secret it describes.
    const int result = platform::keybag::changeSystemSecret(oldPasscode.empty() ? std::nullopt : std::optional(bytesOf(oldPasscode)),
                                                            newPasscode.empty() ? std::nullopt : std::optional(bytesOf(newPasscode)), opaque);
    kGeneralLog.debug("Changing System Secret. Result: %d", result);
    // Returning here skips the second write of the private record, so a passcode that was never
    // set does not enter the history.
    if (result != 0) {
        kGeneralLog.error("Failed to set new passcode");
        return common::fail(passcodeError(profiles::kPasscodeErrorCannotSet, "PASSCODE_ERROR_CANNOT_SET_P_CODE", {Value::int64(result)}));
    }
    kGeneralLog.notice("Passcode has been changed.");
    // The secret has already changed at this point, so a failure to store the record is logged and
    // the call still succeeds.
    if (auto stored = setPrivatePasscodeDict(newPrivate); !stored) kGeneralLog.error("Could not store the passcode record: %@", stored.error());
    // Has to follow the write above, since it reads the new characteristics back from the keychain
    // record.
    TGRestrictionManagerWriter::sharedManager().recomputeNagMetadata();
    TGRestrictionManagerWriter::sharedManager().notifyClientsToRecomputeCompliance();
    // Queued on the main queue, so the caller does not wait for the notifications.
    platform::Queue::main().async([] { sendPasscodeChangedNotification(); });
    const auto oldKeyboard = numberAt(oldPublic, kPublicPasscodeKeyboardTypeKey), newKeyboard = numberAt(newPublic, kPublicPasscodeKeyboardTypeKey);
    const auto oldSimple = numberAt(oldPublic, kPublicPasscodeSimpleTypeKey), newSimple = numberAt(newPublic, kPublicPasscodeSimpleTypeKey);
    // An unknown old value counts as a change, so a first passcode without an older public record
    // is announced. Going from keyboard 1 and simple type 0 to the same pair posts nothing, while
    // removing that passcode does, as the new values are then none.
    if (!oldKeyboard || oldKeyboard != newKeyboard || !oldSimple || oldSimple != newSimple) {
        if (auto posted = platform::notify::post(profiles::kUnlockScreenTypeChangedNotification); !posted)
            kGeneralLog.error("Could not post the unlock screen type change: %@", posted.error());
    }
    return {};
}

common::Result<void> TGPasscodeManagerWriter::clearPasscodeWithEscrowKeybagData(const common::Bytes& escrowKeybagData, const common::Bytes& secret) {
    // The escrow bag and its secret stand in for the old passcode, so no unlock is attempted
    // first. The two nones leave the device without a passcode and without a public record.
    const int result = platform::keybag::changeSystemSecretWithEscrow(escrowKeybagData, secret, std::nullopt, std::nullopt);
    if (result != 0) {
        kGeneralLog.error("Cannot clear passcode. Result: %d", result);
        return common::fail(passcodeError(profiles::kPasscodeErrorCannotClear, "PASSCODE_ERROR_CANNOT_CLEAR_PASSCODE_P_CODE", {Value::int64(result)}));
    }
    Dictionary record = privatePasscodeDict().value_or(Dictionary{});
    // The characteristics described the passcode that is now gone; the other entries of the record
    // read above are written back.
    record.erase(key(kPrivatePasscodeCharacteristicsKey));
    if (auto stored = setPrivatePasscodeDict(record); !stored) kGeneralLog.error("Could not store the passcode record: %@", stored.error());
    kGeneralLog.notice("Passcode cleared.");
    TGRestrictionManagerWriter::sharedManager().recomputeNagMetadata();
    TGRestrictionManagerWriter::sharedManager().notifyClientsToRecomputeCompliance();
    platform::Queue::main().async([] { sendPasscodeChangedNotification(); });
    return {};
}

void TGPasscodeManagerWriter::sendPasscodeChangedNotification() {
    // The home screen's preference "DeviceLockPassword" changed, then the passcode itself.
    (void)platform::notify::post(platform::notify::preferenceChangeNotificationName(kHomletBundleIdentifier));
    if (auto posted = platform::notify::post(profiles::kPasscodeChangedNotification); !posted)
        kGeneralLog.error("Could not post the passcode change: %@", posted.error());
}

bool TGPasscodeManagerWriter::sendPasscodeRestrictionChangeNotificationIfNeeded(const Dictionary& oldRestrictions, const Dictionary& newRestrictions) {
    // Every difference ends in one flag or one of the tests below, so a policy that changes its
    // minimum length from 4 to 6 and its history count from 0 to 5 still posts a single
    // notification.
    bool policyChanged = false;
    for (std::string_view feature : {profiles::kFeatureSimplePasscodeAllowed, profiles::kFeaturePasscodeRequired,
                                     profiles::kFeatureAlphanumericPasscodeRequired})
        policyChanged = policyChanged || policyBoolChanged(oldRestrictions, newRestrictions, feature);
    for (std::string_view feature : {profiles::kFeaturePasscodeMinimumLength, profiles::kFeaturePasscodeHistoryCount,
                                     profiles::kFeaturePasscodeMaximumFailedAttempts, profiles::kFeaturePasscodeMinimumComplexCharacters,
                                     profiles::kFeatureMaximumPasscodeAgeDays})
        policyChanged = policyChanged || policyValueChanged(oldRestrictions, newRestrictions, feature);
    // The screen type is derived from the restrictions as a whole, so it is computed for both
    // sides and compared on its own.
    const bool screenChanged =
        profiles::unlockScreenTypeForRestrictions(oldRestrictions) != profiles::unlockScreenTypeForRestrictions(newRestrictions);
    // The auto-lock and grace times are not in the lists above but count as policy too. False
    // means that none of the tests found a difference.
    if (!policyValueChanged(oldRestrictions, newRestrictions, profiles::kFeatureAutoLockTime) && !screenChanged && !policyChanged &&
        !policyValueChanged(oldRestrictions, newRestrictions, profiles::kFeaturePasscodeLockGraceTime))
        return false;
    // A failed post is logged and the result stays true: it reports that the policy differs, not
    // that anyone was told.
    if (auto posted = platform::notify::post(profiles::kPasscodePolicyChangedNotification); !posted)
        kGeneralLog.error("Could not post the passcode policy change: %@", posted.error());
    return true;
}

}  // namespace tavrind

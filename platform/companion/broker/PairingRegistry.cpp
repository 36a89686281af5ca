/*
 * Runs a pairing between a wrist and a phone as a small state machine driven by named requests.
 * Each request comes in through answer, which splits it by side, and the handlers move one shared
 * stage, pairing_, from None to Begun and on to Paired, with PasscodeRequested in between when a
 * PIN is used. The wrist has to advertise first, the phone then proves it knows the key or PIN,
 * and the wrist's continue request completes the pairing. Handlers report progress as notices
 * through tell_, and a successful request other than the state query ends in dump, which keeps a
 * file in step with memory.
 */
#include "platform/companion/broker/PairingRegistry.h"

#include <cstdio>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "platform/companion/CompanionProtocol.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/device/Device.h"
#include "platform/notify/Notify.h"
#include "platform/security/Random.h"

namespace platform::companion {

namespace p = protocol;

namespace {

const common::Log kPairingRegistryLog{"com.tamsor.platform.companiond", "registry"};

// Exclusive upper bound for a PIN, so 999999 is the largest. The random draw, the range checks and
// the text form share it and have to agree on six digits.
constexpr std::uint32_t kPasscodeRange = 1000000;

common::Unexpected badRegistryRequest(std::string what) { return common::fail(common::PlatformError::Invalid, std::move(what)); }

common::Value empty() { return common::Value(common::Dictionary{}); }

// Pads to six digits so that PINs are compared at equal length: 42 becomes "000042". The modulo
// caps the output at six digits plus the terminator, which fits the eight-byte buffer, but it also
// folds 1000042 onto "000042", so a caller that cares about the range must check it separately.
std::string passcodeText(std::uint32_t passcode) {
    char text[8];
    std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(passcode % kPasscodeRange));
    return text;
}

common::Bytes bytesOf(const std::string& text) { return common::Bytes(text.begin(), text.end()); }

// A failed post is logged and goes no further, so the phone request that caused it still succeeds.
void postSystemNotification(const char* name) {
    if (auto posted = notify::post(name); !posted) kPairingRegistryLog.error("cannot post %{public}s: %@", name, posted.error());
}

}  // namespace

// The paired key is left out for an unpaired device instead of being set to false, so readers have
// to treat its absence as "not paired".
common::Value PairingRegistry::DeviceRecord::toValue() const {
    common::Dictionary d{{std::string(p::kDeviceIdKey), identifier}, {std::string(YEDevicePropertyName), name}};
    if (paired) d[YEDevicePropertyIsPaired] = true;
    return d;
}

// Status and compatibility are set directly, not through their setters, so construction sends no
// notices. The dump then writes this fresh state, because dumped_ is still empty and cannot match
// it.
PairingRegistry::PairingRegistry(Tell tell)
    : tell_(std::move(tell)), status_(kRegistryStatusIdle), compatibility_(kCompatibilityInvalid) {
    dump();
}

// Tells only that a name belongs to the registry, not which side may send it; the two dispatchers
// refuse names from the wrong side. A new request needs an entry here as well as a branch in one
// of them.
bool PairingRegistry::isRegistryRequest(std::string_view request) {
    for (std::string_view name :
         {p::kRegistryState, p::kRegistryAdvertise, p::kRegistryAbort, p::kRegistryUnpair, p::kRegistryNotifyPasscode,
          p::kRegistryCrashMonitoring, p::kRegistryContinuePairing, p::kInitialLocalSyncStarted, p::kInitialLocalSyncCompleted, p::kRegistrySetupPush,
          p::kRegistrySetStatus, p::kRegistrySetCompatibility, p::kRegistryPairOOB, p::kRegistryRequestPasscode,
          p::kRegistryEnterPasscode, p::kRegistryAnnouncePairing, p::kRegistryFailPairing, p::kRegistryBeginActivation,
          p::kRegistryPhoneUnpair, p::kRegistryAddDevice, p::kRegistrySetNextPasscode, p::kRegistrySetPairedLink})
        if (request == name) return true;
    return false;
}

// Everything the wrist asks that starts, steers or ends a pairing; the state query and the
// initial-sync reports stay open to any client.
bool PairingRegistry::changesPairing(std::string_view request) {
    for (std::string_view name : {p::kRegistryAdvertise, p::kRegistryAbort, p::kRegistryUnpair, p::kRegistryNotifyPasscode,
                                  p::kRegistryCrashMonitoring, p::kRegistryContinuePairing})
        if (request == name) return true;
    return false;
}

common::Result<common::Value> PairingRegistry::answer(LinkSide side, const ipc::Peer& peer, std::string_view request,
                                                      const common::Value& body) {
    // The state query is answered before the split, so both sides may ask it, and it skips the
    // dump because it changes nothing.
    if (request == p::kRegistryState) return state();
    auto answered = side == LinkSide::Wrist ? wristRequest(peer, request, body) : phoneRequest(request, body);
    if (answered) dump();
    return answered;
}

common::Result<common::Value> PairingRegistry::wristRequest(const ipc::Peer& peer, std::string_view request,
                                                            const common::Value& body) {
    const bool entitled = peer.uid() == 0 || peer.entitlements().has(kRegistryPairingEntitlement);
    // This check comes before the dispatch, so the handlers below do no permission checks of their
    // own. A new wrist request that alters a pairing must be added to changesPairing to be
    // covered.
    if (changesPairing(request) && !entitled) {
        kPairingRegistryLog.error("Refused %{public}s to pid %d: not entitled", std::string(request), peer.pid());
        return common::fail(common::PlatformError::NotEntitled,
                            std::string(request) + " needs " + kRegistryPairingEntitlement);
    }
    if (request == p::kRegistryAdvertise) return advertise(body);
    if (request == p::kRegistryAbort) return abort(body);
    if (request == p::kRegistryUnpair) {
        // A missing device key is not an error: it becomes nullopt, which unpair takes to mean all
        // known devices.
        const std::string* device = body.stringAt(p::kDeviceKey);
        const common::Dictionary* options = body.dictionaryAt(p::kOptionsKey);
        return unpair(device ? std::optional<std::string>(*device) : std::nullopt, options ? *options : common::Dictionary{},
                      true);
    }
    if (request == p::kRegistryNotifyPasscode) return notifyPasscode(body);
    if (request == p::kRegistryCrashMonitoring) {
        // A body without the flag counts as false, so an empty request resumes monitoring.
        crashMonitoringSuspended_ = body.boolAt(p::kSuspendedKey).value_or(false);
        noticeToPhone(p::kCrashMonitoringNotice, {{std::string(p::kSuspendedKey), crashMonitoringSuspended_}});
        return empty();
    }
    if (request == p::kRegistryContinuePairing) return continuePairing();
    if (request == p::kInitialLocalSyncStarted || request == p::kInitialLocalSyncCompleted) {
        // The services value is passed on as it came, and the key is left out of the notice if the
        // wrist sent none.
        common::Dictionary info;
        if (const auto* services = body.find(p::kServicesKey)) info[std::string(p::kServicesKey)] = *services;
        noticeToPhone(request == p::kInitialLocalSyncStarted ? p::kInitialLocalSyncNotice : p::kInitialLocalSyncCompletedNotice, std::move(info));
        return empty();
    }
    return badRegistryRequest(std::string(request) + " is the phone's to make");
}

common::Result<common::Value> PairingRegistry::phoneRequest(std::string_view request, const common::Value& body) {
    if (request == p::kRegistrySetupPush) {
        postSystemNotification(YERidarSetupPushOmbrinNotification);
        return empty();
    }
    if (request == p::kRegistrySetStatus) {
        auto status = body.int64At(p::kStatusKey);
        if (!status) return badRegistryRequest("no status");
        setStatus(*status);
        return empty();
    }
    if (request == p::kRegistrySetCompatibility) {
        auto state = body.int64At(p::kCompatibilityStateKey);
        // The range is checked here because setCompatibility stores and announces whatever it is
        // given.
        if (!state || *state < kCompatibilityInvalid || *state > kCompatibilityNormal) return badRegistryRequest("no compatibility state 0-4");
        setCompatibility(*state);
        return empty();
    }
    if (request == p::kRegistryPairOOB) return pairOutOfBand(body);
    if (request == p::kRegistryRequestPasscode) return requestPasscode();
    if (request == p::kRegistryEnterPasscode) return enterPasscode(body);
    if (request == p::kRegistryAnnouncePairing) {
        postSystemNotification(kRegistryBeginningToPairNotification);
        return empty();
    }
    if (request == p::kRegistryFailPairing) {
        // A phone that gives no code is reported as timed out. Advertising is left running, so the
        // phone can start another attempt without the wrist advertising again.
        failPairing(body.int64At(p::kCodeKey).value_or(kRegistryErrorTimedOut), "the phone gave up the pairing");
        return empty();
    }
    if (request == p::kRegistryBeginActivation) {
        // pairingDevice_ outlives the move to Paired, so activation can begin after pairing has
        // completed. It is cleared by a failure or an unpair, and then the request is refused.
        DeviceRecord* activating = pairingDevice_ ? device(*pairingDevice_) : nullptr;
        if (!activating) return badRegistryRequest("no device to activate");
        noticeToWrist(YEPairedDeviceRegistryDeviceDidBeginActivation, {{YEPairedDeviceRegistryDevice, activating->toValue()}});
        return empty();
    }
    // With no identifier this removes all devices, and with fromWrist false it cannot lead to an
    // erase.
    if (request == p::kRegistryPhoneUnpair) return unpair(std::nullopt, {}, false);
    if (request == p::kRegistryAddDevice) {
        // The record is added beside any pairing under way and does not become pairingDevice_, so
        // a later pairing failure leaves it in place. The identifier sent back is the one an
        // unpair request can name.
        DeviceRecord record;
        record.identifier = common::Uuid::random().string();
        const std::string* name = body.stringAt(p::kNameKey);
        record.name = name ? *name : "Phone";
        record.paired = body.boolAt(p::kIsPairedKey).value_or(false);
        devices_.push_back(record);
        return common::Value(common::Dictionary{{std::string(p::kDeviceIdKey), record.identifier}});
    }
    if (request == p::kRegistrySetNextPasscode) {
        auto passcode = body.int64At(p::kPasscodeKey);
        // The range is checked on the 64-bit value, before the cast to 32 bits could wrap a large
        // or negative number into a valid PIN.
        if (!passcode || *passcode < 0 || *passcode >= kPasscodeRange) return badRegistryRequest("a passcode is 0 to 999999");
        nextPasscode_ = static_cast<std::uint32_t>(*passcode);
        return empty();
    }
    if (request == p::kRegistrySetPairedLink) {
        // Sets the link flag alone; the device records and the pairing stage keep their values.
        pairedLink_ = body.boolAt(p::kPairedKey).value_or(false);
        return empty();
    }
    return badRegistryRequest(std::string(request) + " is the wrist's to make");
}

common::Result<common::Value> PairingRegistry::advertise(const common::Value& body) {
    const std::string* name = body.stringAt(p::kNameKey);
    const std::string* mode = body.stringAt(p::kModeKey);
    if (!name || name->empty()) return badRegistryRequest("advertising needs a name");
    if (!mode || (*mode != p::kModeOOB && *mode != p::kModePasscode)) return badRegistryRequest("advertising is OOB or Passcode");
    // unpair and enterPasscode both leave Removing again before they return, so a status of
    // Removing seen here between requests comes from the phone's set-status request.
    if (status_ == kRegistryStatusRemoving) return common::fail(common::PlatformError::Invalid, "a pairing is being removed");
    // A pairing still waiting for its PIN is not refused: advertising again drops that PIN and
    // goes back to stage None, so the phone has to ask for a new one.
    if (pairing_ == Pairing::Begun || pairing_ == Pairing::Paired)
        return common::fail(common::PlatformError::Invalid, "a pairing is under way");
    advertisingName_ = *name;
    pairing_ = Pairing::None;
    passcode_.reset();
    if (*mode == p::kModeOOB) {
        mode_ = Mode::OutOfBand;
        // Each out-of-band round draws a new key, so a key read during an earlier round no longer
        // matches.
        oobKey_ = security::randomBytes(kOOBKeyLength);
        noticeToWrist(YEPairedDeviceRegistryDeviceOOBKeyDidChange, {{YEPairedDeviceRegistryOOBKeyKey, oobKey_}});
    } else {
        mode_ = Mode::Passcode;
        oobKey_.clear();
        // A key notice with no key in it tells the wrist that there is none to show.
        noticeToWrist(YEPairedDeviceRegistryDeviceOOBKeyDidChange);
    }
    kPairingRegistryLog.log("Advertising %{public}s pairing under a name of %zu characters", *mode, name->size());
    setStatus(kRegistryStatusAdvertising);
    setCompatibility(kCompatibilityCheck);
    noticeToPhone(p::kAdvertisingNotice, {{std::string(p::kNameKey), *name}, {std::string(p::kModeKey), *mode}});
    return empty();
}

common::Result<common::Value> PairingRegistry::abort(const common::Value& body) {
    const std::string* reason = body.stringAt(p::kReasonKey);
    const std::string why = reason ? *reason : YEPairedDeviceRegistryAbortPairingUserRequested;
    kPairingRegistryLog.log("Pairing aborted: %{public}s", why);
    // Recorded before the stage is looked at, so an abort that changes nothing else still alters
    // the snapshot and reaches the file.
    aborts_.emplace_back(why);
    noticeToPhone(p::kPairingAbortedNotice, {{std::string(p::kReasonKey), why}});
    // A completed pairing is not undone by an abort; the phone hears of it, but taking the pairing
    // apart is left to unpair.
    if (pairing_ == Pairing::Paired) return empty();
    // The failure is announced before advertising ends, so the wrist learns why the attempt
    // stopped before it is told the key is gone.
    if (pairing_ != Pairing::None) failPairing(kRegistryErrorAborted, "the pairing was aborted");
    endAdvertising();
    return empty();
}

common::Result<common::Value> PairingRegistry::unpair(std::optional<std::string> identifier, const common::Dictionary& options,
                                                      bool fromWrist) {
    // An unknown identifier is rejected before anything changes, which also makes the unchecked
    // lookup for the notice below valid.
    if (identifier && !device(*identifier)) return common::fail(common::PlatformError::NotFound, "no such device");
    setStatus(kRegistryStatusRemoving);
    common::Dictionary info;
    // The device has to be copied into the notice before the erase below destroys its record. When
    // all devices go, the notice names none.
    if (identifier) info[YEPairedDeviceRegistryDevice] = device(*identifier)->toValue();
    std::erase_if(devices_, [&](const DeviceRecord& d) { return !identifier || d.identifier == *identifier; });
    // The link and any pairing under way are reset whichever device was named. Clearing
    // pairingDevice_ here keeps it from naming an erased record.
    pairedLink_ = false;
    pairing_ = Pairing::None;
    pairingDevice_.reset();
    passcode_.reset();
    noticeToWrist(YEPairedDeviceRegistryDeviceDidUnpairNotification, std::move(info));
    unpairs_.emplace_back(common::Dictionary{{std::string(p::kOptionsKey), options}, {"FromWrist", fromWrist}});
    noticeToPhone(p::kUnpairedNotice, {{std::string(p::kOptionsKey), options}});
    auto obliterate = options.find(kUnpairObliterateOption);
    // The erase needs both a wrist request and the option set to true. It is asked for after both
    // sides have been told, and a failure is only logged, since the records are already gone.
    if (fromWrist && obliterate != options.end() && obliterate->second.asBool() == true) {
        if (auto erased = device::Device::shared().requestPowerChange("Erase", "unpaired to obliterate"); !erased)
            kPairingRegistryLog.error("cannot ask for the erase: %@", erased.error());
    }
    // The status is still Removing at this point, so endAdvertising does not touch it, and the
    // next line makes the single change to Idle.
    endAdvertising();
    setStatus(kRegistryStatusIdle);
    return empty();
}

common::Result<common::Value> PairingRegistry::notifyPasscode(const common::Value& body) {
    auto passcode = body.int64At(p::kPasscodeKey);
    const std::string* identifier = body.stringAt(p::kDeviceKey);
    if (pairing_ != Pairing::PasscodeRequested || !passcode_ || !identifier || !pairingDevice_ || *identifier != *pairingDevice_)
        return badRegistryRequest("no passcode pairing asked for that");
    // Only the display is confirmed: the phone pairs once the wearer has typed the same PIN.
    if (!passcode || !security::secretsEqual(bytesOf(passcodeText(static_cast<std::uint32_t>(*passcode))),
                                             bytesOf(passcodeText(*passcode_))))
        return badRegistryRequest("that is not the passcode asked for");
    // The stage stays at PasscodeRequested; only enterPasscode moves it on.
    passcodeShown_ = true;
    noticeToPhone(p::kPasscodeShownNotice);
    return empty();
}

common::Result<common::Value> PairingRegistry::continuePairing() {
    // The phone is told even when there is nothing to complete, and the request then succeeds
    // without changing the pairing.
    noticeToPhone(p::kPairingContinuedNotice);
    DeviceRecord* paired = pairingDevice_ ? device(*pairingDevice_) : nullptr;
    if (pairing_ != Pairing::Begun || !paired) return empty();
    paired->paired = true;
    pairing_ = Pairing::Paired;
    pairedLink_ = true;
    // Mode and key are cleared directly, without the notices endAdvertising would send. A later
    // endAdvertising finds both already empty and stays silent about them.
    mode_ = Mode::None;
    oobKey_.clear();
    setStatus(kRegistryStatusPaired);
    noticeToWrist(YEPairedDeviceRegistryDeviceDidPairNotification, {{YEPairedDeviceRegistryDevice, paired->toValue()}});
    return empty();
}

common::Result<common::Value> PairingRegistry::pairOutOfBand(const common::Value& body) {
    const std::string* name = body.stringAt(p::kNameKey);
    const common::Bytes* key = body.dataAt(p::kKeyKey);
    // The stage check allows one pairing per advertising round: after a match the stage is Begun,
    // and a second phone is turned away even with the right key.
    if (mode_ != Mode::OutOfBand || pairing_ != Pairing::None) return badRegistryRequest("the wrist is not advertising out of band");
    const bool nameMatches = name && *name == advertisingName_;
    const bool keyMatches = key && security::secretsEqual(*key, oobKey_);
    if (!nameMatches || !keyMatches) {
        // If both are wrong, the log says "name". A refusal leaves the mode and key as they were,
        // so the phone may try again, unlike a wrong PIN, which ends advertising.
        kPairingRegistryLog.error("An out-of-band pairing with the wrong %{public}s was refused", nameMatches ? "key" : "name");
        return badRegistryRequest("no wrist advertises that name and key");
    }
    // The reference points into devices_, so it may be used only until a record is added or
    // removed.
    DeviceRecord& phone = newPairingDevice();
    pairing_ = Pairing::Begun;
    noticeToWrist(YEPairedDeviceRegistryDeviceDidReceiveBTPairingRequestNotification, {{YEPairedDeviceRegistryDevice, phone.toValue()}});
    noticeToWrist(YEPairedDeviceRegistryDeviceDidBeginPairingNotification, {{YEPairedDeviceRegistryDevice, phone.toValue()}});
    return empty();
}

common::Result<common::Value> PairingRegistry::requestPasscode() {
    if (mode_ != Mode::Passcode || (pairing_ != Pairing::None && pairing_ != Pairing::PasscodeRequested))
        return badRegistryRequest("the wrist is not advertising for a passcode pairing");
    // A repeated request reuses the record made by the first, so asking for a new PIN does not add
    // a second unpaired phone.
    if (!pairingDevice_) newPairingDevice();
    // A preset PIN is used once and then cleared; later requests draw a random one from 0 to
    // 999999.
    passcode_ = nextPasscode_ ? *nextPasscode_ : security::randomBelow(kPasscodeRange);
    nextPasscode_.reset();
    passcodeShown_ = false;
    pairing_ = Pairing::PasscodeRequested;
    // pairingDevice_ is cleared wherever its record is erased, so this lookup finds a device and
    // the result is used without a null check. enterPasscode relies on the same rule.
    DeviceRecord* phone = device(*pairingDevice_);
    noticeToWrist(YEPairedDeviceRegistryDeviceNeedsPasscode,
                  {{YEPairedDeviceRegistryPasscodeKey, static_cast<long long>(*passcode_)},
                   {YEPairedDeviceRegistryDevice, phone->toValue()}});
    return empty();
}

common::Result<common::Value> PairingRegistry::enterPasscode(const common::Value& body) {
    if (pairing_ != Pairing::PasscodeRequested || !passcode_) return badRegistryRequest("no passcode was asked for");
    auto entered = body.int64At(p::kPasscodeKey);
    // The range tests are needed beside the text comparison, because passcodeText wraps: with a
    // PIN of 42, an entry of 1000042 also gives "000042" and is stopped only by the upper bound.
    const bool matches = entered && *entered >= 0 &&
                         security::secretsEqual(bytesOf(passcodeText(static_cast<std::uint32_t>(*entered))),
                                                bytesOf(passcodeText(*passcode_))) &&
                         *entered < kPasscodeRange;
    if (!matches) {
        kPairingRegistryLog.error("The passcode the phone entered does not match");
        // One wrong entry ends the whole attempt. The record and PIN go first, then the status
        // passes through Removing to Idle, and with the mode now None the wrist has to advertise
        // again before another PIN can be requested.
        failPairing(kRegistryErrorWrongPasscode, "the passcodes did not match");
        setStatus(kRegistryStatusRemoving);
        endAdvertising();
        setStatus(kRegistryStatusIdle);
        return badRegistryRequest("the passcode does not match");
    }
    // The PIN is used up once matched. The mode stays at Passcode until continuePairing, so state
    // still reports advertising while the pairing is at Begun.
    passcode_.reset();
    pairing_ = Pairing::Begun;
    noticeToWrist(YEPairedDeviceRegistryDeviceDidBeginPairingNotification,
                  {{YEPairedDeviceRegistryDevice, device(*pairingDevice_)->toValue()}});
    return empty();
}

// Builds both the reply to the state query and the base of the dumped file, so a field added here
// shows up in both. The key and PIN must stay out of it.
common::Value PairingRegistry::state() const {
    common::Array devices;
    for (const auto& d : devices_) devices.push_back(d.toValue());
    common::Dictionary out{{std::string(p::kStatusKey), status_},
                           {std::string(p::kCompatibilityStateKey), compatibility_},
                           {std::string(p::kDevicesKey), std::move(devices)},
                           {std::string(p::kPairedLinkKey), pairedLink_},
                           {std::string(p::kSuspendedKey), crashMonitoringSuspended_}};
    if (mode_ != Mode::None)
        out["Advertising"] = common::Dictionary{{std::string(p::kNameKey), advertisingName_},
                                                {std::string(p::kModeKey), mode_ == Mode::OutOfBand ? p::kModeOOB : p::kModePasscode}};
    return out;
}

void PairingRegistry::setStatus(std::int64_t status) {
    // Setting the current value again sends no notice, so callers can set a status without
    // checking it first.
    if (status == status_) return;
    status_ = status;
    noticeToWrist(YEPairedDeviceRegistryStatusDidChange, {{YEPairedDeviceRegistryStatusKey, status}});
}

void PairingRegistry::setCompatibility(std::int64_t state) {
    if (state == compatibility_) return;
    compatibility_ = state;
    noticeToWrist(YEPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification,
                  {{YEPairedDeviceRegistryCompatibilityStateKey, state}});
}

void PairingRegistry::endAdvertising() {
    // Both facts are read before the fields are cleared, so each side is told only if there was a
    // key or an advertisement to withdraw. That makes a repeated call harmless.
    const bool hadKey = !oobKey_.empty();
    const bool was = mode_ != Mode::None;
    mode_ = Mode::None;
    advertisingName_.clear();
    oobKey_.clear();
    if (hadKey) noticeToWrist(YEPairedDeviceRegistryDeviceOOBKeyDidChange);
    if (was) noticeToPhone(p::kAdvertisingNotice);
    // Only the values that advertise set are undone. A status such as Removing, or a compatibility
    // state the phone has since chosen, is left alone.
    if (status_ == kRegistryStatusAdvertising) setStatus(kRegistryStatusIdle);
    if (compatibility_ == kCompatibilityCheck) setCompatibility(kCompatibilityInvalid);
}

void PairingRegistry::failPairing(std::int64_t code, std::string description) {
    common::Dictionary info{{YEPairedDeviceRegistryErrorKey, common::Error(kRegistryErrorDomain, code, std::move(description)).toValue()}};
    // The failed device is copied into the notice before its record is erased. With no pairing
    // device the notice carries just the error.
    if (DeviceRecord* d = pairingDevice_ ? device(*pairingDevice_) : nullptr) info[YEPairedDeviceRegistryDevice] = d->toValue();
    // Only an unpaired record is dropped, so a failure reported after pairing has completed keeps
    // the device in the list.
    if (pairingDevice_) std::erase_if(devices_, [&](const DeviceRecord& d) { return d.identifier == *pairingDevice_ && !d.paired; });
    pairing_ = Pairing::None;
    pairingDevice_.reset();
    passcode_.reset();
    noticeToWrist(YEPairedDeviceRegistryDeviceDidFailToPairNotification, std::move(info));
}

// Adds an unpaired record and makes it the pairing device in one step, which keeps pairingDevice_
// pointing at an existing entry. The caller sets the stage.
PairingRegistry::DeviceRecord& PairingRegistry::newPairingDevice() {
    DeviceRecord record;
    record.identifier = common::Uuid::random().string();
    record.name = "Phone";
    devices_.push_back(record);
    pairingDevice_ = record.identifier;
    return devices_.back();
}

// The pointer leads into the vector and is valid only until devices_ next grows or shrinks. An
// unknown identifier gives null.
PairingRegistry::DeviceRecord* PairingRegistry::device(const std::string& identifier) {
    for (auto& d : devices_)
        if (d.identifier == identifier) return &d;
    return nullptr;
}

// Passes the switch on to the wrist, with the inactive phone first. The registry's own records are
// not consulted or changed, so nothing is dumped.
void PairingRegistry::activeDeviceSwitched(common::Value inactive, common::Value active) {
    noticeToWrist(YEPairedDeviceRegistryDeviceDidBecomeInactive, {{YEPairedDeviceRegistryDevice, std::move(inactive)}});
    noticeToWrist(YEPairedDeviceRegistryDeviceDidBecomeActive, {{YEPairedDeviceRegistryDevice, std::move(active)}});
}

// Wraps the notice in an event of three keys: the event kind, the notice name and its details. The
// details are present even when empty. noticeToPhone builds the same shape for the other side.
void PairingRegistry::noticeToWrist(std::string_view name, common::Dictionary userInfo) {
    common::Value event;
    event.set(std::string(p::kEventKey), p::kRegistryNotice);
    event.set(std::string(p::kNameKey), name);
    event.set(std::string(p::kUserInfoKey), std::move(userInfo));
    tell_(LinkSide::Wrist, std::move(event));
}

void PairingRegistry::noticeToPhone(std::string_view name, common::Dictionary userInfo) {
    common::Value event;
    event.set(std::string(p::kEventKey), p::kRegistryNotice);
    event.set(std::string(p::kNameKey), name);
    event.set(std::string(p::kUserInfoKey), std::move(userInfo));
    tell_(LinkSide::Phone, std::move(event));
}

void PairingRegistry::dump() {
    common::Value snapshot = state();
    // The file shows that a PIN is pending but not its digits.
    snapshot.set("PasscodePending", passcode_.has_value());
    snapshot.set("PasscodeShown", passcodeShown_);
    snapshot.set("Aborts", aborts_);
    snapshot.set("Unpairs", unpairs_);
    auto encoded = common::plist::writeXml(snapshot);
    // dumped_ holds the last text written successfully. It is updated only after the write, so a
    // failed write is tried again at the next dump even if the state has not changed since.
    if (!encoded || *encoded == dumped_) return;
    const auto path = common::fs::hostPath(kRegistryStatePath);
    if (auto written = common::fs::writeFileAtomically(path, *encoded, 0644); !written) {
        kPairingRegistryLog.error("cannot write the registry's state: %@", written.error());
        return;
    }
    dumped_ = std::move(*encoded);
}

}  // namespace platform::companion

/*
 * Runs the simulated device: it takes requests as dictionaries, changes the device's state and
 * tells the attached clients what changed. start has to load that state before requests are
 * handled. handle then finds the request in routes, checks the client's right to control the
 * device and calls the handler; sleep takes its own path because its reply waits for other
 * clients. The state belongs to one queue and has no lock, so timers and clients' answers come
 * back through the weak handle's post before they touch it.
 */
#include "platform/device/Simulator.h"

#include <algorithm>

#include "common/core/Time.h"
#include "common/fs/StateFile.h"
#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "platform/device/DeviceClocks.h"
#include "platform/device/DeviceProfile.h"
#include "platform/device/DeviceProtocol.h"
#include "platform/device/SimulatedDrivers.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/security/Digest.h"
#include "platform/security/Random.h"

namespace platform::device {

namespace {

using protocol::DeviceError;
using Reply = common::Result<common::Dictionary>;

common::Error deviceError(DeviceError code, std::string what) {
    return common::Error(std::string(protocol::kErrorDomain), static_cast<std::int64_t>(code), std::move(what));
}

common::Unexpected badSimulatorArgument(std::string what) {
    return common::Unexpected(deviceError(DeviceError::BadArgument, std::move(what)));
}

common::Result<std::string> requiredString(const common::Value& args, std::string_view key) {
    // A missing key and a value of another type get the same refusal.
    if (const std::string* s = args.stringAt(key)) return *s;
    return badSimulatorArgument("\"" + std::string(key) + "\" must be a string");
}

common::Result<common::Dictionary> requiredDictionary(const common::Value& args, std::string_view key) {
    if (const common::Dictionary* d = args.dictionaryAt(key)) return *d;
    return badSimulatorArgument("\"" + std::string(key) + "\" must be a dictionary");
}

// Elements that are not strings are skipped, and a missing or non-array value gives an empty list.
// Callers give that a meaning: setResolverRecords, for one, removes the set when no records come.
std::vector<std::string> stringsAt(const common::Value& args, std::string_view key) {
    std::vector<std::string> out;
    if (const common::Array* array = args.arrayAt(key))
        for (const common::Value& v : *array)
            if (const std::string* s = v.string()) out.push_back(*s);
    return out;
}

common::Array toArray(const std::vector<std::string>& strings) { return common::Array(strings.begin(), strings.end()); }

// The salt is the HMAC key and the passcode the message, so the same passcode under a new salt
// hashes differently. A hash can be checked only with the salt it was made with, which is why the
// two are kept together.
common::Bytes passcodeHash(const common::Bytes& salt, std::string_view passcode) {
    return security::hmac(security::DigestAlgorithm::Sha256, salt,
                          std::span(reinterpret_cast<const std::uint8_t*>(passcode.data()), passcode.size()));
}

const common::Log kSimulatorLog{"com.tamsor.platform.device", "simulator"};

}  // namespace

Simulator::Simulator(Queue queue, Notifier& notifier, std::filesystem::path stateDir)
    : queue_(std::move(queue)), notifier_(notifier), stateDir_(std::move(stateDir)) {}

// Ends the sleep that enterSleep reported through setDeviceAsleep, so that it does not outlast a
// simulator destroyed while asleep. Clients are told nothing here.
Simulator::~Simulator() {
    if (asleep_) setDeviceAsleep(false);
}

// Pairs each request name with its handler and a flag saying whether the client needs the control
// right. The entries marked false are reads and what ordinary clients do for themselves, such as
// taking assertions, registering for sleep or scheduling wakes. handle enforces the flag before
// the handler runs, so a new request that changes the device for others has to say true here.
const std::map<std::string, Simulator::Route, std::less<>>& Simulator::routes() {
    namespace r = protocol::request;
    // Built on the first call and shared by all simulators, which works because it holds member
    // pointers and no object.
    static const std::map<std::string, Route, std::less<>> table{
        {std::string(r::kCopyProperties), {&Simulator::copyProperties, false}},
        {std::string(r::kSetProperties), {&Simulator::setProperties, true}},
        {std::string(r::kReplaceProfile), {&Simulator::replaceProfile, true}},
        {std::string(r::kReloadProfile), {&Simulator::reloadProfile, true}},
        {std::string(r::kCopyLockState), {&Simulator::copyLockState, false}},
        {std::string(r::kUnlock), {&Simulator::unlock, true}},
        {std::string(r::kLock), {&Simulator::lock, true}},
        {std::string(r::kSetPasscode), {&Simulator::setPasscode, true}},
        {std::string(r::kCreateEscrowKey), {&Simulator::createEscrowKey, true}},
        {std::string(r::kSetStrictProtection), {&Simulator::setStrictProtection, true}},
        {std::string(r::kSetDeviceMode), {&Simulator::setDeviceMode, true}},
        {std::string(r::kCopyPowerSource), {&Simulator::copyPowerSource, false}},
        {std::string(r::kSetPowerSource), {&Simulator::setPowerSource, true}},
        {std::string(r::kCreateAssertion), {&Simulator::createAssertion, false}},
        {std::string(r::kReleaseAssertion), {&Simulator::releaseAssertion, false}},
        {std::string(r::kCopyAssertions), {&Simulator::copyAssertions, false}},
        {std::string(r::kRegisterForSleep), {&Simulator::registerForSleep, false}},
        {std::string(r::kWake), {&Simulator::wake, true}},
        {std::string(r::kCopySleepState), {&Simulator::copySleepState, false}},
        {std::string(r::kScheduleWake), {&Simulator::scheduleWake, false}},
        {std::string(r::kCancelWake), {&Simulator::cancelWake, false}},
        {std::string(r::kCopyScheduledWakes), {&Simulator::copyScheduledWakes, false}},
        {std::string(r::kRequestPowerChange), {&Simulator::requestPowerChange, true}},
        {std::string(r::kCopyPowerChangeRequests), {&Simulator::copyPowerChangeRequests, false}},
        {std::string(r::kCopyThermalLevel), {&Simulator::copyThermalLevel, false}},
        {std::string(r::kSetThermalLevel), {&Simulator::setThermalLevel, true}},
        {std::string(r::kMatchServices), {&Simulator::matchServices, false}},
        {std::string(r::kSetServiceProperties), {&Simulator::setServiceProperties, true}},
        {std::string(r::kAddService), {&Simulator::addService, true}},
        {std::string(r::kRemoveService), {&Simulator::removeService, true}},
        {std::string(r::kOpenUserClient), {&Simulator::openUserClient, true}},
        {std::string(r::kCallStructMethod), {&Simulator::callStructMethod, true}},
        {std::string(r::kCloseUserClient), {&Simulator::closeUserClient, true}},
        {std::string(r::kCopyNvram), {&Simulator::copyNvram, false}},
        {std::string(r::kSetNvram), {&Simulator::setNvram, true}},
        {std::string(r::kDeleteNvram), {&Simulator::deleteNvram, true}},
        {std::string(r::kCopyStoreValues), {&Simulator::copyStoreValues, false}},
        {std::string(r::kSetStoreValue), {&Simulator::setStoreValue, true}},
        {std::string(r::kRemoveStoreValue), {&Simulator::removeStoreValue, true}},
        {std::string(r::kSetInterface), {&Simulator::setInterface, true}},
        {std::string(r::kSetLinkQuality), {&Simulator::setLinkQuality, true}},
        {std::string(r::kCopyNetworkStatus), {&Simulator::copyNetworkStatus, false}},
        {std::string(r::kSetInterfaceTraits), {&Simulator::setInterfaceTraits, true}},
        {std::string(r::kAttach), {&Simulator::attachClient, false}},
        {std::string(r::kSetResolverRecords), {&Simulator::setResolverRecords, true}},
        {std::string(r::kCopyResolverRecords), {&Simulator::copyResolverRecords, false}},
        {std::string(r::kCopyTime), {&Simulator::copyTime, false}},
        {std::string(r::kSetTime), {&Simulator::setTime, true}},
        {std::string(r::kAdvanceClocks), {&Simulator::advanceClocks, true}},
    };
    return table;
}

// Brings up the state in order: profile, registry, NVRAM, settings, clocks, network, resolver and
// last the lock state. The first failure ends the start with that error, with the earlier steps
// already done.
common::Result<void> Simulator::start() {
    checker_.assertCurrent();
    TRY(common::fs::makeDirectories(stateDir_, 0755));
    // A missing file is written from its fallback, so after a first start the folder holds files
    // that can be edited. A file that exists but cannot be read is an error; it is not replaced by
    // the fallback.
    auto loadOr = [&](const char* name, const common::Value& fallback) -> common::Result<common::Value> {
        std::filesystem::path path = stateDir_ / name;
        if (!std::filesystem::exists(path)) {
            TRY(saveFile(name, fallback));
            return fallback;
        }
        return withContext(common::plist::readFile(path), std::string("reading ") + path.string());
    };
    common::Value profile = TRY(loadOr("profile.plist", defaultProfile(BuildKind::Customer)));
    if (!profile.isDictionary()) return badSimulatorArgument("the device profile is not a dictionary");
    profile_ = *profile.dictionary();
    TRY(publisher_.publish(profile_));
    registry_ = TRY(DriverRegistry::fromValue(TRY(loadOr("registry.plist", defaultRegistryTree()))));
    // An edited tree may lack the services the simulator itself keeps.
    if (!registry_.properties(kPowerSourcePath)) TRY(registry_.add("/", "power-source", std::string(kPowerSourceClass), {}));
    if (!registry_.properties(kOptionsPath)) TRY(registry_.add("/", "options", "IODTNVRAM", {}));
    // NVRAM variables live as properties of the options service. setNvram and deleteNvram save
    // that service's whole property set, and this puts it back.
    common::Value nvram = TRY(loadOr("nvram.plist", common::Dictionary{}));
    if (const common::Dictionary* variables = nvram.dictionary())
        TRY(registry_.setProperties(kOptionsPath, *variables));
    // A setting that is missing or of the wrong type leaves its member as it was. The salt and the
    // hash belong together: unlock reads the salt whenever there is a hash, and saveSettings
    // writes both or neither.
    common::Value settings = TRY(loadOr("settings.plist", common::Dictionary{}));
    if (const common::Bytes* salt = settings.dataAt("PasscodeSalt")) passcodeSalt_ = *salt;
    if (const common::Bytes* hash = settings.dataAt("PasscodeHash")) passcodeHash_ = *hash;
    if (const common::Array* escrow = settings.arrayAt("EscrowKeyHashes"))
        for (const common::Value& hash : *escrow)
            if (const common::Bytes* bytes = hash.data()) escrowKeyHashes_.push_back(*bytes);
    strictProtection_ = settings.boolAt("StrictProtection").value_or(false);
    if (const std::string* mode = settings.stringAt("DeviceMode")) deviceMode_ = *mode;
    clockOffset_ = settings.doubleAt("ClockOffset").value_or(0);
    clockAdvance_ = settings.doubleAt("ClockAdvance").value_or(0);
    uptimeAdvance_ = settings.doubleAt("UptimeAdvance").value_or(0);
    if (const std::string* zone = settings.stringAt("TimeZone")) timeZone_ = *zone;
    // Applies the saved shifts again, so a device whose clocks were moved goes on from the moved
    // time after a restart.
    applyDeviceClocks(clockOffset_, clockAdvance_, uptimeAdvance_);
    applyNetwork();
    TRY(resolverPublisher_.publish(resolver_.published()));

    // The lock state is not saved but follows from the passcode. With one, the device starts
    // locked and waits for its first unlock; without one it starts unlocked, and the first unlock
    // is announced at once.
    locked_ = passcodeHash_.has_value();
    unlockedSinceBoot_ = !locked_;
    if (unlockedSinceBoot_) notifier_.post(protocol::kFirstUnlockNotification);
    notifier_.post(protocol::kLockStatusNotification);
    return {};
}

// Ids count up and are not given out again, so an id kept from a detached client cannot name a
// later one.
Simulator::ClientId Simulator::attach(std::shared_ptr<SimulatorClient> client) {
    checker_.assertCurrent();
    ClientId id = nextClient_++;
    clients_[id] = Client{id, std::move(client)};
    return id;
}

// What a client owned goes with it: its assertions and its user clients. Wakes it scheduled stay,
// as they are not tied to a client.
void Simulator::detach(ClientId id) {
    checker_.assertCurrent();
    bool released = std::erase_if(assertions_, [id](const auto& entry) { return entry.second.owner == id; }) > 0;
    std::erase_if(userClients_, [id](const auto& entry) { return entry.second.owner == id; });
    clients_.erase(id);
    // Comes after the client is erased, so the broadcast does not go to the one that left. It can
    // also lock the device, when this client held the last assertion that kept a lock waiting.
    if (released) assertionsReleased();
}

// The lambda gathers every outcome into one answer, so each refusal can simply return and the
// reply is sent in one place. The reply is used once: here, or by sleep when the request is handed
// over.
void Simulator::handle(ClientId id, common::Value request, common::Completion<common::Value> reply) {
    checker_.assertCurrent();
    auto client = clients_.find(id);
    const std::string* name = request.stringAt(protocol::kRequestKey);
    auto answer = [&]() -> Reply {
        // Checked first because the control check below reads through this iterator. A request can
        // still arrive for an id that has been detached.
        if (client == clients_.end()) return common::Unexpected(deviceError(DeviceError::NotFound, "client gone"));
        if (!name) return badSimulatorArgument("no request named");
        bool isSleep = *name == protocol::request::kSleep;
        auto route = routes().find(*name);
        if (!isSleep && route == routes().end())
            return common::Unexpected(deviceError(DeviceError::UnknownRequest, "unknown request " + *name));
        // isSleep has to be tested before the route: sleep is not in the table, so its route is
        // the end iterator and must not be read.
        if ((isSleep || route->second.control) && !client->second.client->mayControl()) {
            kSimulatorLog.notice("refused %{public}s from pid %d", *name, client->second.client->pid());
            return common::Unexpected(deviceError(DeviceError::NotEntitled, *name + " needs the control entitlement"));
        }
        // Says only that the sleep may go ahead; the real reply comes from sleep once the clients
        // have answered.
        if (isSleep) return common::Dictionary{};
        return (this->*route->second.handler)(client->second, request);
    }();
    // The completion moves into sleep, so this path must return before the common reply below
    // would use it again.
    if (answer && name && *name == protocol::request::kSleep) {
        sleep(std::move(reply));
        return;
    }
    // A failure travels as an ordinary value under the error key, so the client has to look for
    // that key in the reply.
    std::move(reply)(answer ? common::Value(std::move(*answer))
                            : common::Value(common::Dictionary{{std::string(protocol::kErrorKey), answer.error().toValue()}}));
}

// Properties

Reply Simulator::copyProperties(Client&, const common::Value& args) {
    // Without "Keys" the whole profile is returned. With it, keys the profile lacks are left out
    // of the answer and raise no error, so an empty list gets an empty dictionary.
    if (!args.contains("Keys")) return common::Dictionary{{"Values", profile_}};
    common::Dictionary values;
    for (const std::string& key : stringsAt(args, "Keys"))
        if (auto it = profile_.find(key); it != profile_.end()) values[key] = it->second;
    return common::Dictionary{{"Values", std::move(values)}};
}

// The one way a running simulator's profile changes. The first loop finds keys that are new or
// differ, the second those that are gone: from {A: 1, B: 2} to {A: 1, C: 3} they find C, then B,
// and the event names B and C.
common::Result<void> Simulator::replaceProfile(common::Dictionary profile) {
    std::vector<std::string> changed;
    for (const auto& [key, value] : profile)
        if (auto it = profile_.find(key); it == profile_.end() || !(it->second == value)) changed.push_back(key);
    for (const auto& [key, value] : profile_)
        if (!profile.contains(key)) changed.push_back(key);
    // An equal profile is neither written, published nor announced, so readers in other processes
    // keep the list they have.
    if (changed.empty()) return {};
    // The file and the publication come before the member, so profile_ changes only when both have
    // succeeded. The broadcast comes last: a client that reads the published properties on hearing
    // it must find the new values.
    TRY(saveFile("profile.plist", profile));
    TRY(publisher_.publish(profile));
    profile_ = std::move(profile);
    std::sort(changed.begin(), changed.end());
    broadcast(protocol::event::kPropertiesChanged, {{"Keys", toArray(changed)}});
    return {};
}

Reply Simulator::setProperties(Client&, const common::Value& args) {
    common::Dictionary values = TRY(requiredDictionary(args, "Values"));
    // The edits go into a copy, because replaceProfile finds what changed by comparing with
    // profile_.
    common::Dictionary profile = profile_;
    const bool systemVersionGiven = values.contains("SystemVersion");
    for (auto& [key, value] : values) {
        // Null stands for removal, so a profile cannot be given a null value this way.
        if (value.isNull()) profile.erase(key);
        else profile[key] = std::move(value);
    }
    // Skipped when the caller named "SystemVersion", even with null: an explicit choice must not
    // be adjusted afterwards.
    if (!systemVersionGiven) keepSystemVersionInStep(profile);
    TRY(replaceProfile(std::move(profile)));
    return common::Dictionary{};
}

Reply Simulator::replaceProfile(Client&, const common::Value& args) {
    TRY(replaceProfile(TRY(requiredDictionary(args, "Profile"))));
    return common::Dictionary{};
}

Reply Simulator::reloadProfile(Client&, const common::Value&) {
    // Takes up a file that was edited while the simulator ran. If it cannot be read or is not a
    // dictionary, the profile in memory stays; if it equals that profile, nothing is announced.
    common::Value profile = TRY(common::plist::readFile(stateDir_ / "profile.plist"));
    if (!profile.isDictionary()) return badSimulatorArgument("the device profile is not a dictionary");
    TRY(replaceProfile(*profile.dictionary()));
    return common::Dictionary{};
}

// Lock state

common::Dictionary Simulator::lockState() const {
    return common::Dictionary{{"PasscodeSet", passcodeHash_.has_value()},
                              {"Locked", locked_},
                              {"UnlockedSinceBoot", unlockedSinceBoot_},
                              {"DeviceMode", deviceMode_},
                              {"StrictProtection", strictProtection_}};
}

// Every lock and unlock after start goes through here. A call that changes nothing returns before
// the notification and the event, so clients hear real transitions only.
void Simulator::setLocked(bool locked) {
    if (locked == locked_) return;
    locked_ = locked;
    kSimulatorLog.info("device %s", locked ? "locked" : "unlocked");
    // Happens at most once per start: the flag is not cleared again, so later unlocks post the
    // lock status alone.
    if (!locked && !unlockedSinceBoot_) {
        unlockedSinceBoot_ = true;
        notifier_.post(protocol::kFirstUnlockNotification);
    }
    notifier_.post(protocol::kLockStatusNotification);
    broadcast(protocol::event::kLockStateChanged, lockState());
}

Reply Simulator::copyLockState(Client&, const common::Value&) { return lockState(); }

// Without a passcode any permitted request unlocks. With one, the given passcode is hashed with
// the stored salt and compared, and a missing passcode counts as wrong.
Reply Simulator::unlock(Client&, const common::Value& args) {
    if (passcodeHash_) {
        const std::string* passcode = args.stringAt("Passcode");
        if (!passcode || passcodeHash(*passcodeSalt_, *passcode) != *passcodeHash_)
            return common::Unexpected(deviceError(DeviceError::WrongPasscode, "wrong passcode"));
    }
    // Drops a lock that was still waiting; otherwise releasing the last assertion would lock a
    // device that had just been unlocked. It comes after the passcode check, so a failed attempt
    // leaves the lock waiting.
    lockPending_ = false;
    setLocked(false);
    return common::Dictionary{};
}

bool Simulator::holdsKeyBagUnlocked() const {
    return std::any_of(assertions_.begin(), assertions_.end(),
                       [](const auto& entry) { return entry.second.type == protocol::kDeviceLockAssertionType; });
}

// While the key bag is asked to stay unlocked, a lock waits until the last such assertion goes.
Reply Simulator::lock(Client&, const common::Value&) {
    // The caller gets the same empty reply whether the device locks now or later. A device already
    // locked falls through to setLocked, which then does nothing.
    if (holdsKeyBagUnlocked() && !locked_) {
        kSimulatorLog.info("lock deferred: the key bag is held unlocked");
        lockPending_ = true;
        return common::Dictionary{};
    }
    setLocked(true);
    return common::Dictionary{};
}

// Call this after the assertions have left assertions_, since it looks at what remains. With two
// lock-delaying assertions and a lock waiting, the first release changes nothing and the second
// locks the device. Release, timeout and detach all end here.
void Simulator::assertionsReleased() {
    broadcast(protocol::event::kAssertionsChanged, {});
    if (lockPending_ && !holdsKeyBagUnlocked()) {
        lockPending_ = false;
        setLocked(true);
    }
}

// The simulator keeps digests of the keys it issued, not the keys, so the offered key is hashed
// and the digest looked up. A missing key is simply not an issued one.
bool Simulator::isIssuedEscrowKey(const common::Value& args) const {
    const common::Bytes* key = args.dataAt("EscrowKey");
    if (!key) return false;
    const common::Bytes hash = security::digest(security::DigestAlgorithm::Sha256, *key);
    return std::find(escrowKeyHashes_.begin(), escrowKeyHashes_.end(), hash) != escrowKeyHashes_.end();
}

// This reply is the one time the key itself leaves the simulator; later only its digest exists.
// Several keys can be valid at once, as a new one does not replace the earlier ones.
Reply Simulator::createEscrowKey(Client&, const common::Value&) {
    if (locked_) return common::Unexpected(deviceError(DeviceError::Locked, "escrow keys are issued only while unlocked"));
    common::Bytes key = security::randomBytes(32);
    escrowKeyHashes_.push_back(security::digest(security::DigestAlgorithm::Sha256, key));
    // Saved before the key is handed over, so a key the client holds is still known after a
    // restart.
    TRY(saveSettings());
    return common::Dictionary{{"EscrowKey", std::move(key)}};
}

// Changing a passcode takes the old one or an issued escrow key; when none is set, neither is
// asked for. A missing or empty new passcode removes the present one. The lock itself does not
// move: setting a passcode on an unlocked device leaves it unlocked.
Reply Simulator::setPasscode(Client&, const common::Value& args) {
    if (passcodeHash_ && !isIssuedEscrowKey(args)) {
        const std::string* old = args.stringAt("OldPasscode");
        if (!old || passcodeHash(*passcodeSalt_, *old) != *passcodeHash_)
            return common::Unexpected(deviceError(DeviceError::WrongPasscode, "wrong passcode"));
    }
    const std::string* passcode = args.stringAt("Passcode");
    if (passcode && !passcode->empty()) {
        // The salt has to be drawn before the hash, which is computed from it. Each new passcode
        // gets a fresh one.
        passcodeSalt_ = security::randomBytes(16);
        passcodeHash_ = passcodeHash(*passcodeSalt_, *passcode);
    } else {
        // Both go together, to keep the rule that a hash always has its salt.
        passcodeSalt_.reset();
        passcodeHash_.reset();
    }
    TRY(saveSettings());
    broadcast(protocol::event::kLockStateChanged, lockState());
    return common::Dictionary{};
}

Reply Simulator::setStrictProtection(Client&, const common::Value& args) {
    // A missing or non-boolean "On" turns strict protection off.
    strictProtection_ = args.boolAt("On").value_or(false);
    TRY(saveSettings());
    broadcast(protocol::event::kLockStateChanged, lockState());
    return common::Dictionary{};
}

Reply Simulator::setDeviceMode(Client&, const common::Value& args) {
    std::string mode = TRY(requiredString(args, "DeviceMode"));
    if (mode != "SingleUser" && mode != "MultiUser") return badSimulatorArgument("DeviceMode is SingleUser or MultiUser");
    deviceMode_ = std::move(mode);
    TRY(saveSettings());
    broadcast(protocol::event::kLockStateChanged, lockState());
    return common::Dictionary{};
}

// Power source and assertions

Reply Simulator::copyPowerSource(Client&, const common::Value&) {
    // Reads without a check because the service is always there: start adds it when the registry
    // file lacks it, and removeService refuses to take it out.
    return *registry_.properties(kPowerSourcePath);
}

// Takes four known keys and ignores any others. Setting values the source already has announces
// nothing.
Reply Simulator::setPowerSource(Client&, const common::Value& args) {
    common::Dictionary changes;
    for (const char* key : {"CurrentCapacity", "MaxCapacity", "ExternalConnected", "IsCharging"})
        if (const common::Value* v = args.find(key)) changes[key] = *v;
    std::vector<std::string> changed = TRY(registry_.setProperties(kPowerSourcePath, changes));
    if (!changed.empty()) {
        // Two audiences hear of one change: those who watch the registry get the service's record,
        // those who watch power get the properties alone.
        serviceChanged(std::string(kPowerSourcePath), protocol::kServicePropertiesChanged);
        broadcast(protocol::event::kPowerSourceChanged, *registry_.properties(kPowerSourcePath));
    }
    return common::Dictionary{};
}

Reply Simulator::createAssertion(Client& client, const common::Value& args) {
    std::string type = TRY(requiredString(args, "Type"));
    std::string name = TRY(requiredString(args, "Name"));
    auto timeout = args.doubleAt("TimeoutSeconds");
    // Written as a negated range so that NaN, which fails every comparison, is refused as well.
    // Without a timeout the assertion lasts until it is released or its client detaches.
    if (timeout && !(*timeout > 0 && *timeout <= 86400)) return badSimulatorArgument("\"TimeoutSeconds\" must be between 0 and 86400");
    const common::Dictionary* properties = args.dictionaryAt("Properties");
    // The assertion keeps both the pid and the client's id. The pid is for listings; ownership is
    // decided by the id, since one process may attach more than once.
    std::uint64_t id = nextAssertion_++;
    assertions_[id] = Assertion{id,         std::move(type), std::move(name), client.client->pid(), client.id, common::now(),
                                properties ? *properties : common::Dictionary{}};
    broadcast(protocol::event::kAssertionsChanged, {});
    if (timeout)
        queue_.after(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(*timeout)), [weak = weak_.get(), id] {
            weak.post([id](Simulator& self) {
                // The timer is not cancelled when the assertion is released early. It then erases
                // nothing and announces nothing, and as ids are not used twice it cannot hit a
                // later assertion.
                if (self.assertions_.erase(id) > 0) self.assertionsReleased();
            });
        });
    return common::Dictionary{{"AssertionID", common::Value::uint64(id)}};
}

Reply Simulator::releaseAssertion(Client& client, const common::Value& args) {
    auto id = args.uint64At("AssertionID");
    // A missing or malformed id ends in the same "not found" as an unknown one.
    auto it = id ? assertions_.find(*id) : assertions_.end();
    if (it == assertions_.end()) return common::Unexpected(deviceError(DeviceError::NotFound, "no such assertion"));
    // A client releases its own assertions; a controller any.
    if (it->second.owner != client.id && !client.client->mayControl())
        return common::Unexpected(deviceError(DeviceError::NotEntitled, "the assertion belongs to another process"));
    assertions_.erase(it);
    assertionsReleased();
    return common::Dictionary{};
}

Reply Simulator::copyAssertions(Client&, const common::Value&) {
    common::Array list;
    for (const auto& [id, a] : assertions_)
        list.push_back(common::Dictionary{{"AssertionID", common::Value::uint64(id)},
                                          {"Type", a.type},
                                          {"Name", a.name},
                                          {"Pid", static_cast<std::int64_t>(a.pid)},
                                          {"Created", a.created},
                                          {"Properties", a.properties}});
    return common::Dictionary{{"Assertions", std::move(list)}};
}

// Sleep and wake

Reply Simulator::registerForSleep(Client& client, const common::Value&) {
    client.sleepRegistered = true;
    return common::Dictionary{};
}

// Puts a question to each client registered for sleep and calls done once, with the pids of those
// that refused. A client is settled by its answer or by the timeout, whichever comes first.
// Silence, a failed reply and a reply without "Allow" all count as consent, so a stuck client can
// delay sleep but not prevent it.
void Simulator::askSleepClients(std::string_view question, common::OnceCallback<void(std::vector<pid_t>)> done) {
    // Shared by the callbacks of one round, and so alive until the last of them is gone, after
    // askSleepClients has long returned.
    struct Round {
        std::size_t pending = 0;
        std::vector<pid_t> refused;
        common::OnceCallback<void(std::vector<pid_t>)> done;
        bool finished = false;
        void answered() {
            if (--pending == 0 && !finished) {
                finished = true;
                std::move(done)(std::move(refused));
            }
        }
    };
    auto round = std::make_shared<Round>();
    round->done = std::move(done);
    round->pending = 1;  // held until every question is out
    for (auto& [id, c] : clients_) {
        if (!c.sleepRegistered) continue;
        ++round->pending;
        pid_t pid = c.client->pid();
        // One flag per client, shared by its answer and its timer. Without it a client that
        // answered would be counted again when its timer fires, and the round would end before
        // others had answered.
        auto answered = std::make_shared<bool>(false);
        // Holds the simulator as a bare pointer, so it must be called only from inside the weak
        // handle's post, as both callers below do.
        auto finish = [this, round, answered, pid](bool allow) {
            checker_.assertCurrent();
            if (*answered) return;
            *answered = true;
            if (!allow) round->refused.push_back(pid);
            round->answered();
        };
        c.client->ask(common::Dictionary{{std::string(protocol::kEventKey), question}},
                      [weak = weak_.get(), finish](common::Result<common::Value> answer) mutable {
                          bool allow = !answer || answer->boolAt("Allow").value_or(true);
                          // finish changes the round and asserts the simulator's queue, so the
                          // answer is posted there and not handled where it arrives.
                          weak.post([finish, allow](Simulator&) { finish(allow); });
                      });
        queue_.after(answerTimeout_, [weak = weak_.get(), finish]() mutable {
            weak.post([finish](Simulator&) { finish(true); });
        });
    }
    // Gives back the extra count. With no registered client this calls done at once, inside this
    // call. With two, pending is 3, falls to 2 here when neither has answered yet, and reaches 0
    // with the second answer.
    round->answered();
}

// Sleep takes two rounds. The first asks whether the device may sleep, and one refusal cancels it;
// the second says that it will, and waits for clients to get ready. The requester's reply travels
// through both callbacks and is sent at the end.
void Simulator::sleep(common::Completion<common::Value> reply) {
    checker_.assertCurrent();
    // A second request does not join the first but is answered with the state as it is: "Slept" is
    // true when the device is asleep, false while another request is still asking.
    if (asleep_ || sleepInProgress_) {
        std::move(reply)(common::Value(common::Dictionary{{"Slept", asleep_}, {"CancelledBy", common::Array{}}}));
        return;
    }
    // Stays set through both rounds and is cleared on either way out; left set, it would turn away
    // every later sleep request.
    sleepInProgress_ = true;
    askSleepClients(protocol::event::kCanSystemSleep, [this, reply = std::move(reply)](std::vector<pid_t> refused) mutable {
        common::Array refusedBy;
        for (pid_t pid : refused) refusedBy.push_back(static_cast<std::int64_t>(pid));
        if (!refused.empty()) {
            sleepInProgress_ = false;
            kSimulatorLog.info("sleep cancelled by %zu clients", refused.size());
            // Goes to all registered clients, those that agreed included, because they may already
            // have prepared for the sleep.
            tellSleepClients(protocol::event::kSystemWillNotSleep);
            std::move(reply)(common::Value(common::Dictionary{{"Slept", false}, {"CancelledBy", std::move(refusedBy)}}));
            return;
        }
        // Refusals no longer count in this round, so the list is ignored. The round still matters
        // for its waiting: it gives clients until the timeout to finish before the device sleeps.
        askSleepClients(protocol::event::kSystemWillSleep, [this, reply = std::move(reply)](std::vector<pid_t>) mutable {
            sleepInProgress_ = false;
            enterSleep();
            std::move(reply)(common::Value(common::Dictionary{{"Slept", true}, {"CancelledBy", common::Array{}}}));
        });
    });
}

void Simulator::enterSleep() {
    asleep_ = true;
    // Marks this sleep, so its wake timer cannot end another. If sleep 4 is ended by hand and
    // sleep 5 begins, the timer of sleep 4 finds 5 and does nothing.
    ++sleepGeneration_;
    setDeviceAsleep(true);
    kSimulatorLog.info("device asleep");
    broadcast(protocol::event::kSleepStateChanged, {{"Asleep", true}});
    // The earliest scheduled wake ends the sleep.
    std::optional<common::Date> earliest;
    // Picks the smallest date; an entry without a date is passed over.
    for (const common::Value& w : wakes_)
        if (auto date = w.find("Date") ? w.find("Date")->asDate() : std::nullopt; date && (!earliest || *date < *earliest))
            earliest = date;
    // With no wake scheduled, the sleep lasts until a wake request.
    if (!earliest) return;
    queue_.afterDeadline(Deadline::at(*earliest), [weak = weak_.get(), generation = sleepGeneration_] {
        weak.post([generation](Simulator& self) {
            if (self.asleep_ && self.sleepGeneration_ == generation) self.leaveSleep();
        });
    });
}

// Both callers check that the device is asleep first, so clients do not hear of a wake that did
// not happen.
void Simulator::leaveSleep() {
    asleep_ = false;
    setDeviceAsleep(false);
    kSimulatorLog.info("device awake");
    const common::Date now = common::now();
    // Wakes whose time has come are used up, whatever ended the sleep; otherwise a past one would
    // be picked as the earliest at the next sleep. Later ones stay.
    std::erase_if(wakes_, [&](const common::Value& w) {
        auto date = w.find("Date") ? w.find("Date")->asDate() : std::nullopt;
        return date && *date <= now;
    });
    // The state change goes to all clients, the power-on message only to those registered for
    // sleep.
    broadcast(protocol::event::kSleepStateChanged, {{"Asleep", false}});
    tellSleepClients(protocol::event::kSystemHasPoweredOn);
}

// Delivers without waiting for an answer, for messages that leave a client nothing to decide;
// questions go through askSleepClients.
void Simulator::tellSleepClients(std::string_view message) {
    for (auto& [id, c] : clients_)
        if (c.sleepRegistered) c.client->deliver(common::Dictionary{{std::string(protocol::kEventKey), message}});
}

Reply Simulator::wake(Client&, const common::Value&) {
    // Waking a device that is awake succeeds and announces nothing.
    if (asleep_) leaveSleep();
    return common::Dictionary{};
}

Reply Simulator::copySleepState(Client&, const common::Value&) { return common::Dictionary{{"Asleep", asleep_}}; }

// Only records the wake; enterSleep looks through the list when the device goes to sleep. The same
// date and name may be recorded twice.
Reply Simulator::scheduleWake(Client& client, const common::Value& args) {
    const common::Value* date = args.find("Date");
    if (!date || !date->isDate()) return badSimulatorArgument("\"Date\" must be a date");
    std::string by = TRY(requiredString(args, "ScheduledBy"));
    wakes_.push_back(common::Dictionary{{"Date", *date},
                                        {"ScheduledBy", std::move(by)},
                                        {"UserVisible", args.boolAt("UserVisible").value_or(false)},
                                        {"Pid", static_cast<std::int64_t>(client.client->pid())}});
    return common::Dictionary{};
}

Reply Simulator::cancelWake(Client&, const common::Value& args) {
    const common::Value* date = args.find("Date");
    std::string by = TRY(requiredString(args, "ScheduledBy"));
    // The date and the name must both match, and all entries that match go, duplicates included.
    // Without a date nothing matches, so the request ends in "not found".
    auto removed = std::erase_if(wakes_, [&](const common::Value& w) {
        return date && w.find("Date") && *w.find("Date") == *date && w.stringAt("ScheduledBy") && *w.stringAt("ScheduledBy") == by;
    });
    if (removed == 0) return common::Unexpected(deviceError(DeviceError::NotFound, "no such scheduled wake"));
    return common::Dictionary{};
}

Reply Simulator::copyScheduledWakes(Client&, const common::Value&) { return common::Dictionary{{"Wakes", wakes_}}; }

Reply Simulator::requestPowerChange(Client& client, const common::Value& args) {
    std::string kind = TRY(requiredString(args, "Kind"));
    // An erase is what the paired-device registry asks for when it unpairs to obliterate.
    if (kind != "Reboot" && kind != "Shutdown" && kind != "Erase") return badSimulatorArgument("\"Kind\" is Reboot, Shutdown or Erase");
    // Logged before the record below takes the string by move. The request is kept for
    // copyPowerChangeRequests, and the simulator neither restarts, stops nor erases anything.
    kSimulatorLog.notice("%{public}s requested by pid %d (recorded only)", kind, client.client->pid());
    powerChangeRequests_.push_back(common::Dictionary{{"Kind", std::move(kind)},
                                                      {"Reason", std::string(args.find("Reason") ? args.find("Reason")->stringOr("") : "")},
                                                      {"Pid", static_cast<std::int64_t>(client.client->pid())},
                                                      {"Date", common::now()}});
    return common::Dictionary{};
}

Reply Simulator::copyPowerChangeRequests(Client&, const common::Value&) {
    return common::Dictionary{{"Requests", powerChangeRequests_}};
}

Reply Simulator::copyThermalLevel(Client&, const common::Value&) { return common::Dictionary{{"Level", thermalLevel_}}; }

Reply Simulator::setThermalLevel(Client&, const common::Value& args) {
    auto level = args.int64At("Level");
    if (!level || *level < 0) return badSimulatorArgument("\"Level\" must be a non-negative integer");
    // Setting the present level again succeeds without an event.
    if (*level != thermalLevel_) {
        thermalLevel_ = *level;
        broadcast(protocol::event::kThermalChanged, {{"Level", thermalLevel_}});
    }
    return common::Dictionary{};
}

// Driver registry and NVRAM

void Simulator::serviceChanged(common::Value record, std::string_view change) {
    common::Dictionary event = record.dictionary() ? *record.dictionary() : common::Dictionary{};
    event["Change"] = change;
    broadcast(protocol::event::kRegistryChanged, std::move(event));
}

// Looks the service up again, so the event carries its properties as they are after the change. It
// finds nothing once a service has been removed, which is why removeService hands over the removed
// records instead.
void Simulator::serviceChanged(const std::string& path, std::string_view change) {
    for (common::Value& record : registry_.match(ServiceMatch::byPath(path))) serviceChanged(std::move(record), change);
}

Reply Simulator::matchServices(Client&, const common::Value& args) {
    // A criterion that is missing or of the wrong type stays unset and does not fail the request.
    ServiceMatch match;
    if (const std::string* c = args.stringAt("Class")) match.serviceClass = *c;
    if (const std::string* n = args.stringAt("Name")) match.name = *n;
    if (const std::string* p = args.stringAt("Path")) match.path = *p;
    if (const common::Dictionary* properties = args.dictionaryAt("Properties")) match.properties = *properties;
    return common::Dictionary{{"Services", registry_.match(match)}};
}

Reply Simulator::setServiceProperties(Client&, const common::Value& args) {
    std::string path = TRY(requiredString(args, "Path"));
    common::Dictionary properties = TRY(requiredDictionary(args, "Properties"));
    std::vector<std::string> changed = TRY(registry_.setProperties(path, properties));
    if (!changed.empty()) serviceChanged(path, protocol::kServicePropertiesChanged);
    return common::Dictionary{{"Keys", toArray(changed)}};
}

Reply Simulator::addService(Client&, const common::Value& args) {
    std::string parent = TRY(requiredString(args, "Parent"));
    std::string name = TRY(requiredString(args, "Name"));
    std::string serviceClass = TRY(requiredString(args, "Class"));
    common::Dictionary properties;
    if (const common::Dictionary* p = args.dictionaryAt("Properties")) properties = *p;
    std::string path = TRY(registry_.add(parent, std::move(name), std::move(serviceClass), std::move(properties),
                                         serviceStateFrom(args.dictionaryAt("State"))));
    // Announced under the path the registry returned, which is also what the client gets to use in
    // later requests.
    serviceChanged(path, protocol::kServicePublished);
    return common::Dictionary{{"Path", path}};
}

Reply Simulator::removeService(Client&, const common::Value& args) {
    std::string path = TRY(requiredString(args, "Path"));
    // Other handlers read the properties of these two services without a check, so both have to
    // exist as long as the simulator runs.
    if (path == kPowerSourcePath || path == kOptionsPath) return badSimulatorArgument(path + " cannot be removed");
    // User clients open on a removed service are left in place; callStructMethod tells their
    // owners that the driver is gone.
    for (common::Value& removed : TRY(registry_.remove(path))) serviceChanged(std::move(removed), protocol::kServiceTerminated);
    return common::Dictionary{};
}

Reply Simulator::openUserClient(Client& client, const common::Value& args) {
    std::string path = TRY(requiredString(args, "Path"));
    const std::optional<std::int64_t> type = args.int64At("Type");
    if (!type) return badSimulatorArgument("\"Type\" must be an integer");
    common::Array services = registry_.match(ServiceMatch::byPath(path));
    if (services.empty()) return common::Unexpected(deviceError(DeviceError::NotFound, "no service at " + path));
    const SimulatedDriver* driver = simulatedDriverFor(services.front().stringAt("Class") ? *services.front().stringAt("Class") : "");
    // A service without a driver and a type the driver does not offer are refused alike, so no
    // connection is recorded for either.
    if (!driver || !driver->offersUserClient(*type))
        return badSimulatorArgument(path + " offers no user client of type " + std::to_string(*type));
    const std::uint64_t connection = nextUserClient_++;
    // The path is kept, not the service, so each call can see whether the service is still there.
    userClients_[connection] = UserClient{client.id, std::move(path)};
    return common::Dictionary{{"Connection", common::Value::uint64(connection)}};
}

Reply Simulator::callStructMethod(Client& client, const common::Value& args) {
    // A missing connection number is looked up as 0. Another client's connection gets the same
    // answer as one that does not exist, so numbers cannot be used across clients.
    auto connection = userClients_.find(args.uint64At("Connection").value_or(0));
    if (connection == userClients_.end() || connection->second.owner != client.id)
        return common::Unexpected(deviceError(DeviceError::NotFound, "no such user client"));
    const std::optional<std::int64_t> selector = args.int64At("Selector");
    const std::optional<std::int64_t> capacity = args.int64At("OutputSize");
    const common::Bytes* input = args.dataAt("Input");
    if (!selector || *selector < 0 || !capacity || *capacity < 0 || !input)
        return badSimulatorArgument("\"Selector\", \"OutputSize\" and \"Input\" are required");
    // Matched anew on each call, because the service may have gone since the last one and the
    // driver has to see its current properties.
    common::Array services = registry_.match(ServiceMatch::byPath(connection->second.path));
    // The service went away under its user client.
    if (services.empty()) return common::Dictionary{{"Result", kDriverNotAttached}, {"Output", common::Bytes{}}};
    const std::string* serviceClass = services.front().stringAt("Class");
    const SimulatedDriver* driver = simulatedDriverFor(serviceClass ? *serviceClass : "");
    const common::Dictionary* properties = services.front().dictionaryAt("Properties");
    DriverCall call{static_cast<std::uint32_t>(*selector), *input, static_cast<std::size_t>(*capacity)};
    DriverCallOutcome outcome = driver->callStruct(call, properties ? *properties : common::Dictionary{});
    // Holds the reply to the size the client asked for, whatever the driver returned: with a
    // capacity of 4, ten bytes of output are cut to the first four.
    if (outcome.output.size() > call.outputCapacity) outcome.output.resize(call.outputCapacity);
    if (!outcome.propertyChanges.empty()) {
        // Drivers keep no state, so this write is what lets a call build on the one before, as
        // with a count that goes from 1 to 2.
        std::vector<std::string> changed = TRY(registry_.setProperties(connection->second.path, outcome.propertyChanges));
        if (!changed.empty()) serviceChanged(connection->second.path, protocol::kServicePropertiesChanged);
    }
    // A driver's refusal goes back as a result code in a successful reply; a failed request means
    // that the driver was not reached or its changes could not be stored.
    return common::Dictionary{{"Result", outcome.result}, {"Output", std::move(outcome.output)}};
}

Reply Simulator::closeUserClient(Client& client, const common::Value& args) {
    auto connection = userClients_.find(args.uint64At("Connection").value_or(0));
    if (connection == userClients_.end() || connection->second.owner != client.id)
        return common::Unexpected(deviceError(DeviceError::NotFound, "no such user client"));
    userClients_.erase(connection);
    return common::Dictionary{};
}

Reply Simulator::copyNvram(Client&, const common::Value&) {
    return common::Dictionary{{"Variables", *registry_.properties(kOptionsPath)}};
}

Reply Simulator::setNvram(Client&, const common::Value& args) {
    std::string name = TRY(requiredString(args, "Name"));
    const common::Value* value = args.find("Value");
    // Null is refused because in the registry it means removal, which is deleteNvram's work.
    if (!value || value->isNull()) return badSimulatorArgument("\"Value\" is required");
    TRY(registry_.setProperties(kOptionsPath, {{name, *value}}));
    // Writes the whole property set of the options service, as start reads the file back in one
    // piece. Unlike most setters, this one announces the change even when the value was the same.
    TRY(saveFile("nvram.plist", *registry_.properties(kOptionsPath)));
    serviceChanged(std::string(kOptionsPath), protocol::kServicePropertiesChanged);
    return common::Dictionary{};
}

Reply Simulator::deleteNvram(Client&, const common::Value& args) {
    std::string name = TRY(requiredString(args, "Name"));
    // Null removes the property. If the registry reports no changed key, the variable was not
    // there, and neither the file nor the clients are touched.
    std::vector<std::string> changed = TRY(registry_.setProperties(kOptionsPath, {{name, common::Value()}}));
    if (changed.empty()) return common::Unexpected(deviceError(DeviceError::NotFound, "no NVRAM variable " + name));
    TRY(saveFile("nvram.plist", *registry_.properties(kOptionsPath)));
    serviceChanged(std::string(kOptionsPath), protocol::kServicePropertiesChanged);
    return common::Dictionary{};
}

// Dynamic store and network

void Simulator::storeChanged(std::vector<std::string> keys) {
    if (!keys.empty()) broadcast(protocol::event::kStoreChanged, {{"Keys", toArray(keys)}});
}

// Runs after every change to network_ and once in start. A failed publication is logged and does
// not stop the rest, so clients still get both events.
void Simulator::applyNetwork() {
    // Published before anything is answered or announced: once a change returns, every process
    // reads the new status.
    if (auto published = networkPublisher_.publish(network_.status()); !published)
        kSimulatorLog.error("cannot publish the network status: %{public}@", published.error());
    // The network's entries in the store are replaced as a group, so entries for something that no
    // longer exists disappear. Clients are told only of the keys that replacePrefix returns.
    storeChanged(store_.replacePrefix(std::string(kNetworkStatePrefix), network_.storeEntries()));
    broadcast(protocol::event::kNetworkChanged, network_.status());
}

Reply Simulator::copyStoreValues(Client&, const common::Value& args) {
    return common::Dictionary{{"Values", TRY(store_.copy(stringsAt(args, "Keys"), stringsAt(args, "Patterns")))}};
}

Reply Simulator::setStoreValue(Client&, const common::Value& args) {
    std::string key = TRY(requiredString(args, "Key"));
    const common::Value* value = args.find("Value");
    if (!value) return badSimulatorArgument("\"Value\" is required");
    // Announced only when the store reports a change. Unlike setNvram, this request accepts null
    // as a value.
    if (store_.set(key, *value)) storeChanged({key});
    return common::Dictionary{};
}

Reply Simulator::removeStoreValue(Client&, const common::Value& args) {
    std::string key = TRY(requiredString(args, "Key"));
    // Removing a key that is not there succeeds quietly, where deleteNvram would answer "not
    // found".
    if (store_.remove(key)) storeChanged({key});
    return common::Dictionary{};
}

Reply Simulator::setInterface(Client&, const common::Value& args) {
    std::string name = TRY(requiredString(args, "Interface"));
    auto up = args.boolAt("Up");
    if (!up) return badSimulatorArgument("\"Up\" must be a boolean");
    const std::string* address = args.stringAt("Address");
    // A missing address is passed as an empty one. "Cellular" is passed on as an optional, so
    // leaving it out remains distinct from false.
    network_.setInterface(name, *up, address ? *address : "", args.boolAt("Cellular"));
    applyNetwork();
    return common::Dictionary{};
}

Reply Simulator::setLinkQuality(Client&, const common::Value& args) {
    std::string name = TRY(requiredString(args, "Interface"));
    auto quality = args.int64At("LinkQuality");
    if (!quality) return badSimulatorArgument("\"LinkQuality\" must be an integer");
    // A refusal returns before applyNetwork, so nothing is published or announced for it.
    TRY(network_.setLinkQuality(name, *quality));
    applyNetwork();
    return common::Dictionary{};
}

Reply Simulator::copyNetworkStatus(Client&, const common::Value&) { return network_.status(); }

// Nothing to do: sending the request is enough to make the client known to the service, which
// tells events only to clients it has heard from.
Reply Simulator::attachClient(Client&, const common::Value&) { return common::Dictionary{}; }

Reply Simulator::setInterfaceTraits(Client&, const common::Value& args) {
    std::string name = TRY(requiredString(args, "Interface"));
    NetworkState::Traits traits;
    if (const std::string* type = args.stringAt("Type")) traits.type = *type;
    // Traits not given stay unset and do not become false, so setTraits can tell the two apart.
    traits.expensive = args.boolAt("Expensive");
    traits.constrained = args.boolAt("Constrained");
    traits.suspended = args.boolAt("Suspended");
    traits.radioHot = args.boolAt("RadioHot");
    TRY(network_.setTraits(name, traits));
    applyNetwork();
    return common::Dictionary{};
}

Reply Simulator::setResolverRecords(Client&, const common::Value& args) {
    std::string name = TRY(requiredString(args, "Name"));
    std::string type = TRY(requiredString(args, "Type"));
    const auto ttl = args.int64At("TimeToLive").value_or(ResolverTable::kDefaultTimeToLive);
    // Checked before the value is narrowed: 4294967296 would otherwise become a time to live of 0.
    if (ttl < 0 || ttl > UINT32_MAX) return badSimulatorArgument("\"TimeToLive\" is seconds in 32 bits");
    TRY(resolver_.set(name, type, stringsAt(args, "Records"), static_cast<std::uint32_t>(ttl)));
    // Published before the reply, so once the client has its answer other processes find the new
    // records too. set has already refused bad input, so a rejected record does not get this far.
    TRY(resolverPublisher_.publish(resolver_.published()));
    return common::Dictionary{};
}

Reply Simulator::copyResolverRecords(Client&, const common::Value& args) {
    std::string name = TRY(requiredString(args, "Name"));
    std::string type = TRY(requiredString(args, "Type"));
    ResolverTable::Answer answer = resolver_.lookup(name, type);
    // "NameExists" separates a name that is unknown from one that merely has no records of the
    // type asked.
    return common::Dictionary{{"NameExists", answer.nameExists},
                              {"Records", toArray(answer.records)},
                              {"TimeToLive", static_cast<std::int64_t>(answer.timeToLive)}};
}

// Time

Reply Simulator::copyTime(Client&, const common::Value&) {
    return common::Dictionary{
        {"Offset", clockOffset_}, {"TimeZone", timeZone_}, {"ClockAdvance", clockAdvance_}, {"UptimeAdvance", uptimeAdvance_}};
}

Reply Simulator::setTime(Client& client, const common::Value& args) {
    auto offset = args.doubleAt("Offset");
    const std::string* zone = args.stringAt("TimeZone");
    // A zone names a file of the zone database; a name that could climb out of it is refused.
    if (zone && (zone->empty() || zone->find("..") != std::string::npos || zone->front() == '/'))
        return badSimulatorArgument("malformed time zone " + *zone);
    // Only a real difference counts. A request that gives neither value, or repeats the present
    // ones, returns below without saving or announcing anything.
    bool clockSet = offset && *offset != clockOffset_;
    bool zoneSet = zone && *zone != timeZone_;
    if (clockSet) clockOffset_ = *offset;
    if (zoneSet) timeZone_ = *zone;
    if (!clockSet && !zoneSet) return common::Dictionary{};
    TRY(saveSettings());
    if (clockSet) applyDeviceClocks(clockOffset_, clockAdvance_, uptimeAdvance_);
    // copyTime ignores its arguments, so it serves to give the event the same form as the reply to
    // a time query.
    broadcast(protocol::event::kTimeChanged, TRY(copyTime(client, args)));
    // The clock and the zone each have a notification of their own, posted only when that one
    // changed; the last one is posted for either.
    if (clockSet) notifier_.post(protocol::kClockSetNotification);
    if (zoneSet) notifier_.post(protocol::kTimeZoneNotification);
    notifier_.post(protocol::kSignificantTimeChangeNotification);
    return common::Dictionary{};
}

Reply Simulator::advanceClocks(Client& client, const common::Value& args) {
    auto seconds = args.doubleAt("Seconds");
    // A day at most per call keeps the sums far from overflowing the clocks' nanoseconds.
    if (!seconds || !(*seconds > 0 && *seconds <= 86400)) return badSimulatorArgument("\"Seconds\" must be between 0 and 86400");
    // Wall time and the clock that runs through sleep move together; uptime stands still while the
    // device sleeps. From zero, 60 seconds awake and then 60 asleep give an offset of 120, a clock
    // advance of 120 and an uptime advance of 60.
    clockOffset_ += *seconds;
    clockAdvance_ += *seconds;
    if (!asleep_) uptimeAdvance_ += *seconds;
    TRY(saveSettings());
    applyDeviceClocks(clockOffset_, clockAdvance_, uptimeAdvance_);
    // Clients get the event, but none of the notifications setTime posts: time has passed here,
    // nobody has set the clock.
    broadcast(protocol::event::kTimeChanged, TRY(copyTime(client, args)));
    return common::Dictionary{};
}

// Plumbing

void Simulator::broadcast(std::string_view event, common::Dictionary payload) {
    payload[std::string(protocol::kEventKey)] = event;
    // Goes to every attached client, including the one whose request caused it. That client is
    // sent the event before its reply, since handle replies only after the handler has returned.
    for (auto& [id, c] : clients_) c.client->deliver(payload);
}

common::Result<void> Simulator::saveFile(const char* name, const common::Value& value) const {
    common::Bytes bytes = TRY(common::plist::writeXml(value));
    // Written atomically, so a reader, or a start after a crash, finds the old file or the new one
    // and not a part.
    return common::fs::writeFileAtomically(stateDir_ / name, bytes, 0644);
}

// Writes everything that start reads back from this file, so a new setting has to be added in both
// places. The lock state, assertions and scheduled wakes are left out on purpose of this format:
// they last only as long as the simulator runs.
common::Result<void> Simulator::saveSettings() const {
    common::Dictionary settings{{"StrictProtection", strictProtection_},
                                {"DeviceMode", deviceMode_},
                                {"ClockOffset", clockOffset_},
                                {"ClockAdvance", clockAdvance_},
                                {"UptimeAdvance", uptimeAdvance_},
                                {"TimeZone", timeZone_}};
    // The hash stands for both; without a passcode neither key is written, which start reads as a
    // device without one.
    if (passcodeHash_) {
        settings["PasscodeSalt"] = *passcodeSalt_;
        settings["PasscodeHash"] = *passcodeHash_;
    }
    if (!escrowKeyHashes_.empty()) {
        common::Array hashes;
        for (const common::Bytes& hash : escrowKeyHashes_) hashes.emplace_back(hash);
        settings["EscrowKeyHashes"] = common::Value(std::move(hashes));
    }
    TRY(saveFile("settings.plist", settings));
    return {};
}

}  // namespace platform::device

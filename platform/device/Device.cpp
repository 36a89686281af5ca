#include "platform/device/Device.h"

#include <mutex>

#include "common/core/Time.h"
#include "platform/device/DeviceClocks.h"
#include "platform/device/DeviceProtocol.h"
#include "platform/device/DeviceTransport.h"
#include "platform/device/DynamicStore.h"
#include "platform/device/PublishedProperties.h"
#include "platform/device/ResolverTable.h"
#include "platform/device/SystemNotifier.h"
#include "platform/dispatch/DeviceClockAdvance.h"
#include "platform/dispatch/DispatchTime.h"

namespace platform::device {

namespace {

namespace r = protocol::request;

std::mutex gSharedMutex;
std::shared_ptr<Device> gShared;

class EntryObservation final : public DeviceObservation {
public:
    EntryObservation(std::weak_ptr<Device::Events> events, std::shared_ptr<Device::Events::Entry> entry)
        : events_(std::move(events)), entry_(std::move(entry)) {}
    ~EntryObservation() override {
        if (auto events = events_.lock()) events->remove(entry_);
    }

private:
    std::weak_ptr<Device::Events> events_;
    std::shared_ptr<Device::Events::Entry> entry_;
};

std::vector<std::string> stringsIn(const common::Dictionary& d, std::string_view key) {
    std::vector<std::string> out;
    auto it = d.find(key);
    if (it != d.end() && it->second.array())
        for (const common::Value& v : *it->second.array())
            if (v.string()) out.push_back(*v.string());
    return out;
}

common::Array toArray(const std::vector<std::string>& strings) { return common::Array(strings.begin(), strings.end()); }

pid_t pidAt(const common::Value& v) { return static_cast<pid_t>(v.int64At("Pid").value_or(0)); }

const common::Value& at(const common::Dictionary& d, std::string_view key) {
    static const common::Value kNull;
    auto it = d.find(key);
    return it == d.end() ? kNull : it->second;
}

common::Result<void> done(common::Result<common::Dictionary> reply) {
    TRY(std::move(reply));
    return {};
}

}  // namespace

void applyDeviceClocks(double offset, double continuousAdvance, double uptimeAdvance) {
    auto nanos = [](double seconds) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)); };
    common::setWallClockOffsetForDevice(offset);
    noteWallClockChanged();
    setDeviceClockAdvance({nanos(continuousAdvance), nanos(uptimeAdvance)});
}

LockState LockState::fromValue(const common::Value& v) {
    return LockState{v.boolAt("PasscodeSet").value_or(false), v.boolAt("Locked").value_or(false),
                     v.boolAt("UnlockedSinceBoot").value_or(false), v.boolAt("StrictProtection").value_or(false),
                     std::string(v.find("DeviceMode") ? v.find("DeviceMode")->stringOr("") : "")};
}

PowerSource PowerSource::fromValue(const common::Value& v) {
    return PowerSource{v.int64At("CurrentCapacity").value_or(0), v.int64At("MaxCapacity").value_or(0),
                       v.boolAt("ExternalConnected").value_or(false), v.boolAt("IsCharging").value_or(false)};
}

std::shared_ptr<Device> Device::connect() { return std::make_shared<Device>(makeRemoteTransport(), systemNotifier()); }

std::shared_ptr<Device> Device::inProcess(Simulator& simulator, Notifier& notifier) {
    return std::make_shared<Device>(makeInProcessTransport(simulator), notifier);
}

Device& Device::shared() {
    std::lock_guard lock(gSharedMutex);
    if (!gShared) gShared = connect();
    return *gShared;
}

void Device::setSharedForTesting(std::shared_ptr<Device> device) {
    std::lock_guard lock(gSharedMutex);
    gShared = std::move(device);
}

Device::Device(std::unique_ptr<Transport> transport, Notifier& notifier)
    : events_(std::make_shared<Events>()),
      transport_(std::move(transport)),
      published_(std::make_unique<PublishedProperties>(transport_->stateDir())),
      networkPublished_(std::make_unique<PublishedProperties>(transport_->stateDir(), "network")),
      resolverPublished_(std::make_unique<PublishedProperties>(transport_->stateDir(), "resolver")),
      notifier_(notifier) {
    transport_->start(events_);
}

Device::~Device() = default;

common::Result<common::Dictionary> Device::request(std::string_view name, common::Dictionary arguments) {
    arguments[std::string(protocol::kRequestKey)] = name;
    common::Value reply = TRY(transport_->request(std::move(arguments)));
    if (const common::Value* error = reply.find(protocol::kErrorKey)) {
        if (auto decoded = common::Error::fromValue(*error)) return common::Unexpected(*decoded);
        return common::Unexpected(common::Error(common::PlatformError::Malformed, "malformed error in a device reply"));
    }
    if (!reply.isDictionary())
        return common::Unexpected(common::Error(common::PlatformError::Malformed, "a device reply is not a dictionary"));
    return *reply.dictionary();
}

common::Result<common::Dictionary> Device::properties(const std::vector<std::string>& keys) {
    if (const common::Dictionary* profile = published_->current()) {
        if (keys.empty()) return *profile;
        common::Dictionary values;
        for (const std::string& key : keys)
            if (auto it = profile->find(key); it != profile->end()) values.emplace(key, it->second);
        return values;
    }
    // Nothing published yet: the simulator answers (and, through the launcher, starts).
    common::Dictionary args;
    if (!keys.empty()) args["Keys"] = toArray(keys);
    common::Dictionary reply = TRY(request(r::kCopyProperties, std::move(args)));
    const common::Value& values = at(reply, "Values");
    return values.dictionary() ? *values.dictionary() : common::Dictionary{};
}

common::Result<common::Value> Device::property(const std::string& key) {
    auto missing = [&] { return common::Unexpected(common::Error(common::PlatformError::NotFound, "no device property " + key)); };
    if (const common::Dictionary* profile = published_->current()) {
        auto it = profile->find(key);
        if (it == profile->end()) return missing();
        return it->second;
    }
    common::Dictionary values = TRY(properties({key}));
    auto it = values.find(key);
    if (it == values.end()) return missing();
    return it->second;
}

common::Result<void> Device::setProperties(common::Dictionary values) {
    return done(request(r::kSetProperties, {{"Values", std::move(values)}}));
}

common::Result<void> Device::replaceProfile(common::Dictionary profile) {
    return done(request(r::kReplaceProfile, {{"Profile", std::move(profile)}}));
}

common::Result<void> Device::reloadProfile() { return done(request(r::kReloadProfile)); }

common::Result<LockState> Device::lockState() { return LockState::fromValue(TRY(request(r::kCopyLockState))); }

common::Result<void> Device::unlock(std::optional<std::string> passcode) {
    common::Dictionary args;
    if (passcode) args["Passcode"] = *passcode;
    return done(request(r::kUnlock, std::move(args)));
}

common::Result<void> Device::lock() { return done(request(r::kLock)); }

common::Result<void> Device::setPasscode(const std::string& passcode, std::optional<std::string> old) {
    common::Dictionary args{{"Passcode", passcode}};
    if (old) args["OldPasscode"] = *old;
    return done(request(r::kSetPasscode, std::move(args)));
}

common::Result<common::Bytes> Device::createEscrowKey() {
    common::Dictionary reply = TRY(request(r::kCreateEscrowKey));
    const common::Bytes* key = at(reply, "EscrowKey").data();
    if (!key) return common::Unexpected(common::Error(common::PlatformError::Malformed, "no escrow key in the reply"));
    return *key;
}

common::Result<void> Device::setPasscodeWithEscrowKey(const std::string& passcode, const common::Bytes& escrowKey) {
    return done(request(r::kSetPasscode, {{"Passcode", passcode}, {"EscrowKey", escrowKey}}));
}

common::Result<void> Device::setStrictProtection(bool on) { return done(request(r::kSetStrictProtection, {{"On", on}})); }

common::Result<void> Device::setDeviceMode(const std::string& mode) {
    return done(request(r::kSetDeviceMode, {{"DeviceMode", mode}}));
}

common::Result<PowerSource> Device::powerSource() { return PowerSource::fromValue(TRY(request(r::kCopyPowerSource))); }

common::Result<void> Device::setPowerSource(common::Dictionary changes) {
    return done(request(r::kSetPowerSource, std::move(changes)));
}

common::Result<std::uint64_t> Device::createAssertion(const std::string& type, const std::string& name,
                                                      std::optional<double> timeout) {
    common::Dictionary args{{"Type", type}, {"Name", name}};
    if (timeout) args["TimeoutSeconds"] = *timeout;
    common::Dictionary reply = TRY(request(r::kCreateAssertion, std::move(args)));
    return at(reply, "AssertionID").asUInt64().value_or(0);
}

common::Result<std::uint64_t> Device::createAssertion(const std::string& type, common::Dictionary properties) {
    common::Dictionary args{{"Type", type}};
    if (auto name = properties.find("AssertName"); name != properties.end()) args["Name"] = name->second;
    if (auto timeout = properties.find("TimeoutSeconds"); timeout != properties.end()) args["TimeoutSeconds"] = timeout->second;
    args["Properties"] = common::Value(std::move(properties));
    common::Dictionary reply = TRY(request(r::kCreateAssertion, std::move(args)));
    return at(reply, "AssertionID").asUInt64().value_or(0);
}

common::Result<void> Device::releaseAssertion(std::uint64_t id) {
    return done(request(r::kReleaseAssertion, {{"AssertionID", common::Value::uint64(id)}}));
}

common::Result<std::vector<PowerAssertion>> Device::assertions() {
    common::Dictionary reply = TRY(request(r::kCopyAssertions));
    std::vector<PowerAssertion> out;
    if (const common::Array* list = at(reply, "Assertions").array())
        for (const common::Value& a : *list)
            out.push_back({a.uint64At("AssertionID").value_or(0), std::string(a.find("Type") ? a.find("Type")->stringOr("") : ""),
                           std::string(a.find("Name") ? a.find("Name")->stringOr("") : ""), pidAt(a),
                           a.dictionaryAt("Properties") ? *a.dictionaryAt("Properties") : common::Dictionary{}});
    return out;
}

common::Result<SleepOutcome> Device::sleep() {
    common::Dictionary reply = TRY(request(r::kSleep));
    SleepOutcome outcome{at(reply, "Slept").asBool().value_or(false), {}};
    if (const common::Array* refused = at(reply, "CancelledBy").array())
        for (const common::Value& pid : *refused) outcome.cancelledBy.push_back(static_cast<pid_t>(pid.asInt64().value_or(0)));
    return outcome;
}

common::Result<void> Device::wake() { return done(request(r::kWake)); }

common::Result<bool> Device::asleep() {
    common::Dictionary reply = TRY(request(r::kCopySleepState));
    return at(reply, "Asleep").asBool().value_or(false);
}

common::Result<void> Device::scheduleWake(common::Date date, const std::string& scheduledBy, bool userVisible) {
    return done(request(r::kScheduleWake, {{"Date", date}, {"ScheduledBy", scheduledBy}, {"UserVisible", userVisible}}));
}

common::Result<void> Device::cancelWake(common::Date date, const std::string& scheduledBy) {
    return done(request(r::kCancelWake, {{"Date", date}, {"ScheduledBy", scheduledBy}}));
}

common::Result<std::vector<ScheduledWake>> Device::scheduledWakes() {
    common::Dictionary reply = TRY(request(r::kCopyScheduledWakes));
    std::vector<ScheduledWake> out;
    if (const common::Array* list = at(reply, "Wakes").array())
        for (const common::Value& w : *list)
            out.push_back({w.find("Date") ? w.find("Date")->asDate().value_or(common::Date{}) : common::Date{},
                           std::string(w.find("ScheduledBy") ? w.find("ScheduledBy")->stringOr("") : ""),
                           w.boolAt("UserVisible").value_or(false), pidAt(w)});
    return out;
}

common::Result<void> Device::requestPowerChange(const std::string& kind, const std::string& reason) {
    return done(request(r::kRequestPowerChange, {{"Kind", kind}, {"Reason", reason}}));
}

common::Result<common::Array> Device::powerChangeRequests() {
    common::Dictionary reply = TRY(request(r::kCopyPowerChangeRequests));
    const common::Array* list = at(reply, "Requests").array();
    return list ? *list : common::Array{};
}

common::Result<std::int64_t> Device::thermalLevel() {
    common::Dictionary reply = TRY(request(r::kCopyThermalLevel));
    return at(reply, "Level").asInt64().value_or(0);
}

common::Result<void> Device::setThermalLevel(std::int64_t level) { return done(request(r::kSetThermalLevel, {{"Level", level}})); }

common::Result<common::Array> Device::matchServices(const ServiceMatch& match) {
    common::Dictionary args;
    if (match.serviceClass) args["Class"] = *match.serviceClass;
    if (match.name) args["Name"] = *match.name;
    if (match.path) args["Path"] = *match.path;
    if (!match.properties.empty()) args["Properties"] = match.properties;
    common::Dictionary reply = TRY(request(r::kMatchServices, std::move(args)));
    const common::Array* services = at(reply, "Services").array();
    return services ? *services : common::Array{};
}

common::Result<void> Device::setServiceProperties(const std::string& path, common::Dictionary properties) {
    return done(request(r::kSetServiceProperties, {{"Path", path}, {"Properties", std::move(properties)}}));
}

common::Result<std::string> Device::addService(const std::string& parent, const std::string& name,
                                               const std::string& serviceClass, common::Dictionary properties,
                                               common::Dictionary state) {
    common::Dictionary reply = TRY(request(r::kAddService, {{"Parent", parent},
                                                            {"Name", name},
                                                            {"Class", serviceClass},
                                                            {"Properties", std::move(properties)},
                                                            {"State", std::move(state)}}));
    return std::string(at(reply, "Path").stringOr(""));
}

common::Result<void> Device::removeService(const std::string& path) { return done(request(r::kRemoveService, {{"Path", path}})); }

common::Result<std::uint64_t> Device::openUserClient(const std::string& path, std::int64_t type) {
    common::Dictionary reply = TRY(request(r::kOpenUserClient, {{"Path", path}, {"Type", common::Value::int64(type)}}));
    return at(reply, "Connection").asUInt64().value_or(0);
}

common::Result<Device::DriverReply> Device::callStructMethod(std::uint64_t connection, std::uint32_t selector,
                                                             const common::Bytes& input, std::size_t outputCapacity) {
    common::Dictionary reply = TRY(request(r::kCallStructMethod, {{"Connection", common::Value::uint64(connection)},
                                                                  {"Selector", common::Value::uint32(selector)},
                                                                  {"Input", input},
                                                                  {"OutputSize", common::Value::uint64(outputCapacity)}}));
    const common::Bytes* output = at(reply, "Output").data();
    return DriverReply{at(reply, "Result").asInt64().value_or(0), output ? *output : common::Bytes{}};
}

common::Result<void> Device::closeUserClient(std::uint64_t connection) {
    return done(request(r::kCloseUserClient, {{"Connection", common::Value::uint64(connection)}}));
}

common::Result<common::Dictionary> Device::nvram() {
    common::Dictionary reply = TRY(request(r::kCopyNvram));
    const common::Dictionary* variables = at(reply, "Variables").dictionary();
    return variables ? *variables : common::Dictionary{};
}

common::Result<void> Device::setNvram(const std::string& name, common::Value value) {
    return done(request(r::kSetNvram, {{"Name", name}, {"Value", std::move(value)}}));
}

common::Result<void> Device::deleteNvram(const std::string& name) { return done(request(r::kDeleteNvram, {{"Name", name}})); }

common::Result<std::string> Device::bootArguments() {
    common::Dictionary variables = TRY(nvram());
    const common::Value& args = at(variables, "boot-args");
    if (const common::Bytes* data = args.data()) return std::string(data->begin(), data->end());
    return std::string(args.stringOr(""));
}

common::Result<common::Dictionary> Device::storeValues(const std::vector<std::string>& keys,
                                                       const std::vector<std::string>& patterns) {
    common::Dictionary reply = TRY(request(r::kCopyStoreValues, {{"Keys", toArray(keys)}, {"Patterns", toArray(patterns)}}));
    const common::Dictionary* values = at(reply, "Values").dictionary();
    return values ? *values : common::Dictionary{};
}

common::Result<void> Device::setStoreValue(const std::string& key, common::Value value) {
    return done(request(r::kSetStoreValue, {{"Key", key}, {"Value", std::move(value)}}));
}

common::Result<void> Device::removeStoreValue(const std::string& key) { return done(request(r::kRemoveStoreValue, {{"Key", key}})); }

common::Result<void> Device::setInterface(const std::string& name, bool up, const std::string& address) {
    common::Dictionary args{{"Interface", name}, {"Up", up}};
    if (!address.empty()) args["Address"] = address;
    return done(request(r::kSetInterface, std::move(args)));
}

common::Result<void> Device::setLinkQuality(const std::string& name, std::int64_t quality) {
    return done(request(r::kSetLinkQuality, {{"Interface", name}, {"LinkQuality", quality}}));
}

NetworkStatus NetworkStatus::fromValue(const common::Dictionary& reply) {
    NetworkStatus status;
    status.reachable = at(reply, "Reachable").asBool().value_or(false);
    if (const std::string* primary = at(reply, "PrimaryInterface").string()) status.primaryInterface = *primary;
    status.linkQuality = at(reply, "LinkQuality").asInt64();
    if (const common::Dictionary* interfaces = at(reply, "Interfaces").dictionary()) status.interfaces = *interfaces;
    if (const common::Array* order = at(reply, "InterfaceOrder").array())
        for (const common::Value& name : *order)
            if (const std::string* text = name.string()) status.interfaceOrder.push_back(*text);
    return status;
}

common::Result<NetworkStatus> Device::networkStatus() {
    if (const common::Dictionary* status = networkPublished_->current()) return NetworkStatus::fromValue(*status);
    return NetworkStatus::fromValue(TRY(request(r::kCopyNetworkStatus)));
}

common::Result<void> Device::setInterfaceTraits(const std::string& name, std::optional<std::string> type,
                                                std::optional<bool> expensive, std::optional<bool> constrained,
                                                std::optional<bool> suspended, std::optional<bool> radioHot) {
    common::Dictionary arguments{{"Interface", name}};
    if (suspended) arguments["Suspended"] = *suspended;
    if (radioHot) arguments["RadioHot"] = *radioHot;
    if (type) arguments["Type"] = *type;
    if (expensive) arguments["Expensive"] = *expensive;
    if (constrained) arguments["Constrained"] = *constrained;
    return done(request(r::kSetInterfaceTraits, std::move(arguments)));
}

common::Result<void> Device::setResolverRecords(const std::string& name, const std::string& type,
                                                const std::vector<std::string>& records,
                                                std::optional<std::uint32_t> timeToLive) {
    common::Dictionary arguments{{"Name", name}, {"Type", type}, {"Records", common::Array(records.begin(), records.end())}};
    if (timeToLive) arguments["TimeToLive"] = static_cast<std::int64_t>(*timeToLive);
    return done(request(r::kSetResolverRecords, std::move(arguments)));
}

common::Result<ResolverAnswer> Device::resolverRecords(const std::string& name, const std::string& type) {
    if (const common::Dictionary* table = resolverPublished_->current()) {
        ResolverTable::Answer answer = ResolverTable::lookupIn(*table, name, type);
        return ResolverAnswer{answer.nameExists, std::move(answer.records), answer.timeToLive};
    }
    common::Dictionary reply = TRY(request(r::kCopyResolverRecords, {{"Name", name}, {"Type", type}}));
    ResolverAnswer answer;
    answer.nameExists = at(reply, "NameExists").asBool().value_or(false);
    answer.timeToLive = static_cast<std::uint32_t>(at(reply, "TimeToLive").asInt64().value_or(0));
    if (const common::Array* records = at(reply, "Records").array())
        for (const common::Value& record : *records)
            if (const std::string* text = record.string()) answer.records.push_back(*text);
    return answer;
}

common::Result<DeviceTime> Device::time() {
    common::Dictionary reply = TRY(request(r::kCopyTime));
    return DeviceTime{at(reply, "Offset").asDouble().value_or(0), std::string(at(reply, "TimeZone").stringOr("UTC")),
                      at(reply, "ClockAdvance").asDouble().value_or(0), at(reply, "UptimeAdvance").asDouble().value_or(0)};
}

common::Result<void> Device::setTime(std::optional<double> offset, std::optional<std::string> timeZone) {
    common::Dictionary args;
    if (offset) args["Offset"] = *offset;
    if (timeZone) args["TimeZone"] = *timeZone;
    return done(request(r::kSetTime, std::move(args)));
}

common::Result<void> Device::advanceClocks(double seconds) {
    return done(request(r::kAdvanceClocks, {{"Seconds", seconds}}));
}

Observation Device::observeEvent(std::string event, Queue queue, common::RepeatingCallback<void(const common::Dictionary&)> handler) {
    auto entry = std::make_shared<Events::Entry>();
    entry->event = std::move(event);
    entry->queue = std::move(queue);
    entry->handler = std::move(handler);
    return std::make_unique<EntryObservation>(events_, events_->add(std::move(entry)));
}

Observation Device::observeProperties(std::vector<std::string> keys, Queue queue,
                                      common::RepeatingCallback<void(std::set<std::string>)> handler) {
    std::set<std::string> wanted(keys.begin(), keys.end());
    return observeEvent(std::string(protocol::event::kPropertiesChanged), std::move(queue),
                        [wanted, handler = std::move(handler)](const common::Dictionary& event) {
                            std::set<std::string> changed;
                            for (std::string& key : stringsIn(event, "Keys"))
                                if (wanted.empty() || wanted.contains(key)) changed.insert(std::move(key));
                            if (!changed.empty()) handler(std::move(changed));
                        });
}

Observation Device::observeStore(std::vector<std::string> keys, std::vector<std::string> patterns, Queue queue,
                                 common::RepeatingCallback<void(std::vector<std::string>)> handler) {
    return observeEvent(std::string(protocol::event::kStoreChanged), std::move(queue),
                        [keys = std::move(keys), patterns = std::move(patterns), handler = std::move(handler)](
                            const common::Dictionary& event) {
                            std::vector<std::string> changed;
                            for (std::string& key : stringsIn(event, "Keys"))
                                if (storeKeyMatches(key, keys, patterns)) changed.push_back(std::move(key));
                            if (!changed.empty()) handler(std::move(changed));
                        });
}

Observation Device::observeServices(ServiceMatch match, Queue queue,
                                    common::RepeatingCallback<void(std::string, std::string)> handler) {
    // Events carry the service's record (for a terminated one, as it last was).
    return observeEvent(std::string(protocol::event::kRegistryChanged), std::move(queue),
                        [match = std::move(match), handler = std::move(handler)](const common::Dictionary& event) {
                            if (!serviceMatches(match, common::Value(event))) return;
                            handler(std::string(at(event, "Path").stringOr("")), std::string(at(event, "Change").stringOr("")));
                        });
}

common::Result<Observation> Device::registerForSleep(
    Queue queue, common::RepeatingCallback<void(PowerMessage, PowerAnswer)> handler) {
    auto entry = std::make_shared<Events::Entry>();
    entry->queue = std::move(queue);
    entry->sleepHandler = [handler = std::move(handler)](const common::Dictionary& event, common::Completion<common::Value>* answer) {
        namespace e = protocol::event;
        std::string_view name = at(event, protocol::kEventKey).stringOr("");
        PowerMessage message = name == e::kCanSystemSleep    ? PowerMessage::CanSystemSleep
                               : name == e::kSystemWillSleep ? PowerMessage::SystemWillSleep
                               : name == e::kSystemWillNotSleep ? PowerMessage::SystemWillNotSleep
                                                               : PowerMessage::SystemHasPoweredOn;
        PowerAnswer reply = [](bool) -> common::Result<void> {
            return common::fail(common::PlatformError::Invalid, "the power message awaits no answer");
        };
        if (answer)
            reply = [answer = std::move(*answer)](bool allow) mutable -> common::Result<void> {
                std::move(answer)(common::Value(common::Dictionary{{"Allow", allow}}));
                return {};
            };
        handler(message, std::move(reply));
    };
    Observation observation = std::make_unique<EntryObservation>(events_, events_->add(std::move(entry)));
    TRY(request(r::kRegisterForSleep));
    return observation;
}

common::Result<void> Device::followDeviceClocks() {
    if (clockObservation_) return {};
    // Applied as each event arrives, before the events after it reach their queues: a handler of
    // a wake or of a timer's due time reads clocks that already include an advance sent before it.
    auto follow = [this](std::string event, common::RepeatingCallback<void(const common::Dictionary&)> handler) -> Observation {
        auto entry = std::make_shared<Events::Entry>();
        entry->event = std::move(event);
        entry->handler = std::move(handler);
        entry->runsInline = true;
        return std::make_unique<EntryObservation>(events_, events_->add(std::move(entry)));
    };
    clockObservation_ = follow(std::string(protocol::event::kTimeChanged), [](const common::Dictionary& event) {
        applyDeviceClocks(at(event, "Offset").asDouble().value_or(0), at(event, "ClockAdvance").asDouble().value_or(0),
                          at(event, "UptimeAdvance").asDouble().value_or(0));
    });
    sleepObservation_ = follow(std::string(protocol::event::kSleepStateChanged), [](const common::Dictionary& event) {
        setDeviceAsleep(at(event, "Asleep").asBool().value_or(false));
    });
    setDeviceAsleep(TRY(asleep()));
    return readDeviceClocks();
}

common::Result<void> Device::readDeviceClocks() {
    DeviceTime now = TRY(time());
    applyDeviceClocks(now.offset, now.clockAdvance, now.uptimeAdvance);
    return {};
}

common::Result<void> whenFirstUnlocked(Queue queue, common::OnceCallback<void()> callback, Device& device) {
    // Shared by the notification handler and the answer below; whichever sees the unlock first
    // runs the callback, and the observation ends with it.
    struct Waiter {
        std::mutex mutex;
        common::OnceCallback<void()> callback;
        std::unique_ptr<NotifierObservation> observation;
    };
    auto waiter = std::make_shared<Waiter>();
    waiter->callback = std::move(callback);
    auto fire = [waiter, queue] {
        std::unique_lock lock(waiter->mutex);
        if (!waiter->callback) return;
        common::OnceCallback<void()> callback = std::move(waiter->callback);
        waiter->callback = nullptr;
        auto observation = std::move(waiter->observation);
        lock.unlock();
        // Ended before the callback may run: a caller that waits for it and then ends the device
        // (and its notifier) leaves nothing of the wait behind.
        observation.reset();
        queue.async(std::move(callback));
    };
    Device* target = &device;
    auto check = [target, fire] {
        auto state = target->lockState();
        if (state && state->unlockedSinceBoot) fire();
    };
    auto observation = TRY(device.notifier().observe(std::string(protocol::kLockStatusNotification),
                                                     Queue::serial("com.tamsor.platform.device.first-unlock"), check));
    {
        std::lock_guard lock(waiter->mutex);
        if (waiter->callback) waiter->observation = std::move(observation);
    }
    LockState state = TRY(device.lockState());
    if (state.unlockedSinceBoot) fire();
    return {};
}

}  // namespace platform::device

#pragma once
// The client of the simulated device: what daemons and tools ask about the device and how
// they follow its changes. Backed by wrist-deviced through its service (Device::connect()) or,
// for unit tests of daemons without processes, by a Simulator in the same process
// (Device::inProcess()); the API is the same. Thread-safe; calls wait for the answer, so never
// call them on the in-process simulator's own queue.
//
// Observers run on the queue they were registered with and stop once their Observation is
// destroyed (a run already started finishes first).

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/device/DriverRegistry.h"
#include "platform/device/Notifier.h"
#include "platform/dispatch/Queue.h"

namespace platform::device {

class Simulator;
class PublishedProperties;

struct LockState {
    bool passcodeSet = false;
    bool locked = false;
    bool unlockedSinceBoot = false;
    bool strictProtection = false;
    std::string deviceMode;  // "SingleUser" or "MultiUser"
    static LockState fromValue(const common::Value& value);
};

struct PowerSource {
    std::int64_t currentCapacity = 0;
    std::int64_t maxCapacity = 0;
    bool externalConnected = false;
    bool charging = false;
    static PowerSource fromValue(const common::Value& value);
};

struct PowerAssertion {
    std::uint64_t id = 0;
    std::string type, name;
    pid_t pid = 0;
    // What it was made with ("AssertName", "TimeoutSeconds", "TimeoutAction", "AssertLevel", ...).
    common::Dictionary properties = {};
};

struct ScheduledWake {
    common::Date date;
    std::string scheduledBy;
    bool userVisible = false;
    pid_t pid = 0;
};

struct SleepOutcome {
    bool slept = false;
    std::vector<pid_t> cancelledBy;
};

struct NetworkStatus {
    bool reachable = false;
    std::optional<std::string> primaryInterface;
    std::optional<std::int64_t> linkQuality;
    common::Dictionary interfaces;         // name -> {"Up", "Type", "Expensive", "Constrained", ...}
    std::vector<std::string> interfaceOrder;  // as made; the first one up is primary
    static NetworkStatus fromValue(const common::Dictionary& status);
};

struct ResolverAnswer {
    bool nameExists = false;
    std::vector<std::string> records;
    std::uint32_t timeToLive = 0;
};

struct DeviceTime {
    double offset = 0;  // seconds the device's wall clock runs ahead of the host's
    std::string timeZone;
    double clockAdvance = 0;   // seconds the device's continuous clock runs ahead of the host's
    double uptimeAdvance = 0;  // the part of it that passed while the device was awake
};

// The power messages a sleep client hears. CanSystemSleep and SystemWillSleep are answered;
// the others are told.
enum class PowerMessage { CanSystemSleep, SystemWillSleep, SystemWillNotSleep, SystemHasPoweredOn };
// Answers a power message: allow (true) or cancel (false). An error when the message awaits no
// answer (the last two kinds).
using PowerAnswer = common::OnceCallback<common::Result<void>(bool)>;

class DeviceObservation {
public:
    virtual ~DeviceObservation() = default;
};
using Observation = std::unique_ptr<DeviceObservation>;

class Device {
public:
    class Transport;
    struct Events;

    // A client of wrist-deviced, connecting on first use.
    static std::shared_ptr<Device> connect();
    // A client of `simulator`, which (with `notifier`) must outlive it.
    static std::shared_ptr<Device> inProcess(Simulator& simulator, Notifier& notifier);
    // The process's client: the one set with setSharedForTesting(), else a connect() client.
    static Device& shared();
    static void setSharedForTesting(std::shared_ptr<Device> device);

    explicit Device(std::unique_ptr<Transport> transport, Notifier& notifier);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Where this device's system notifications are posted and observed.
    Notifier& notifier() const { return notifier_; }

    // Device properties from the profile: all, or the named ones that exist. Answered in this
    // process from the profile the simulator published, as fresh as its last change.
    common::Result<common::Dictionary> properties(const std::vector<std::string>& keys = {});
    common::Result<common::Value> property(const std::string& key);
    // A null value removes the key.
    common::Result<void> setProperties(common::Dictionary values);
    // Replaces the whole profile (switching between a customer and an internal build).
    common::Result<void> replaceProfile(common::Dictionary profile);
    // Re-reads the profile file (after a test or a person edited it).
    common::Result<void> reloadProfile();

    common::Result<LockState> lockState();
    common::Result<void> unlock(std::optional<std::string> passcode = std::nullopt);
    common::Result<void> lock();
    // An empty passcode removes it; `old` must match the one set.
    common::Result<void> setPasscode(const std::string& passcode, std::optional<std::string> old = std::nullopt);
    // An escrow key of this device (only while unlocked), and a passcode change that it opens
    // in place of the old passcode.
    common::Result<common::Bytes> createEscrowKey();
    common::Result<void> setPasscodeWithEscrowKey(const std::string& passcode, const common::Bytes& escrowKey);
    common::Result<void> setStrictProtection(bool on);
    common::Result<void> setDeviceMode(const std::string& mode);

    common::Result<PowerSource> powerSource();
    // Keys "CurrentCapacity", "MaxCapacity", "ExternalConnected", "IsCharging".
    common::Result<void> setPowerSource(common::Dictionary changes);
    // With a time-out (seconds, > 0) the device releases the assertion itself once it has passed.
    common::Result<std::uint64_t> createAssertion(const std::string& type, const std::string& name,
                                                  std::optional<double> timeout = std::nullopt);
    // An assertion described by the power manager's property keys: named by "AssertName", and
    // turned off once "TimeoutSeconds" pass when it has them (the "TimeoutAction" this
    // simulator knows is "TimeoutActionTurnOff"); the rest is kept and listed with it.
    common::Result<std::uint64_t> createAssertion(const std::string& type, common::Dictionary properties);
    common::Result<void> releaseAssertion(std::uint64_t id);
    common::Result<std::vector<PowerAssertion>> assertions();

    // Asks every sleep client and sleeps unless one cancels.
    common::Result<SleepOutcome> sleep();
    common::Result<void> wake();
    common::Result<bool> asleep();
    common::Result<void> scheduleWake(common::Date date, const std::string& scheduledBy, bool userVisible);
    common::Result<void> cancelWake(common::Date date, const std::string& scheduledBy);
    common::Result<std::vector<ScheduledWake>> scheduledWakes();
    // Recorded only; the host never reboots. `kind` is "Reboot", "Shutdown" or "Erase".
    common::Result<void> requestPowerChange(const std::string& kind, const std::string& reason);
    common::Result<common::Array> powerChangeRequests();
    common::Result<std::int64_t> thermalLevel();
    common::Result<void> setThermalLevel(std::int64_t level);

    // Each service: {"Path", "Name", "Class", "Properties", "State"} (DriverRegistry.h).
    common::Result<common::Array> matchServices(const ServiceMatch& match);
    common::Result<void> setServiceProperties(const std::string& path, common::Dictionary properties);
    // `state` as a record's "State"; absent keys take their defaults.
    common::Result<std::string> addService(const std::string& parent, const std::string& name,
                                           const std::string& serviceClass, common::Dictionary properties,
                                           common::Dictionary state = {});
    common::Result<void> removeService(const std::string& path);
    // A user client of `type` on the service at `path` (its driver must offer one); its
    // connection, open until closed or this client goes away.
    common::Result<std::uint64_t> openUserClient(const std::string& path, std::int64_t type);
    // A structure call on an open user client: the driver's result code (0 success) and at
    // most `outputCapacity` bytes of output. An error only when the call could not be made.
    struct DriverReply {
        std::int64_t result = 0;
        common::Bytes output;
    };
    common::Result<DriverReply> callStructMethod(std::uint64_t connection, std::uint32_t selector,
                                                 const common::Bytes& input, std::size_t outputCapacity);
    common::Result<void> closeUserClient(std::uint64_t connection);

    common::Result<common::Dictionary> nvram();
    common::Result<void> setNvram(const std::string& name, common::Value value);
    common::Result<void> deleteNvram(const std::string& name);
    // The "boot-args" variable as text ("" when unset).
    common::Result<std::string> bootArguments();

    common::Result<common::Dictionary> storeValues(const std::vector<std::string>& keys,
                                                   const std::vector<std::string>& patterns = {});
    common::Result<void> setStoreValue(const std::string& key, common::Value value);
    common::Result<void> removeStoreValue(const std::string& key);
    common::Result<void> setInterface(const std::string& name, bool up, const std::string& address = "");
    common::Result<void> setLinkQuality(const std::string& name, std::int64_t quality);
    // Answered in this process from what the simulator published, as fresh as its last change.
    common::Result<NetworkStatus> networkStatus();
    // Type "WiFi", "Cellular" or "Wired"; a new type makes the interface expensive exactly when
    // it is cellular, unless `expensive` is given.
    // A suspended interface (a cellular link the network has put on hold) reports "Up" false and
    // "Suspended" true until it is resumed. A hot radio ("RadioHot") is powered up already.
    common::Result<void> setInterfaceTraits(const std::string& name, std::optional<std::string> type,
                                            std::optional<bool> expensive, std::optional<bool> constrained,
                                            std::optional<bool> suspended = std::nullopt,
                                            std::optional<bool> radioHot = std::nullopt);
    // The name service's records of a name and type (ResolverTable.h); no records remove them.
    // Queries are answered in this process, as the network's status is.
    common::Result<void> setResolverRecords(const std::string& name, const std::string& type,
                                            const std::vector<std::string>& records,
                                            std::optional<std::uint32_t> timeToLive = std::nullopt);
    common::Result<ResolverAnswer> resolverRecords(const std::string& name, const std::string& type);

    common::Result<DeviceTime> time();
    common::Result<void> setTime(std::optional<double> offset, std::optional<std::string> timeZone);
    // Lets `seconds` (0 < s <= 86400) pass on the device at once: its wall, continuous and (while
    // awake) uptime clocks move forward, and timers that fall due fire, in every process that
    // follows the device's clocks.
    common::Result<void> advanceClocks(double seconds);

    // Bulk updates: `handler` gets the changed keys among `keys` (every key when empty).
    Observation observeProperties(std::vector<std::string> keys, Queue queue,
                                  common::RepeatingCallback<void(std::set<std::string>)> handler);
    // Store changes to `keys` or keys matching `patterns`; the handler gets the changed keys.
    Observation observeStore(std::vector<std::string> keys, std::vector<std::string> patterns, Queue queue,
                             common::RepeatingCallback<void(std::vector<std::string>)> handler);
    // Interest in services matching `match`: (path, "Published" | "Terminated" | "PropertiesChanged").
    Observation observeServices(ServiceMatch match, Queue queue,
                                common::RepeatingCallback<void(std::string, std::string)> handler);
    // Any event of the protocol by name (lock state, power source, sleep state, time, thermal).
    Observation observeEvent(std::string event, Queue queue,
                             common::RepeatingCallback<void(const common::Dictionary&)> handler);
    // Registers for the power messages; the handler answers the first two kinds with allow (true)
    // or cancel (false) through its PowerAnswer. One sleep handler per Device hears them (the
    // first registered); an answer that never comes counts as allow after 30 seconds.
    common::Result<Observation> registerForSleep(
        Queue queue, common::RepeatingCallback<void(PowerMessage, PowerAnswer)> handler);

    // Makes this process's clocks follow the device: the wall-clock offset and the boot clocks'
    // advances now and on every change, and the uptime clock standing still while the device
    // sleeps.
    common::Result<void> followDeviceClocks();
    // Reads the device's clocks into this process's now. A handler of the clock-set notices
    // calls it first: a notice can overtake the change event that followDeviceClocks() awaits.
    common::Result<void> readDeviceClocks();

    // The raw protocol (DeviceProtocol.h): the reply's dictionary, or its error.
    common::Result<common::Dictionary> request(std::string_view name, common::Dictionary arguments = {});

private:
    std::shared_ptr<Events> events_;
    std::unique_ptr<Transport> transport_;
    std::unique_ptr<PublishedProperties> published_, networkPublished_, resolverPublished_;
    Notifier& notifier_;
    Observation clockObservation_, sleepObservation_;
};

// Runs `callback` once on `queue` as soon as the device has been unlocked since boot (at once,
// queued, when it already has). Registers for the lock-status notification before asking, so
// an unlock between the question and the answer is not missed.
common::Result<void> whenFirstUnlocked(Queue queue, common::OnceCallback<void()> callback, Device& device = Device::shared());

}  // namespace platform::device

#pragma once
// The simulated device: what the platform knows about the hardware and its state. One per
// device root, inside wrist-deviced (or in a test's process for the in-process mode). Lives on
// queue(): every method runs there. Owns its state files under "<platform state>/device"
// (profile.plist, registry.plist, nvram.plist, settings.plist) and publishes the profile for
// every process to read (PublishedProperties.h); lock, sleep, assertions,
// wakes and the network live in memory for the boot.
//
// Clients attach and send requests (DeviceProtocol.h). Clients are as trusted as their
// identity says: the controls that change the device (lock, passcode, properties, sleep,
// network, time, NVRAM) need root or the control entitlement; queries and a client's own
// assertions and wakes need nothing. A client's assertions and its sleep registration end
// when it detaches (the daemon detaches a connection when its process goes away).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/device/DriverRegistry.h"
#include "platform/device/DynamicStore.h"
#include "platform/device/NetworkState.h"
#include "platform/device/ResolverTable.h"
#include "platform/device/Notifier.h"
#include "platform/device/PublishedProperties.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/WeakRef.h"

namespace platform::device {

inline constexpr std::string_view kControlEntitlement = "com.tamsor.platform.device.control";

// One attached client: a connection of the daemon or an in-process Device.
class SimulatorClient {
public:
    virtual ~SimulatorClient() = default;
    virtual pid_t pid() const = 0;
    // Root or holding kControlEntitlement.
    virtual bool mayControl() const = 0;
    virtual void deliver(common::Value event) = 0;
    // A power message that expects {"Allow": bool}; an answer that never comes counts as allow
    // after the answer time-out.
    virtual void ask(common::Value question, common::Completion<common::Value> answer) = 0;
};

class Simulator {
public:
    using ClientId = std::uint64_t;

    // `notifier` must outlive the simulator.
    Simulator(Queue queue, Notifier& notifier, std::filesystem::path stateDir);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    const Queue& queue() const { return queue_; }
    const std::filesystem::path& stateDir() const { return stateDir_; }
    // Reads (or writes from the defaults) the state files and boots: locked when a passcode is
    // set, else unlocked (which is the boot's first unlock).
    common::Result<void> start();

    ClientId attach(std::shared_ptr<SimulatorClient> client);
    void detach(ClientId id);
    // Answers one request; `reply` gets the reply dictionary (errors under "Error").
    void handle(ClientId id, common::Value request, common::Completion<common::Value> reply);

    // How long a sleep question waits for a client.
    void setAnswerTimeoutForTesting(Duration timeout) { answerTimeout_ = timeout; }

private:
    struct Assertion {
        std::uint64_t id = 0;
        std::string type, name;
        pid_t pid = 0;
        ClientId owner = 0;
        common::Date created;
        common::Dictionary properties;
    };
    struct UserClient {
        ClientId owner = 0;
        std::string path;
    };
    struct Client {
        ClientId id = 0;
        std::shared_ptr<SimulatorClient> client;
        bool sleepRegistered = false;
    };
    using Handler = common::Result<common::Dictionary> (Simulator::*)(Client&, const common::Value&);
    struct Route {
        Handler handler;
        bool control;
    };
    static const std::map<std::string, Route, std::less<>>& routes();

    common::Result<common::Dictionary> copyProperties(Client&, const common::Value&);
    common::Result<common::Dictionary> setProperties(Client&, const common::Value&);
    common::Result<common::Dictionary> replaceProfile(Client&, const common::Value&);
    common::Result<common::Dictionary> reloadProfile(Client&, const common::Value&);
    common::Result<common::Dictionary> copyLockState(Client&, const common::Value&);
    common::Result<common::Dictionary> unlock(Client&, const common::Value&);
    common::Result<common::Dictionary> lock(Client&, const common::Value&);
    common::Result<common::Dictionary> setPasscode(Client&, const common::Value&);
    common::Result<common::Dictionary> createEscrowKey(Client&, const common::Value&);
    bool isIssuedEscrowKey(const common::Value& args) const;
    common::Result<common::Dictionary> setStrictProtection(Client&, const common::Value&);
    common::Result<common::Dictionary> setDeviceMode(Client&, const common::Value&);
    common::Result<common::Dictionary> copyPowerSource(Client&, const common::Value&);
    common::Result<common::Dictionary> setPowerSource(Client&, const common::Value&);
    common::Result<common::Dictionary> createAssertion(Client&, const common::Value&);
    common::Result<common::Dictionary> releaseAssertion(Client&, const common::Value&);
    common::Result<common::Dictionary> copyAssertions(Client&, const common::Value&);
    common::Result<common::Dictionary> registerForSleep(Client&, const common::Value&);
    common::Result<common::Dictionary> wake(Client&, const common::Value&);
    common::Result<common::Dictionary> copySleepState(Client&, const common::Value&);
    common::Result<common::Dictionary> scheduleWake(Client&, const common::Value&);
    common::Result<common::Dictionary> cancelWake(Client&, const common::Value&);
    common::Result<common::Dictionary> copyScheduledWakes(Client&, const common::Value&);
    common::Result<common::Dictionary> requestPowerChange(Client&, const common::Value&);
    common::Result<common::Dictionary> copyPowerChangeRequests(Client&, const common::Value&);
    common::Result<common::Dictionary> copyThermalLevel(Client&, const common::Value&);
    common::Result<common::Dictionary> setThermalLevel(Client&, const common::Value&);
    common::Result<common::Dictionary> matchServices(Client&, const common::Value&);
    common::Result<common::Dictionary> setServiceProperties(Client&, const common::Value&);
    common::Result<common::Dictionary> addService(Client&, const common::Value&);
    common::Result<common::Dictionary> removeService(Client&, const common::Value&);
    common::Result<common::Dictionary> openUserClient(Client&, const common::Value&);
    common::Result<common::Dictionary> callStructMethod(Client&, const common::Value&);
    common::Result<common::Dictionary> closeUserClient(Client&, const common::Value&);
    common::Result<common::Dictionary> copyNvram(Client&, const common::Value&);
    common::Result<common::Dictionary> setNvram(Client&, const common::Value&);
    common::Result<common::Dictionary> deleteNvram(Client&, const common::Value&);
    common::Result<common::Dictionary> copyStoreValues(Client&, const common::Value&);
    common::Result<common::Dictionary> setStoreValue(Client&, const common::Value&);
    common::Result<common::Dictionary> removeStoreValue(Client&, const common::Value&);
    common::Result<common::Dictionary> setInterface(Client&, const common::Value&);
    common::Result<common::Dictionary> setLinkQuality(Client&, const common::Value&);
    common::Result<common::Dictionary> copyNetworkStatus(Client&, const common::Value&);
    common::Result<common::Dictionary> setInterfaceTraits(Client&, const common::Value&);
    common::Result<common::Dictionary> attachClient(Client&, const common::Value&);
    common::Result<common::Dictionary> setResolverRecords(Client&, const common::Value&);
    common::Result<common::Dictionary> copyResolverRecords(Client&, const common::Value&);
    common::Result<common::Dictionary> copyTime(Client&, const common::Value&);
    common::Result<common::Dictionary> setTime(Client&, const common::Value&);
    common::Result<common::Dictionary> advanceClocks(Client&, const common::Value&);

    // The sleep sequence: can-sleep to every registered client, then will-sleep, then asleep.
    void sleep(common::Completion<common::Value> reply);
    // Asks every registered client `question`; `done` gets the pids that refused.
    void askSleepClients(std::string_view question, common::OnceCallback<void(std::vector<pid_t>)> done);
    void enterSleep();
    void leaveSleep();
    void tellSleepClients(std::string_view message);

    common::Dictionary lockState() const;
    void setLocked(bool locked);
    bool holdsKeyBagUnlocked() const;
    // Announces the change, and applies a lock that waited for the key bag.
    void assertionsReleased();
    common::Result<void> replaceProfile(common::Dictionary profile);
    void serviceChanged(common::Value record, std::string_view change);
    void serviceChanged(const std::string& path, std::string_view change);
    void applyNetwork();
    void storeChanged(std::vector<std::string> keys);
    void broadcast(std::string_view event, common::Dictionary payload);
    common::Result<void> saveSettings() const;
    common::Result<void> saveFile(const char* name, const common::Value& value) const;

    Queue queue_;
    QueueChecker checker_{queue_};
    Notifier& notifier_;
    std::filesystem::path stateDir_;
    Duration answerTimeout_ = std::chrono::seconds(30);

    std::map<ClientId, Client> clients_;
    ClientId nextClient_ = 1;

    common::Dictionary profile_;
    PropertyPublisher publisher_{stateDir_};
    PropertyPublisher networkPublisher_{stateDir_, "network"};
    PropertyPublisher resolverPublisher_{stateDir_, "resolver"};
    DriverRegistry registry_;
    DynamicStore store_;
    NetworkState network_ = NetworkState::defaults();
    ResolverTable resolver_;

    // Settings kept across boots.
    std::optional<common::Bytes> passcodeSalt_, passcodeHash_;
    std::vector<common::Bytes> escrowKeyHashes_;  // SHA-256 of each escrow key issued
    bool strictProtection_ = false;
    std::string deviceMode_ = "SingleUser";
    double clockOffset_ = 0;
    double clockAdvance_ = 0;   // seconds the continuous clock runs ahead of the host's
    double uptimeAdvance_ = 0;  // the part of it that passed while awake
    std::string timeZone_ = "UTC";
    std::int64_t thermalLevel_ = 0;

    bool locked_ = false;
    bool lockPending_ = false;  // a lock asked for while the key bag was held unlocked
    bool unlockedSinceBoot_ = false;
    bool asleep_ = false;
    bool sleepInProgress_ = false;
    std::map<std::uint64_t, Assertion> assertions_;
    std::uint64_t nextAssertion_ = 1;
    common::Array wakes_;
    std::map<std::uint64_t, UserClient> userClients_;
    std::uint64_t nextUserClient_ = 1;
    common::Array powerChangeRequests_;
    std::uint64_t sleepGeneration_ = 0;

    WeakFactory<Simulator> weak_{this, queue_};
};

}  // namespace platform::device

#pragma once
// The paired-device link: joins the wrist's processes (its device root's service directory)
// and the phone's side (a socket in the phone root's service directory), carrying messages,
// resources and byte streams between clients attached to the same channel on either side.
// Lives on one serial queue; peers are untrusted: a wrist process other than root uses a
// channel only with the messaging entitlement naming it (urgent sends also need the
// high-priority one). The link's controls (up/down, delay, drops, injected send failures, the
// paired device's properties) answer only on the phone side.
//
// A message is accepted with an identifier, then waits while the link is down (until its
// time-out: then the sender hears Timeout); once across, the sender hears DidSend. On the other
// device it goes to the process attached to its channel, or waits for one; a wrist channel a
// job declares starts that job. The sender hears Delivered when the receiver took it in.
//
// The phone side may switch the wrist to another active paired device; the wrist's channel
// clients hear it and acknowledge it, and the phone's clients of that channel hear each
// acknowledgement.
//
// The broker also keeps the paired-device registry's pairing side (PairingRegistry.h): clients
// that ask to observe it hear its notices.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "platform/companion/LinkConnection.h"
#include "platform/companion/broker/ChannelJobs.h"
#include "platform/bluetooth/radio/BluetoothRadio.h"
#include "platform/companion/broker/PairingRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/WeakRef.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"

namespace platform::companion {

class LinkBroker {
public:
    // Starts the job serving a channel; the connection returned (if any) is kept until the
    // job attaches to the channel.
    using JobStarter = common::RepeatingCallback<ipc::Connection(const ChannelJob&)>;

    // The default starter: connects to the job's first service name, which the launch service
    // answers by starting the job; a job without one the launcher is asked to start (the
    // broker runs as root, which the launcher's control socket admits).
    static ipc::Connection startBySocketActivation(const ChannelJob& job);
    // The phone side's listening socket, in `phoneRoot`'s service directory.
    static common::Result<ipc::Listener> bindPhoneListener(const std::filesystem::path& phoneRoot);

    LinkBroker(Queue queue, std::filesystem::path phoneRoot, JobStarter starter = startBySocketActivation);
    // On queue(): stops serving and cancels every client connection.
    ~LinkBroker();
    LinkBroker(const LinkBroker&) = delete;
    LinkBroker& operator=(const LinkBroker&) = delete;

    const Queue& queue() const { return queue_; }
    // On queue().
    void serve(ipc::Listener wristListener, ipc::Listener phoneListener);

private:
    using ClientId = std::uint64_t;
    struct Client {
        ipc::Connection connection;
        LinkSide side;
        std::vector<std::string> channels;
        bool observesRegistry = false;
        // Its channels that ask for infrastructure Wi-Fi.
        std::set<std::string> infraWiFi;
    };
    struct Pending {
        std::string identifier;
        LinkSide from;
        std::string channel;
        ClientId sender = 0;
        common::Value event;  // the Incoming event, without the resource's copy
        std::optional<common::Bytes> resource;
        std::string resourceName;
        std::int64_t priority = 0;
        std::optional<std::string> queueOne;
        std::uint64_t sequence = 0;
    };
    struct Stream {
        LinkSide openedBy;
        common::UniqueFd otherEnd;
    };

    void accept(ipc::Connection connection, LinkSide side);
    void handle(ClientId id, ipc::Message message);
    common::Result<common::Value> answer(Client& client, ClientId id, std::string_view request, const ipc::Message& message);
    common::Result<common::Value> acceptSend(Client& client, ClientId id, const common::Value& body);
    common::Result<common::Value> controlLink(const common::Value& body);
    // Another phone (a new device identifier) becomes the active paired device.
    common::Result<common::Value> switchActiveDevice(const common::Value& body);
    common::Result<common::Value> openStream(Client& client, const common::Value& body);
    common::Result<common::Value> preferInfraWiFi(Client& client, const common::Value& body);
    common::Value linkState() const;
    common::Value devicesSeenFrom(LinkSide side) const;
    void attach(Client& client, const std::string& channel);
    // After the phone's properties changed: pair and unpair notices to the wrist's registry
    // observers when its pairing identifier changed, the version notification when its build did.
    void announcePairingChanges(const common::Value& pairingBefore, const common::Value& buildBefore);

    // Moves the message across the link now (the link is up).
    void transmit(Pending message);
    // False for a protected channel of a device not unlocked since it started.
    bool protectedDataAvailable(const std::string& channel);
    void transmitWaiting(const std::string& identifier);
    void expire(const std::string& identifier);
    void deliver(Client& receiver, Pending message);
    void startJobFor(const std::string& channel);
    void tell(ClientId id, common::Value event);
    // Tells the wrist's channel clients the registered devices, or with `nearbyOnly` the nearby ones
    // (and the phone's channel clients whether the wrist is near).
    void announceDevices(bool nearbyOnly);
    void reportOutcome(const Pending& message, std::optional<common::Error> error);
    Client* attachedClient(LinkSide side, const std::string& channel);
    const std::filesystem::path& rootOf(LinkSide side) const;
    const std::string& deviceIdOf(LinkSide side) const;

    Queue queue_;
    QueueChecker checker_{queue_};
    std::filesystem::path wristRoot_;
    std::filesystem::path phoneRoot_;
    JobStarter starter_;
    std::vector<ipc::Listener> listeners_;
    std::map<ClientId, Client> clients_;
    ClientId nextClient_ = 1;
    std::uint64_t nextSequence_ = 1;

    std::vector<Pending> waitingForLink_;
    std::map<std::pair<LinkSide, std::string>, std::vector<Pending>> waitingForClient_;
    std::map<std::pair<std::string, std::string>, Stream> streams_;
    std::map<std::string, ChannelJob> jobs_;
    // Once the device was unlocked, protected channels stay open (until the broker restarts).
    bool firstUnlocked_ = false;
    std::map<std::string, ipc::Connection> starting_;

    bool linkUp_ = true;
    double delaySeconds_ = 0;
    std::int64_t dropsLeft_ = 0;
    std::int64_t failCode_ = 0;
    std::int64_t failsLeft_ = 0;
    std::optional<std::string> failChannel_;  // none: failures hit every channel
    bool failAtOnce_ = false;                 // refuse the send request instead of reporting later
    std::string wristId_;
    std::string phoneId_;
    common::Dictionary phoneProperties_;
    PairingRegistry registry_;
    // The Bluetooth LE radio between the two sides.
    bluetooth::BluetoothRadio radio_;
    WeakFactory<LinkBroker> weak_{this, queue_};
};

}  // namespace platform::companion

#pragma once
// A process's use of one paired-device channel (the platform's paired-device messaging
// service): sends to the paired device with a priority and options, each answered by an
// identifier; delivery reports and incoming messages through delegates, each on the queue it
// was added with; protobuf requests to the handler registered for their type.
//
// Service::create gives the channel's object; the first addDelegate attaches the process to
// the channel, so every handler registered before it sees the first delivery (messages that
// arrive earlier wait in the link); when the link's broker restarts, the object attaches again.
// Sends wait for the link to accept the message and may be made from any queue. Delegates are
// held weakly: a delegate gone is skipped. Thread-safe. The object lives as long as its process
// uses the channel: destroy it only once no delegate call can still be running.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "platform/companion/LinkConnection.h"
#include "platform/companion/LinkTypes.h"
#include "platform/companion/Protobuf.h"
#include "platform/dispatch/Queue.h"

namespace platform::companion {

class Service;

// Every method is optional; each runs on the queue the delegate was added with.
class ServiceDelegate {
public:
    virtual ~ServiceDelegate() = default;
    virtual void didSend(Service&, const std::string& /*identifier*/, bool /*success*/,
                         const std::optional<common::Error>& /*error*/) {}
    virtual void hasBeenDelivered(Service&, const std::string& /*identifier*/, const MessageContext&) {}
    virtual void incomingData(Service&, const common::Bytes&, const MessageContext&) {}
    // A dictionary the other side sent with sendMessage.
    virtual void incomingMessage(Service&, const common::Dictionary&, const MessageContext&) {}
    // The received file (the message's resource paths) belongs to this process's user; it is
    // removed once every delegate has had the call, unless one moved it elsewhere.
    virtual void incomingResource(Service&, const IncomingMessage&) {}
    // Responses, and requests of a type without a handler.
    virtual void incomingUnhandledProtobuf(Service&, const Protobuf&) {}
    virtual void spaceDidBecomeAvailable(Service&) {}
    // The account's registered devices after a pairing or an unpairing.
    virtual void devicesChanged(Service&, const std::vector<Device>& /*devices*/) {}
    // The devices nearby now (the link came up or went down).
    virtual void nearbyDevicesChanged(Service&, const std::vector<Device>& /*devices*/) {}
    // The channel's accounts after a pairing or an unpairing.
    virtual void activeAccountsChanged(Service&, const std::vector<Account>& /*accounts*/) {}
    // Another paired device became the active one. The link hears the channel's acknowledgement
    // once every delegate has run (or dropped) its `acknowledge`.
    virtual void didSwitchActivePairedDevice(Service&, const std::optional<Device>& /*device*/,
                                             common::OnceCallback<void()> acknowledge) {
        std::move(acknowledge)();
    }
};

class Service {
public:
    using ProtobufHandler = common::RepeatingCallback<void(const Protobuf&)>;

    static std::unique_ptr<Service> create(std::string channel);
    // The same channel on the phone's side of the link whose phone root is `phoneRoot`: the
    // phone's end of a channel in tests, driven by the same code as the wrist's.
    static std::unique_ptr<Service> createOnPhoneSide(const std::filesystem::path& phoneRoot, std::string channel);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    const std::string& channel() const { return channel_; }

    // Attaches to the channel on the first call; fails when the link's broker cannot be reached.
    common::Result<void> addDelegate(std::weak_ptr<ServiceDelegate> delegate, Queue queue);
    void removeDelegate(const ServiceDelegate* delegate);
    // Incoming requests (not responses) of `type` run `handler` on the first delegate's queue.
    void setProtobufAction(std::uint16_t type, ProtobufHandler handler);

    // `destinations` must hold kDefaultPairedDevice or the identifier of the device there is.
    // Answers the message's identifier once the link accepted it.
    common::Result<std::string> sendProtobuf(const Protobuf& protobuf, const std::set<std::string>& destinations,
                                             std::int64_t priority, const common::Dictionary& options);
    common::Result<std::string> sendData(const common::Bytes& data, const std::set<std::string>& destinations,
                                         std::int64_t priority, const common::Dictionary& options);
    // A property-list dictionary (a value a property list cannot hold fails here).
    common::Result<std::string> sendMessage(const common::Dictionary& message, const std::set<std::string>& destinations,
                                            std::int64_t priority, const common::Dictionary& options);
    // The file is opened at once; `name` (default: the file's) is the name it arrives under.
    common::Result<std::string> sendResource(const std::filesystem::path& file, const common::Value& metadata,
                                             const std::set<std::string>& destinations, std::int64_t priority,
                                             const common::Dictionary& options, std::string name = {});
    // A byte stream to the paired device, met there under the same stream name on this channel.
    common::Result<common::UniqueFd> openSocket(const std::string& streamName);
    // The same request, to be run later on another thread: it holds the link, not the service,
    // so the service may go meanwhile (the request then fails).
    common::OnceCallback<common::Result<common::UniqueFd>()> socketOpener(std::string streamName) const;

    common::Result<std::vector<Device>> devices() const;
    // The account the channel sends through (active while a phone is paired).
    std::vector<Account> accounts() const;
    // Asks the link to carry this channel over infrastructure Wi-Fi (large transfers), or no
    // longer; the link forgets it when this service goes.
    common::Result<void> setPreferInfraWiFi(bool prefer);
    // The device a received message came from (its context's fromId); none when the link does
    // not know it or cannot be asked.
    std::optional<Device> deviceForFromID(const std::string& fromId) const;

private:
    struct DelegateEntry {
        std::weak_ptr<ServiceDelegate> delegate;
        const ServiceDelegate* key;
        Queue queue;
    };

    Service(std::string channel, LinkConnection connection);
    common::Result<std::string> send(OutgoingMessage message, const std::set<std::string>& destinations);
    void dispatch(LinkEvent event);
    void dispatchProtobuf(const IncomingMessage& message);
    void dispatchResource(const IncomingMessage& message);
    void dispatchSwitch(const ActiveDeviceSwitched& switched);
    void forEachDelegate(const common::RepeatingCallback<void(ServiceDelegate&)>& call);
    Account localAccount() const;

    const std::string channel_;
    const Queue eventQueue_;
    LinkConnection connection_;
    std::mutex mutex_;
    bool attached_ = false;
    std::vector<DelegateEntry> delegates_;
    std::map<std::uint16_t, ProtobufHandler> actions_;
    // Lives as long as any event block that may still run; blocks check it before touching us.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace platform::companion

/*
 * Carries messages between wrist and phone for the processes that connect from either side. A
 * request goes from handle() to answer(), which checks entitlements and picks the function for it.
 * A send becomes a Pending that is transmitted at once or parked in waitingForLink_ until the link
 * returns, a delay passes or it expires. transmit() reports the outcome, then the message goes to
 * an attached client or waits in waitingForClient_ for attach(), and a job may be started to
 * collect it. The state has no lock, because the work runs on the broker's one queue.
 */
#include "platform/companion/broker/LinkBroker.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Log.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/companion/CompanionProtocol.h"
#include "platform/companion/MessageTimeout.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/device/Device.h"
#include "platform/ipc/FileDescriptor.h"
#include "platform/ipc/MessageSocket.h"
#include "platform/launch/Launch.h"
#include "platform/notify/Notify.h"

namespace platform::companion {

namespace p = protocol;

namespace {

const common::Log kLinkBrokerLog{"com.tamsor.platform.companiond", "link"};

// Received resources land here in the receiving device's root, one folder per message.
constexpr std::string_view kIncomingResourcesFolder = "/private/var/tmp/com.tamsor.companion/incoming";
// Bytes read from one resource at most; a resource larger than this is refused at send.
constexpr std::size_t kMaxResourceBytes = 256u << 20;

LinkSide otherSide(LinkSide side) { return side == LinkSide::Wrist ? LinkSide::Phone : LinkSide::Wrist; }

common::Unexpected invalid(std::string what) {
    return common::fail(std::string(kErrorDomain), static_cast<std::int64_t>(LinkError::InvalidRequest), std::move(what));
}

// Gives a bare Error, because reportOutcome() sends one inside an event; request answers wrap it
// in common::fail.
common::Error linkError(LinkError code, std::string what) {
    return common::Error(std::string(kErrorDomain), static_cast<std::int64_t>(code), std::move(what));
}

common::Result<common::Bytes> readAll(common::BorrowedFd fd) {
    common::Bytes bytes;
    std::uint8_t buffer[16384];
    off_t offset = 0;
    for (;;) {
        // pread with an offset of its own ignores the descriptor's file position, so the contents
        // are read from the start wherever the sender's position stands.
        ssize_t n = ::pread(fd.get(), buffer, sizeof buffer, offset);
        if (n < 0) {
            // A signal that interrupted the read is no failure; the offset has not moved, so the
            // same block is read again.
            if (errno == EINTR) continue;
            return common::Unexpected(common::Error::posix(errno, "reading a resource"));
        }
        if (n == 0) return bytes;
        offset += n;
        // Checked before the insert, so `bytes` never grows past the limit. 256 << 20 is
        // 268,435,456 bytes: a file of exactly that size passes and one byte more is refused.
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxResourceBytes) return invalid("the resource is too large");
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

// A name for the received copy that stays inside its folder.
std::string safeFileName(const std::string& name) {
    // "map.png" is kept, while "../map.png" holds a slash and becomes "resource", as an empty name
    // does. A NUL would end the path early in a system call.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return "resource";
    return name;
}

// Whether a wrist process may use `channel` at `priority`; root may use any.
bool mayUse(const ipc::Peer& peer, const std::string& channel, std::int64_t priority) {
    if (peer.uid() == 0) return true;
    if (!peer.entitlements().allows(kMessagingEntitlement, channel)) return false;
    // From kPriorityUrgent upwards the messaging entitlement is not enough; one of two further
    // entitlements must name the same channel.
    return priority < kPriorityUrgent || peer.entitlements().allows(kHighPriorityEntitlement, channel) ||
           peer.entitlements().allows(kUrgentPriorityEntitlement, channel);
}

common::Value event(std::string_view name) {
    common::Value body;
    body.set(std::string(p::kEventKey), name);
    return body;
}

}  // namespace

// Chooses one way to start the job, in a fixed order: its launch notification, the launcher's
// start command when it has no Mach service, or else a connection to its first service. Only the
// last gives a live connection; attach() and the destructor test for an empty one before they
// cancel.
ipc::Connection LinkBroker::startBySocketActivation(const ChannelJob& job) {
    if (!job.launchNotification.empty()) {
        // The job's launch events match the notification; its traffic waits here meanwhile.
        if (auto posted = notify::post(job.launchNotification); !posted)
            kLinkBrokerLog.error("Cannot post %{public}s to start %{public}s: %@", job.launchNotification, job.label, posted.error());
        return {};
    }
    if (job.machServices.empty()) {
        // No service name to start it by: the launcher starts it on request. Off the broker's
        // queue, since the request waits for the launcher.
        Queue::global().async([label = job.label] {
            auto started = launch::runControlCommand("start", {label});
            if (!started) kLinkBrokerLog.error("Cannot ask the launcher to start %{public}s: %@", label, started.error());
            else if (started->status != 0)
                kLinkBrokerLog.error("The launcher did not start %{public}s: %{public}s", label, started->output);
        });
        return {};
    }
    auto connection = ipc::Connection::toService(job.machServices.front());
    // Nothing is sent on this connection and whatever comes back is ignored: it is wanted for
    // itself, not for traffic.
    connection.setEventHandler([](common::Result<ipc::Message>) {});
    connection.activate();
    return connection;
}

common::Result<ipc::Listener> LinkBroker::bindPhoneListener(const std::filesystem::path& phoneRoot) {
    using common::Error;
    auto path = phoneSideSocketPath(phoneRoot);
    // The folder has to exist before bind() can create the socket file in it. A file left by an
    // earlier run would make bind() fail with the address in use, so it is unlinked first.
    TRY(common::fs::makeDirectories(path.parent_path(), 0755));
    ::unlink(path.c_str());
    // Sequenced packets keep message boundaries, close-on-exec keeps the socket out of child
    // processes, and non-blocking keeps an accept from stalling the queue. Until adopt() takes it
    // over, `fd` closes the socket on each early return.
    common::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return common::fail(Error::posix(errno, "creating a socket"));
    TRY(ipc::withUnixAddress(path.string(), [&](const sockaddr* a, socklen_t n) { return ::bind(fd.get(), a, n); }));
    if (::listen(fd.get(), SOMAXCONN) != 0) return common::fail(Error::posix(errno, "listening"));
    return ipc::Listener::adopt(std::move(fd), std::string(p::kServiceName));
}

// Both device identifiers are drawn anew for each broker, so one that a client kept from an
// earlier run no longer matches. switchActiveDevice() can replace the phone's later.
LinkBroker::LinkBroker(Queue queue, std::filesystem::path phoneRoot, JobStarter starter)
    : queue_(std::move(queue)),
      wristRoot_(common::fs::deviceRoot()),
      phoneRoot_(std::move(phoneRoot)),
      starter_(std::move(starter)),
      wristId_(common::Uuid::random().string()),
      phoneId_(common::Uuid::random().string()),
      registry_([this](LinkSide side, common::Value notice) {
          for (auto& [id, client] : clients_)
              if (client.side == side && client.observesRegistry) tell(id, notice);
      }),
      radio_([this](bluetooth::BluetoothRadio::ClientId id, common::Value event) { tell(id, std::move(event)); }) {
    // The phone starts out paired: a PairingID that is a string is what this class takes as
    // paired.
    phoneProperties_["Name"] = "Phone";
    phoneProperties_["PairingID"] = common::Uuid::random().string();
    jobs_ = loadChannelJobs();
}

LinkBroker::~LinkBroker() {
    // Must run on the broker's queue, like the handlers. Those hold a weak handle, so one that
    // runs after this finds no broker and returns.
    checker_.assertCurrent();
    for (auto& listener : listeners_) listener.cancel();
    for (auto& [id, client] : clients_) client.connection.cancel();
    // A starter may have given back an empty connection, which has nothing to cancel.
    for (auto& [channel, connection] : starting_)
        if (connection) connection.cancel();
}

void LinkBroker::serve(ipc::Listener wristListener, ipc::Listener phoneListener) {
    checker_.assertCurrent();
    // A client's side is fixed by the listener it came through, not by anything it says. The
    // channel entitlement checks in answer() depend on it, as they apply to wrist clients.
    for (auto [listener, side] : {std::pair{wristListener, LinkSide::Wrist}, std::pair{phoneListener, LinkSide::Phone}}) {
        listener.setConnectionHandler(queue_, [self = weak_.get(), side](ipc::Connection connection) {
            if (auto* broker = self.get()) broker->accept(std::move(connection), side);
            else connection.cancel();
        });
        listener.activate();
        listeners_.push_back(std::move(listener));
    }
}

void LinkBroker::accept(ipc::Connection connection, LinkSide side) {
    checker_.assertCurrent();
    // The counter only goes up and no number is given out again, so a late event for a client that
    // has gone cannot reach a newer one.
    ClientId id = nextClient_++;
    connection.setTargetQueue(queue_);
    connection.setEventHandler([self = weak_.get(), id](common::Result<ipc::Message> message) {
        auto* broker = self.get();
        if (!broker) return;
        if (message) broker->handle(id, std::move(*message));
        else {
            // The client's channels, registry interest and Wi-Fi wishes go with its entry.
            // Messages it sent stay queued, and tell() drops the reports meant for it.
            broker->clients_.erase(id);
            broker->radio_.clientGone(id);
        }
    });
    // Listed before activation, so that no message finds its client missing in handle().
    clients_.emplace(id, Client{connection, side, {}, false, {}});
    connection.activate();
}

void LinkBroker::handle(ClientId id, ipc::Message message) {
    checker_.assertCurrent();
    auto found = clients_.find(id);
    if (found == clients_.end()) return;
    auto reply = message.createReply();
    const std::string* request = message.body().stringAt(p::kRequestKey);
    auto answered = request ? answer(found->second, id, *request, message) : invalid("a request without a name");
    // A sender that wants no answer still has its request carried out; only the reply is left out.
    if (!reply) return;
    // A refusal travels as an error entry in the reply and leaves the connection open for further
    // requests.
    if (answered) reply->body() = std::move(*answered);
    else reply->body().set(std::string(p::kErrorKey), answered.error().toValue());
    std::move(*reply).send();
}

common::Result<common::Value> LinkBroker::answer(Client& client, ClientId id, std::string_view request,
                                                 const ipc::Message& message) {
    const common::Value& body = message.body();
    const bool phone = client.side == LinkSide::Phone;
    // One check ahead of the branches covers the requests by which a wrist process gets at a
    // channel. PreferInfraWiFi and AcknowledgeSwitch come later and demand an attached channel
    // instead, which has passed this check already.
    if (!phone && (request == p::kAttach || request == p::kSend || request == p::kOpenSocket)) {
        const std::string* channel = body.stringAt(p::kChannelKey);
        const std::int64_t priority = request == p::kSend ? body.int64At(p::kPriorityKey).value_or(kPriorityDefault) : 0;
        // A missing channel name passes here and is refused by the request's own branch below.
        if (channel && !mayUse(message.peer(), *channel, priority)) {
            kLinkBrokerLog.error("Refused %{public}s on %{public}s at priority %lld to pid %d: not entitled", std::string(request),
                       *channel, static_cast<long long>(priority), message.peer().pid());
            return common::fail(linkError(LinkError::NotEntitled, "not entitled to the channel " + *channel));
        }
    }
    if (request == p::kAttach) {
        const std::string* channel = body.stringAt(p::kChannelKey);
        if (!channel || channel->empty()) return invalid("Attach needs a channel");
        attach(client, *channel);
        return common::Value(common::Dictionary{});
    }
    if (request == p::kSend) return acceptSend(client, id, body);
    if (request == p::kDevices) return devicesSeenFrom(client.side);
    if (request == p::kOpenSocket) return openStream(client, body);
    if (request == p::kPairedDevice) {
        common::Value reply;
        reply.set(std::string(p::kPairingIdKey), phoneProperties_["PairingID"]);
        reply.set(std::string(p::kPairedDeviceIdKey), phoneId_);
        // The copy lets the store path be added for this answer only. try_emplace keeps a path the
        // phone has set itself; otherwise a PairingID of "A1" gives the stores folder followed by
        // "/A1".
        common::Dictionary properties = phoneProperties_;
        if (const std::string* pairingId = phoneProperties_["PairingID"].string())
            properties.try_emplace(std::string(kPairedDevicePropertyLocalPairingDataStorePath),
                                   std::string(kPairingDataStoresFolder) + "/" + *pairingId);
        reply.set(std::string(p::kPropertiesKey), std::move(properties));
        return reply;
    }
    if (request == p::kRegistryObserve) {
        client.observesRegistry = true;
        return common::Value(common::Dictionary{});
    }
    // The registry and the radio recognise their own request names, so a name they claim does not
    // reach the branches below.
    if (PairingRegistry::isRegistryRequest(request)) return registry_.answer(client.side, message.peer(), request, body);
    if (bluetooth::BluetoothRadio::isRadioRequest(request)) return radio_.answer(phone, id, message.peer(), request, body);
    if (!phone && request == p::kPreferInfraWiFi) return preferInfraWiFi(client, body);
    // These controls belong to the phone side. The same name from a wrist client matches no branch
    // and ends in the refusal at the bottom.
    if (phone && request == p::kLinkState) return linkState();
    if (phone && request == p::kSetLink) return controlLink(body);
    if (phone && request == p::kReportSpaceAvailable) {
        for (auto& [otherId, other] : clients_)
            if (other.side == LinkSide::Wrist) tell(otherId, event(p::kSpaceAvailable));
        return common::Value(common::Dictionary{});
    }
    if (phone && request == p::kSetPairedDevice) {
        // Copies, not references, because the loop below overwrites these entries. operator[]
        // gives a null value for a property that was never set.
        const common::Value pairingBefore = phoneProperties_["PairingID"];
        const common::Value buildBefore = phoneProperties_[std::string(kPairedDevicePropertySystemBuildVersion)];
        // The properties are merged, so those the request leaves out keep their values. Unpairing
        // therefore takes an explicit PairingID that is not a string.
        if (const auto* properties = body.dictionaryAt(p::kPropertiesKey))
            for (const auto& [key, value] : *properties) phoneProperties_[key] = value;
        announcePairingChanges(pairingBefore, buildBefore);
        return common::Value(common::Dictionary{});
    }
    if (phone && request == p::kSwitchActiveDevice) return switchActiveDevice(body);
    if (!phone && request == p::kAcknowledgeSwitch) {
        const std::string* channel = body.stringAt(p::kChannelKey);
        const std::string* identifier = body.stringAt(p::kSwitchIdKey);
        if (!channel || !identifier) return invalid("AcknowledgeSwitch needs a channel and a switch");
        if (std::find(client.channels.begin(), client.channels.end(), *channel) == client.channels.end())
            return invalid("AcknowledgeSwitch for a channel the client is not attached to");
        common::Value acknowledged = event(p::kSwitchAcknowledged);
        acknowledged.set(std::string(p::kSwitchIdKey), *identifier);
        acknowledged.set(std::string(p::kChannelKey), *channel);
        // The broker keeps no record of open switches, so the identifier is passed on as given, to
        // the phone clients attached to this channel.
        for (auto& [otherId, other] : clients_)
            if (other.side == LinkSide::Phone && std::find(other.channels.begin(), other.channels.end(), *channel) != other.channels.end())
                tell(otherId, acknowledged);
        return common::Value(common::Dictionary{});
    }
    kLinkBrokerLog.error("Refused request %{public}s from pid %d", std::string(request), message.peer().pid());
    return invalid("unknown request " + std::string(request));
}

common::Result<common::Value> LinkBroker::preferInfraWiFi(Client& client, const common::Value& body) {
    const std::string* channel = body.stringAt(p::kChannelKey);
    // An optional: the test below asks whether the key was there at all, and `*prefer` further
    // down asks what it said.
    const auto prefer = body.boolAt(p::kPreferKey);
    if (!channel || !prefer) return invalid("PreferInfraWiFi needs a channel and Prefer");
    // Only a channel the client attached to, which its entitlement allowed.
    if (std::find(client.channels.begin(), client.channels.end(), *channel) == client.channels.end())
        return invalid("PreferInfraWiFi on a channel not attached: " + *channel);
    // Kept per client, so one client's withdrawal leaves another's wish for the same channel
    // standing.
    if (*prefer) client.infraWiFi.insert(*channel);
    else client.infraWiFi.erase(*channel);
    return common::Value(common::Dictionary{});
}

common::Value LinkBroker::linkState() const {
    // A set, so two clients that ask for the same channel give one entry in the reply.
    std::set<std::string> channels;
    for (const auto& [id, client] : clients_)
        if (client.side == LinkSide::Wrist) channels.insert(client.infraWiFi.begin(), client.infraWiFi.end());
    common::Value reply(common::Dictionary{});
    reply.set(std::string(p::kInfraWiFiChannelsKey), common::Array(channels.begin(), channels.end()));
    return reply;
}

// Must be called after the properties were changed, with the values from before. From one pairing
// string to another gives an unpair and then a pair notice, null to a string only a pair, a string
// to null only an unpair, and an equal value none.
void LinkBroker::announcePairingChanges(const common::Value& pairingBefore, const common::Value& buildBefore) {
    const common::Value& pairing = phoneProperties_["PairingID"];
    if (pairing != pairingBefore) {
        auto notice = [&](const char* name) {
            common::Value event;
            event.set(std::string(p::kEventKey), p::kRegistryNotice);
            event.set(std::string(p::kNameKey), name);
            event.set(std::string(p::kUserInfoKey), common::Dictionary{});
            for (auto& [id, client] : clients_)
                if (client.side == LinkSide::Wrist && client.observesRegistry) tell(id, event);
        };
        if (pairingBefore.isString()) notice(YEPairedDeviceRegistryDeviceDidUnpairNotification);
        if (pairing.isString()) notice(YEPairedDeviceRegistryDeviceDidPairNotification);
        announceDevices(false);
    }
    const common::Value& build = phoneProperties_[std::string(kPairedDevicePropertySystemBuildVersion)];
    // A build reported for the first time counts as a change too, since null differs from a
    // string. This notice is posted through notify and not sent to the clients one by one.
    if (build != buildBefore && pairing.isString())
        if (auto posted = notify::post(YEPairedDeviceRegistryPairedDeviceDidChangeVersionOmbrinNotification); !posted)
            kLinkBrokerLog.error("Cannot post the paired device's version change: %@", posted.error());
}

common::Result<common::Value> LinkBroker::switchActiveDevice(const common::Value& body) {
    auto deviceValue = [this] {
        return common::Value(common::Dictionary{{std::string(p::kDeviceIdKey), phoneId_}, {std::string(YEDevicePropertyName), phoneProperties_["Name"]}});
    };
    // Taken before the identifier and the name are overwritten below, since the registry needs to
    // hear of both the old device and the new.
    common::Value inactive = deviceValue();
    const std::string* named = body.stringAt(p::kPairedDeviceIdKey);
    phoneId_ = named ? *named : common::Uuid::random().string();
    // A request without a name or a pairing leaves the new device with those of the one before.
    if (const std::string* name = body.stringAt(p::kNameKey)) phoneProperties_["Name"] = *name;
    // A phone with a pairing of its own keeps its data in its own pairing store.
    if (const std::string* pairing = body.stringAt(p::kPairingIdKey)) phoneProperties_["PairingID"] = *pairing;
    const std::string switchId = common::Uuid::random().string();
    kLinkBrokerLog.info("The active paired device is now %{public}s (switch %{public}s)", phoneId_, switchId);
    common::Value switched = event(p::kActiveDeviceSwitched);
    switched.set(std::string(p::kSwitchIdKey), switchId);
    // devicesSeenFrom() reads the fields changed above, so this list already describes the new
    // device.
    switched.set(std::string(p::kDevicesKey), *devicesSeenFrom(LinkSide::Wrist).find(p::kDevicesKey));
    // Attached wrist clients hear of the switch first and of the new device list second; the
    // registry is told last.
    for (auto& [id, client] : clients_)
        if (client.side == LinkSide::Wrist && !client.channels.empty()) tell(id, switched);
    announceDevices(false);
    registry_.activeDeviceSwitched(std::move(inactive), deviceValue());
    common::Value reply;
    reply.set(std::string(p::kSwitchIdKey), switchId);
    reply.set(std::string(p::kPairedDeviceIdKey), phoneId_);
    return reply;
}

void LinkBroker::attach(Client& client, const std::string& channel) {
    // A repeated attach leaves the list as it is but still collects held messages.
    if (std::find(client.channels.begin(), client.channels.end(), channel) == client.channels.end())
        client.channels.push_back(channel);
    if (client.side == LinkSide::Wrist) {
        // The job has arrived, so the connection that started it is dropped. Erasing the entry
        // also lets startJobFor() start the job again once it has gone.
        if (auto started = starting_.find(channel); started != starting_.end()) {
            if (started->second) started->second.cancel();
            starting_.erase(started);
        }
    }
    // extract() takes the whole list out of the map before anything is delivered, so held messages
    // go to the first client that attaches and to no other.
    auto held = waitingForClient_.extract({client.side, channel});
    if (held.empty()) return;
    // These messages have been through transmit(), so their outcome is reported already and only
    // the delivery report is still due.
    for (auto& message : held.mapped()) deliver(client, std::move(message));
}

common::Result<common::Value> LinkBroker::acceptSend(Client& client, ClientId id, const common::Value& body) {
    const std::string* channel = body.stringAt(p::kChannelKey);
    const std::string* kind = body.stringAt(p::kKindKey);
    if (!channel || channel->empty()) return invalid("a send without a channel");
    if (!kind || (*kind != p::kKindProtobuf && *kind != p::kKindData && *kind != p::kKindResource &&
                  *kind != p::kKindMessage))
        return invalid("a send of an unknown kind");
    // With failAtOnce_ the injected failure is the answer to the request itself and no DidSend
    // event follows; otherwise transmit() uses up the same count. When no channel was named, a
    // send on any wrist channel counts.
    if (client.side == LinkSide::Wrist && failAtOnce_ && failsLeft_ > 0 && (!failChannel_ || *failChannel_ == *channel)) {
        --failsLeft_;
        kLinkBrokerLog.info("Refusing a send on %{public}s (injected)", *channel);
        return common::fail(common::Error(std::string(kErrorDomain), failCode_, "injected send refusal"));
    }
    const common::Dictionary* options = body.dictionaryAt(p::kOptionsKey);
    // An empty dictionary takes the place of missing options, so the lookups below need no null
    // test.
    const common::Value optionsValue = options ? common::Value(*options) : common::Value(common::Dictionary{});

    Pending message;
    message.identifier = common::Uuid::random().string();
    message.from = client.side;
    message.channel = *channel;
    // The number and not a pointer, because the client may be gone by the time the message moves.
    message.sender = id;
    message.priority = body.int64At(p::kPriorityKey).value_or(kPriorityDefault);
    message.sequence = nextSequence_++;
    if (const auto* queueOne = optionsValue.stringAt(kSendMessageOptionQueueOneIdentifierKey)) message.queueOne = *queueOne;

    common::Value incoming = event(p::kIncoming);
    incoming.set(std::string(p::kKindKey), *kind);
    if (*kind == p::kKindResource) {
        const common::Value* resource = body.find(p::kResourceKey);
        const auto* fd = resource ? ipc::fileDescriptorIn(*resource) : nullptr;
        if (!fd) return invalid("a resource send without a file");
        // The contents are read now, so the sender's file is not needed later. The price is that a
        // waiting message keeps its whole resource in memory.
        TRY_ASSIGN(message.resource, readAll(fd->borrow()));
        const std::string* name = body.stringAt(p::kResourceNameKey);
        message.resourceName = safeFileName(name ? *name : "");
        if (const auto* metadata = body.find(p::kMetadataKey)) incoming.set(std::string(p::kMetadataKey), *metadata);
    } else {
        const common::Bytes* data = body.dataAt(p::kDataKey);
        if (!data) return invalid("a send without data");
        incoming.set(std::string(p::kDataKey), *data);
    }
    if (*kind == p::kKindProtobuf) {
        // Narrowed to 16 bits, the width by which receivers key their handlers: 65537 would become
        // 1. A missing type counts as 0.
        incoming.set(std::string(p::kTypeKey), common::Value::uint16(static_cast<std::uint16_t>(body.uint64At(p::kTypeKey).value_or(0))));
        incoming.set(std::string(p::kIsResponseKey), body.boolAt(p::kIsResponseKey).value_or(false));
    }
    MessageContext context;
    // The receiver can quote this identifier in the options of its answer. It then comes back to
    // the first sender as incomingResponseIdentifier, which ties the answer to the request.
    context.outgoingResponseIdentifier = message.identifier;
    if (const auto* request = optionsValue.stringAt(kSendMessageOptionPeerResponseIdentifierKey))
        context.incomingResponseIdentifier = *request;
    context.expectsPeerResponse = optionsValue.boolAt(kSendMessageOptionExpectsPeerResponseKey).value_or(false);
    context.fromId = deviceIdOf(client.side);
    // The phone may speak as another device (one the wrist is not paired with, say).
    if (const auto* as = body.stringAt(p::kAsDeviceIdKey); as && client.side == LinkSide::Phone) context.fromId = *as;
    incoming.set(std::string(p::kContextKey), context.toValue());
    incoming.set(std::string(p::kPriorityKey), message.priority);
    incoming.set(std::string(p::kOptionsKey), optionsValue);
    message.event = std::move(incoming);

    // A Bluetooth-only message cannot wait for a link that is down: the devices are apart.
    if (!linkUp_ && optionsValue.boolAt(kSendMessageOptionRequireBluetoothKey).value_or(false))
        return common::fail(linkError(LinkError::NotConnected, "the paired device is not near"));

    // Only the newest message of a queue-one identifier waits for the link.
    if (message.queueOne) {
        // Messages to keep move to the front in their old order, and those from the same side and
        // channel with the same identifier gather at the end. With X and Y waiting, a new X leaves
        // Y in place and has the old X reported as replaced. The refusals come earlier, so a send
        // that is turned down displaces nothing.
        auto replaced = std::stable_partition(waitingForLink_.begin(), waitingForLink_.end(), [&](const Pending& other) {
            return !(other.from == message.from && other.channel == message.channel && other.queueOne == message.queueOne);
        });
        // Reported before the erase, because the outcome needs each message's identifier and
        // sender.
        for (auto it = replaced; it != waitingForLink_.end(); ++it)
            reportOutcome(*it, linkError(LinkError::Replaced, "replaced by a newer message"));
        waitingForLink_.erase(replaced, waitingForLink_.end());
    }

    common::Value reply;
    reply.set(std::string(p::kIdentifierKey), message.identifier);
    // transmit() runs before the reply is sent, so the sender's DidSend event goes out ahead of
    // the answer that gives it the identifier.
    if (linkUp_ && delaySeconds_ <= 0) {
        transmit(std::move(message));
        return reply;
    }
    // Only a message that has to wait needs its time-out watched.
    double timeout = optionsValue.doubleAt(kSendMessageOptionTimeoutKey).value_or(0);
    const double longest = maxMessageTimeout();
    // The negated test also catches NaN, which `timeout <= 0` would let through. If the longest
    // time were 600 seconds, 0 and 900 would both become 600 and 30 would stay.
    if (!(timeout > 0) || timeout > longest) timeout = longest;
    const std::string identifier = message.identifier;
    auto weak = weak_.get();
    auto seconds = [](double s) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)); };
    // The timer is not cancelled when the message leaves earlier; expire() then finds no such
    // identifier and does nothing.
    queue_.after(seconds(timeout), [weak, identifier] {
        if (auto* broker = weak.get()) broker->expire(identifier);
    });
    // The delay is timed only while the link is up. A message accepted while it is down gets no
    // delay timer and leaves when controlLink() raises the link.
    if (linkUp_) {
        queue_.after(seconds(delaySeconds_), [weak, identifier] {
            if (auto* broker = weak.get()) broker->transmitWaiting(identifier);
        });
    }
    // Stored after the timers are set, which works because they run on this same queue and so
    // cannot fire before this function has returned.
    waitingForLink_.push_back(std::move(message));
    return reply;
}

common::Result<common::Value> LinkBroker::controlLink(const common::Value& body) {
    // Every key is optional and leaves the other settings alone. The link state comes last, so one
    // request can set a drop count and raise the link, and the messages that releases already meet
    // the count.
    if (auto delay = body.doubleAt(p::kDelayKey)) delaySeconds_ = std::max(0.0, *delay);
    if (auto drops = body.int64At(p::kDropKey)) dropsLeft_ = std::max<std::int64_t>(0, *drops);
    if (auto code = body.int64At(p::kFailCodeKey)) {
        failCode_ = *code;
        // A code without a count arms one failure, and a count of 0 or less disarms it. Channel
        // and timing are set afresh with each code, so an earlier channel does not linger.
        failsLeft_ = std::max<std::int64_t>(0, body.int64At(p::kFailCountKey).value_or(1));
        const std::string* channel = body.stringAt(p::kFailChannelKey);
        failChannel_ = channel ? std::optional<std::string>(*channel) : std::nullopt;
        failAtOnce_ = body.boolAt(p::kFailAtOnceKey).value_or(false);
    }
    // Asking for the state the link is in already neither announces anything nor releases
    // messages.
    if (auto up = body.boolAt(p::kUpKey); up && *up != linkUp_) {
        linkUp_ = *up;
        kLinkBrokerLog.info("The paired-device link is %{public}s", linkUp_ ? "up" : "down");
        // Announced before the waiting messages go out, so clients learn that the other device is
        // near before they get its traffic.
        announceDevices(true);
        if (linkUp_) {
            // Urgent messages first; among equals, in the order they were sent.
            std::vector<Pending> waiting = std::move(waitingForLink_);
            // Messages whose delay was still running when the link went down leave here as well;
            // their timers then find nothing.
            waitingForLink_.clear();
            // Messages A, B and C with priorities 1, 3 and 1 leave as B, A, C. A plain sort could
            // swap A and C.
            std::stable_sort(waiting.begin(), waiting.end(),
                             [](const Pending& a, const Pending& b) { return a.priority > b.priority; });
            for (auto& message : waiting) transmit(std::move(message));
        }
    }
    return common::Value(common::Dictionary{});
}

void LinkBroker::transmitWaiting(const std::string& identifier) {
    checker_.assertCurrent();
    // If the link went down during the delay, the message stays in the list until the link returns
    // or it expires.
    if (!linkUp_) return;
    auto found = std::find_if(waitingForLink_.begin(), waitingForLink_.end(),
                              [&](const Pending& m) { return m.identifier == identifier; });
    if (found == waitingForLink_.end()) return;
    Pending message = std::move(*found);
    waitingForLink_.erase(found);
    transmit(std::move(message));
}

// Only a message still waiting for the link can expire. One that has crossed and waits for a
// client was already reported as sent and has no time limit here.
void LinkBroker::expire(const std::string& identifier) {
    checker_.assertCurrent();
    auto found = std::find_if(waitingForLink_.begin(), waitingForLink_.end(),
                              [&](const Pending& m) { return m.identifier == identifier; });
    if (found == waitingForLink_.end()) return;
    reportOutcome(*found, linkError(LinkError::Timeout, "the message timed out before the link came back"));
    waitingForLink_.erase(found);
}

void LinkBroker::transmit(Pending message) {
    // The checks run in a fixed order. A dropped message uses up one drop and ends without a word
    // to its sender, neither an outcome nor a delivery report, and it does not touch the failure
    // count.
    if (dropsLeft_ > 0) {
        --dropsLeft_;
        kLinkBrokerLog.info("Dropping message %{public}s on %{public}s", message.identifier, message.channel);
        return;
    }
    if (message.from == LinkSide::Wrist && !protectedDataAvailable(message.channel)) {
        reportOutcome(message, linkError(LinkError::DataProtection, "the channel's protected data is unavailable before the first unlock"));
        return;
    }
    // Takes from the same count as the refusal in acceptSend(), but here the send was accepted
    // earlier and the failure arrives as a DidSend event.
    if (message.from == LinkSide::Wrist && !failAtOnce_ && failsLeft_ > 0 && (!failChannel_ || *failChannel_ == message.channel)) {
        --failsLeft_;
        reportOutcome(message, common::Error(std::string(kErrorDomain), failCode_, "injected send failure"));
        return;
    }
    // Success means that the message crossed the link. That a client received it is told by the
    // separate Delivered event.
    reportOutcome(message, std::nullopt);
    const LinkSide to = otherSide(message.from);
    if (Client* receiver = attachedClient(to, message.channel)) {
        deliver(*receiver, std::move(message));
        return;
    }
    // Copied out because the message is moved into the list below and the name is still needed
    // after that.
    std::string channel = message.channel;
    waitingForClient_[{to, channel}].push_back(std::move(message));
    // The job table comes from the wrist's device root, so a message for the phone simply waits
    // until a phone client attaches.
    if (to == LinkSide::Wrist) startJobFor(channel);
}

bool LinkBroker::protectedDataAvailable(const std::string& channel) {
    // Once true it stays true for this broker's life, so the lock state is not asked for again.
    if (firstUnlocked_) return true;
    auto job = jobs_.find(channel);
    // A channel that no job lists as protected does not depend on the unlock, and the device is
    // not asked about it.
    if (job == jobs_.end() || !job->second.isProtected) return true;
    // A device whose lock state cannot be read counts as unlocked: the stand-in has no device then.
    auto state = device::Device::shared().lockState();
    firstUnlocked_ = !state || state->unlockedSinceBoot;
    return firstUnlocked_;
}

void LinkBroker::deliver(Client& receiver, Pending message) {
    common::Value incoming = std::move(message.event);
    if (message.resource) {
        // The message's identifier names the folder, so two resources with the same file name do
        // not meet.
        std::string devicePath =
            std::string(kIncomingResourcesFolder) + "/" + message.identifier + "/" + message.resourceName;
        // The file is written under the receiving side's root, while the event carries the path as
        // that device sees it.
        auto host = common::fs::hostPathIn(rootOf(receiver.side), devicePath);
        auto written = common::fs::makeDirectories(host.parent_path(), 0755).and_then([&] {
            return common::fs::writeFileAtomically(host, *message.resource, 0644);
        });
        // Without its file the message is not passed on, and no delivery report goes to the
        // sender.
        if (!written) {
            kLinkBrokerLog.error("Could not store resource %{public}s: %@", message.identifier, written.error());
            return;
        }
        // The copy belongs to the receiving process's user, who may move it into place.
        if (auto peer = receiver.connection.peer(); peer && ::getuid() == 0)
            for (const auto& path : {host.parent_path(), host})
                if (::chown(path.c_str(), peer->uid(), peer->gid()) != 0)
                    kLinkBrokerLog.error("Cannot hand resource %{public}s to uid %u: %{errno}d", message.identifier,
                               static_cast<unsigned>(peer->uid()), errno);
        incoming.set(std::string(p::kResourcePathKey), devicePath);
    }
    common::Value delivered = event(p::kDelivered);
    delivered.set(std::string(p::kIdentifierKey), message.identifier);
    // Must be read before `incoming` is moved into the send below.
    if (const auto* context = incoming.find(p::kContextKey)) delivered.set(std::string(p::kContextKey), *context);
    receiver.connection.send(std::move(incoming));
    // The sender is told after the message has been handed to the receiver's connection, and is
    // skipped if it has gone meanwhile.
    tell(message.sender, std::move(delivered));
}

void LinkBroker::startJobFor(const std::string& channel) {
    // An entry means that a start is under way, so ten messages for an absent client start one
    // job. attach() removes the entry.
    if (starting_.contains(channel)) return;
    auto job = jobs_.find(channel);
    if (job == jobs_.end()) {
        jobs_ = loadChannelJobs();  // a job installed since we started
        // The reload replaced the whole table, so the earlier iterator is no longer valid and the
        // channel is looked up again.
        job = jobs_.find(channel);
        if (job == jobs_.end()) return;
    }
    kLinkBrokerLog.info("Starting %{public}s for a message on %{public}s", job->second.label, channel);
    // Stored even when the starter returns an empty connection, because the entry itself marks the
    // channel as starting.
    starting_[channel] = starter_(job->second);
}

// Pairs two requests for the same channel and stream name. The first side to ask gets one end of a
// new socket pair and the other end waits in streams_; when the opposite side asks, it takes that
// end and the entry goes, which frees the name for another stream.
common::Result<common::Value> LinkBroker::openStream(Client& client, const common::Value& body) {
    const std::string* channel = body.stringAt(p::kChannelKey);
    const std::string* name = body.stringAt(p::kStreamNameKey);
    if (!channel || !name || name->empty()) return invalid("a socket needs a channel and a stream name");
    // A stream does not wait for the link as a message does; the request fails at once while the
    // link is down.
    if (!linkUp_) return common::fail(linkError(LinkError::NotConnected, "the paired device is not connected"));
    common::Value reply;
    auto key = std::pair{*channel, *name};
    if (auto waiting = streams_.find(key); waiting != streams_.end()) {
        // A second request from the side that opened the stream would join that side to itself, so
        // it is refused.
        if (waiting->second.openedBy == client.side) return invalid("the stream " + *name + " is open on this side already");
        // The descriptor is moved into the reply before its entry is erased, otherwise erasing
        // would close it.
        reply.set(std::string(p::kSocketKey), ipc::FileDescriptor::value(std::move(waiting->second.otherEnd)));
        streams_.erase(waiting);
        return reply;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return common::fail(common::Error::posix(errno, "creating a stream"));
    // Each end passes to a UniqueFd, so from here its owner closes it.
    streams_.emplace(key, Stream{client.side, common::UniqueFd(ends[1])});
    reply.set(std::string(p::kSocketKey), ipc::FileDescriptor::value(common::UniqueFd(ends[0])));
    return reply;
}

// Built afresh on each call from the current properties. The other device is listed even when the
// link is down or no pairing is set; announceDevices() decides when to send an empty list instead.
common::Value LinkBroker::devicesSeenFrom(LinkSide side) const {
    common::Value device;
    device.set(std::string(p::kDeviceIdKey), deviceIdOf(otherSide(side)));
    auto name = phoneProperties_.find("Name");
    device.set(std::string(p::kDeviceNameKey), side == LinkSide::Wrist && name != phoneProperties_.end() ? name->second : common::Value("Watch"));
    device.set(std::string(p::kIsDefaultPairedDeviceKey), true);
    device.set(std::string(p::kIsNearbyKey), linkUp_);
    device.set(std::string(p::kIsActiveKey), true);
    device.set(std::string(p::kIsConnectedKey), linkUp_);
    device.set(std::string(p::kIsLocallyPairedKey), true);
    if (side == LinkSide::Wrist) {
        // Version and model are left out unless the phone has set them as strings.
        for (auto [property, key] : {std::pair{"productVersion", p::kProductVersionKey}, std::pair{"modelIdentifier", p::kModelIdentifierKey}})
            if (auto found = phoneProperties_.find(property); found != phoneProperties_.end() && found->second.isString())
                device.set(std::string(key), found->second);
    }
    common::Array devices{device};
    // The phone's "OtherDevices" property: identifiers of devices the wrist's account also
    // lists, none of them its default-paired device.
    if (side == LinkSide::Wrist)
        if (auto others = phoneProperties_.find("OtherDevices"); others != phoneProperties_.end() && others->second.array())
            for (const common::Value& id : *others->second.array()) {
                if (!id.isString()) continue;
                // Starts as a copy of the paired device, so nearness, connection, version and
                // model carry over; only the identity and the pairing flags are overwritten.
                common::Value other = device;
                other.set(std::string(p::kDeviceIdKey), id);
                other.set(std::string(p::kDeviceNameKey), "Other device");
                other.set(std::string(p::kIsDefaultPairedDeviceKey), false);
                other.set(std::string(p::kIsActiveKey), false);
                other.set(std::string(p::kIsLocallyPairedKey), false);
                devices.push_back(std::move(other));
            }
    common::Value reply;
    reply.set(std::string(p::kDevicesKey), std::move(devices));
    return reply;
}

void LinkBroker::announceDevices(bool nearbyOnly) {
    common::Value body = event(p::kDevicesChanged);
    body.set(std::string(p::kNearbyKey), nearbyOnly);
    // An empty list means "not near" in one case and "not paired" in the other. With a paired
    // phone and the link down, a nearbyOnly announcement is empty, while a pairing announcement
    // lists the phone with its nearby flag off.
    const bool listed = nearbyOnly ? linkUp_ : phoneProperties_["PairingID"].isString();
    common::Value devices = devicesSeenFrom(LinkSide::Wrist);
    body.set(std::string(p::kDevicesKey), listed ? *devices.find(p::kDevicesKey) : common::Value(common::Array{}));
    for (auto& [id, client] : clients_)
        if (client.side == LinkSide::Wrist && !client.channels.empty()) tell(id, body);
    // A pairing change is news for the wrist's clients only.
    if (!nearbyOnly) return;
    // The phone's channel clients hear the wrist come and go with the link.
    common::Value phoneBody = event(p::kDevicesChanged);
    phoneBody.set(std::string(p::kNearbyKey), true);
    phoneBody.set(std::string(p::kDevicesKey), linkUp_ ? *devicesSeenFrom(LinkSide::Phone).find(p::kDevicesKey) : common::Value(common::Array{}));
    for (auto& [id, client] : clients_)
        if (client.side == LinkSide::Phone && !client.channels.empty()) tell(id, phoneBody);
}

void LinkBroker::tell(ClientId id, common::Value body) {
    // An unknown id is skipped without an error, so messages and reports may outlive the client
    // they belong to.
    if (auto client = clients_.find(id); client != clients_.end()) client->second.connection.send(std::move(body));
}

void LinkBroker::reportOutcome(const Pending& message, std::optional<common::Error> error) {
    common::Value outcome = event(p::kDidSend);
    outcome.set(std::string(p::kIdentifierKey), message.identifier);
    // Success is the absence of an error, so a report cannot carry both.
    outcome.set(std::string(p::kSuccessKey), !error.has_value());
    if (error) outcome.set(std::string(p::kErrorKey), error->toValue());
    tell(message.sender, std::move(outcome));
}

// When several clients on one side have attached to a channel, the first one found gets the
// message and the others do not. The pointer leads into clients_ and must not be kept once that
// client can be erased.
LinkBroker::Client* LinkBroker::attachedClient(LinkSide side, const std::string& channel) {
    for (auto& [id, client] : clients_)
        if (client.side == side && std::find(client.channels.begin(), client.channels.end(), channel) != client.channels.end())
            return &client;
    return nullptr;
}

const std::filesystem::path& LinkBroker::rootOf(LinkSide side) const { return side == LinkSide::Wrist ? wristRoot_ : phoneRoot_; }

// The reference leads to the current identifier, so take a copy where the value has to outlast a
// switch of the phone.
const std::string& LinkBroker::deviceIdOf(LinkSide side) const { return side == LinkSide::Wrist ? wristId_ : phoneId_; }

}  // namespace platform::companion

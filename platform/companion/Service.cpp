/*
 * Turns calls on one channel into requests to the link's broker, and the broker's events into
 * delegate calls. The sends build an OutgoingMessage and meet in send(), which checks the
 * destination before handing it to the connection. Events arrive on the serial event queue, where
 * dispatch() sorts them by type and forEachDelegate() posts a block to each delegate's own queue.
 * The mutex guards the delegates, the handlers and the attached flag, and is released before a
 * request is made or a delegate runs; the shared alive flag tells late blocks that the service is
 * gone.
 */
#include "platform/companion/Service.h"

#include <algorithm>

#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/companion/CompanionProtocol.h"

namespace platform::companion {

namespace {

const common::Log kServiceLog{"com.tamsor.platform.companion", "service"};

// Merges several lambdas into one callable, so std::visit picks the one whose parameter fits the
// event's type. An event type without a matching lambda fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::unique_ptr<Service> Service::create(std::string channel) {
    // The broker refuses an attach or a send without a channel name, so an empty one already gives
    // nullptr here.
    if (channel.empty()) return nullptr;
    return std::unique_ptr<Service>(new Service(std::move(channel), LinkConnection::toWristSide()));
}

std::unique_ptr<Service> Service::createOnPhoneSide(const std::filesystem::path& phoneRoot, std::string channel) {
    if (channel.empty()) return nullptr;
    auto connection = LinkConnection::toPhoneSide(phoneRoot);
    if (!connection) {
        kServiceLog.error("Could not reach the phone side of the link: %@", connection.error());
        return nullptr;
    }
    return std::unique_ptr<Service>(new Service(std::move(channel), std::move(*connection)));
}

// Members initialise in the order the header declares them. eventQueue_ builds its name from
// channel_, so channel_ must stay declared ahead of it.
Service::Service(std::string channel, LinkConnection connection)
    : channel_(std::move(channel)),
      eventQueue_(Queue::serial("com.tamsor.platform.companion." + channel_)),
      connection_(std::move(connection)) {
    connection_.setEventHandler(
        eventQueue_,
        [this, alive = alive_](LinkEvent event) {
            if (alive->load()) dispatch(std::move(event));
        },
        [this, alive = alive_] {
            // The broker went away: attach again so its next run delivers to us. Off the event
            // queue, since a request waits for events of that queue; the block holds only handles.
            if (!alive->load()) return;
            {
                std::lock_guard lock(mutex_);
                // A service that has not attached yet has nothing to restore; its first
                // addDelegate will attach it.
                if (!attached_) return;
            }
            Queue::global().async([connection = connection_, channel = channel_] {
                if (auto again = connection.attach(channel); !again)
                    kServiceLog.error("Could not attach to %{public}s again: %@", channel, again.error());
            });
        });
}

Service::~Service() {
    // The order matters: the flag goes down first so that blocks not yet started return at once,
    // then the connection is cancelled, and the empty sync waits out a block already running on
    // the event queue.
    alive_->store(false);
    connection_.cancel();
    // Waiting on a serial queue from one of its own blocks would never end, so the wait is skipped
    // when the destructor runs there.
    if (!eventQueue_.isCurrent()) eventQueue_.sync([] {});
}

common::Result<void> Service::addDelegate(std::weak_ptr<ServiceDelegate> delegate, Queue queue) {
    bool attach;
    {
        // The delegate is listed before the attach request, because attaching releases the
        // messages the broker was holding and they need a receiver. Claiming the flag under the
        // same lock lets only one of two simultaneous first calls attach.
        std::lock_guard lock(mutex_);
        // Read before the weak pointer is moved into the entry. The address is only compared, so
        // an entry can still be removed after its delegate has expired.
        const ServiceDelegate* key = delegate.lock().get();
        delegates_.push_back({std::move(delegate), key, std::move(queue)});
        attach = !attached_;
        attached_ = true;
    }
    if (!attach) return {};
    auto attached = connection_.attach(channel_);
    // A failed attach clears the flag but leaves the delegate listed, so the next addDelegate
    // tries to attach again.
    if (!attached) {
        std::lock_guard lock(mutex_);
        attached_ = false;
    }
    return attached;
}

// Blocks already queued hold their own weak pointer, so a removed delegate that is still alive can
// get a call that was posted before the removal.
void Service::removeDelegate(const ServiceDelegate* delegate) {
    std::lock_guard lock(mutex_);
    std::erase_if(delegates_, [&](const DelegateEntry& entry) { return entry.key == delegate; });
}

void Service::setProtobufAction(std::uint16_t type, ProtobufHandler handler) {
    std::lock_guard lock(mutex_);
    // A second handler for a type replaces the first; a request queued earlier still runs the
    // handler it was queued with.
    actions_[type] = std::move(handler);
}

// The set is only a check and is not passed on with the message. kDefaultPairedDevice passes
// without asking the link; otherwise one of the identifiers must be in the link's device list,
// which costs an extra request.
common::Result<std::string> Service::send(OutgoingMessage message, const std::set<std::string>& destinations) {
    if (!destinations.contains(std::string(kDefaultPairedDevice))) {
        auto known = devices();
        // `known` is tested first, so a devices() request that failed also ends as InvalidRequest.
        const bool named = known && std::any_of(known->begin(), known->end(), [&](const Device& device) {
                               return destinations.contains(device.identifier);
                           });
        if (!named)
            return common::fail(std::string(kErrorDomain), static_cast<std::int64_t>(LinkError::InvalidRequest),
                                "the only destination is the paired device");
    }
    return connection_.send(channel_, message);
}

common::Result<std::string> Service::sendProtobuf(const Protobuf& protobuf, const std::set<std::string>& destinations,
                                                  std::int64_t priority, const common::Dictionary& options) {
    OutgoingMessage message;
    message.kind = MessageKind::Protobuf;
    message.data = protobuf.data();
    // The type travels beside the bytes, so the receiving side can pick a handler without reading
    // the payload.
    message.type = protobuf.type();
    // On arrival a response bypasses the handler for its type and goes to
    // incomingUnhandledProtobuf.
    message.isResponse = protobuf.isResponse();
    message.priority = priority;
    message.options = options;
    return send(std::move(message), destinations);
}

common::Result<std::string> Service::sendData(const common::Bytes& data, const std::set<std::string>& destinations,
                                              std::int64_t priority, const common::Dictionary& options) {
    OutgoingMessage message;
    message.kind = MessageKind::Data;
    message.data = data;
    message.priority = priority;
    message.options = options;
    return send(std::move(message), destinations);
}

common::Result<std::string> Service::sendMessage(const common::Dictionary& dictionary,
                                                 const std::set<std::string>& destinations, std::int64_t priority,
                                                 const common::Dictionary& options) {
    OutgoingMessage message;
    message.kind = MessageKind::Dictionary;
    // An encoding error returns from here, before the link has heard of the message.
    TRY_ASSIGN(message.data, common::plist::writeBinary(common::Value(dictionary)));
    message.priority = priority;
    message.options = options;
    return send(std::move(message), destinations);
}

common::Result<std::string> Service::sendResource(const std::filesystem::path& file, const common::Value& metadata,
                                                  const std::set<std::string>& destinations, std::int64_t priority,
                                                  const common::Dictionary& options, std::string name) {
    OutgoingMessage message;
    message.kind = MessageKind::Resource;
    // The broker reads the whole file before it answers, so the caller may change or delete it
    // once this call has returned.
    message.file = file;
    message.resourceName = std::move(name);
    message.metadata = metadata;
    message.priority = priority;
    message.options = options;
    return send(std::move(message), destinations);
}

common::Result<common::UniqueFd> Service::openSocket(const std::string& streamName) {
    return connection_.openSocket(channel_, streamName);
}

common::OnceCallback<common::Result<common::UniqueFd>()> Service::socketOpener(std::string streamName) const {
    return [connection = connection_, channel = channel_, streamName = std::move(streamName)] {
        return connection.openSocket(channel, streamName);
    };
}

common::Result<std::vector<Device>> Service::devices() const { return connection_.devices(); }

Account Service::localAccount() const { return Account{"local", channel_, true}; }

// The broker takes this only from the wrist side, and only for a channel the connection has
// attached to, so addDelegate must have succeeded first.
common::Result<void> Service::setPreferInfraWiFi(bool prefer) {
    common::Value body;
    body.set(std::string(protocol::kRequestKey), protocol::kPreferInfraWiFi);
    body.set(std::string(protocol::kChannelKey), channel_);
    body.set(std::string(protocol::kPreferKey), prefer);
    TRY(connection_.request(std::move(body)));
    return {};
}

std::vector<Account> Service::accounts() const {
    auto known = devices();
    // A link that cannot be asked and an empty device list both mean no account.
    if (!known || known->empty()) return {};
    return {localAccount()};
}

std::optional<Device> Service::deviceForFromID(const std::string& fromId) const {
    auto all = devices();
    if (!all) return std::nullopt;
    // The list is a local answer that ends with this call, so the match is moved out of it.
    for (Device& device : *all)
        if (device.identifier == fromId) return std::move(device);
    return std::nullopt;
}

// Each queued block holds `call`, and with it whatever the call captured. dispatchResource() and
// dispatchSwitch() rely on this: their shared objects end with the last block, even when a block
// found its delegate gone and did nothing.
void Service::forEachDelegate(const common::RepeatingCallback<void(ServiceDelegate&)>& call) {
    std::vector<DelegateEntry> delegates;
    {
        std::lock_guard lock(mutex_);
        // The copy keeps the lock from being held while blocks are posted. A delegate added after
        // this point does not get the current event.
        delegates = delegates_;
    }
    for (auto& entry : delegates) {
        // The service outlives its delegate blocks only while `alive` says so.
        entry.queue.async([this, alive = alive_, delegate = entry.delegate, call] {
            // The strong pointer is held for the length of the call, so the delegate cannot be
            // destroyed in the middle of it.
            auto strong = delegate.lock();
            if (strong && alive->load()) call(*strong);
        });
    }
}

void Service::dispatch(LinkEvent event) {
    std::visit(Overloaded{
                   [&](IncomingMessage& message) {
                       switch (message.kind) {
                       case MessageKind::Protobuf: dispatchProtobuf(message); break;
                       case MessageKind::Data:
                           // The captures are copies, because the event ends when dispatch()
                           // returns and the blocks run later.
                           forEachDelegate([this, data = message.data, context = message.context](ServiceDelegate& d) {
                               d.incomingData(*this, data, context);
                           });
                           break;
                       case MessageKind::Resource: dispatchResource(message); break;
                       case MessageKind::Dictionary:
                           forEachDelegate([this, dictionary = message.message, context = message.context](ServiceDelegate& d) {
                               d.incomingMessage(*this, dictionary, context);
                           });
                           break;
                       }
                   },
                   [&](SendOutcome& outcome) {
                       forEachDelegate([this, outcome](ServiceDelegate& d) {
                           // Success is derived from the missing error, so the two arguments
                           // cannot disagree.
                           d.didSend(*this, outcome.identifier, !outcome.error, outcome.error);
                       });
                   },
                   [&](DeliveryReport& report) {
                       forEachDelegate([this, report](ServiceDelegate& d) {
                           d.hasBeenDelivered(*this, report.identifier, report.context);
                       });
                   },
                   [&](SpaceAvailable&) {
                       forEachDelegate([this](ServiceDelegate& d) { d.spaceDidBecomeAvailable(*this); });
                   },
                   [&](RegistryNotice&) {},  // channel clients do not observe the registry
                   [&](ActiveDeviceSwitched& switched) { dispatchSwitch(switched); },
                   [&](SwitchAcknowledged&) {},  // the phone side's news
                   [&](DevicesChanged& changed) {
                       // Such a change comes from the link going up or down and leaves the pairing
                       // as it was, so devices and accounts are not announced again.
                       if (changed.nearbyOnly) {
                           forEachDelegate([this, devices = changed.devices](ServiceDelegate& d) { d.nearbyDevicesChanged(*this, devices); });
                           return;
                       }
                       std::vector<Account> accounts;
                       // An unpairing arrives as an empty list, and the delegates then get an
                       // empty account list too.
                       if (!changed.devices.empty()) accounts.push_back(localAccount());
                       // Both calls share one block, so a delegate hears of the devices first and
                       // of the accounts right after.
                       forEachDelegate([this, devices = changed.devices, accounts](ServiceDelegate& d) {
                           d.devicesChanged(*this, devices);
                           d.activeAccountsChanged(*this, accounts);
                       });
                   },
               },
               event);
}

void Service::dispatchResource(const IncomingMessage& message) {
    // The received copy goes once every delegate has had it, unless one moved it away.
    struct Cleanup {
        std::filesystem::path file;
        ~Cleanup() {
            std::error_code ec;
            // Errors are ignored on purpose: a file that was moved away is already missing, and
            // remove() refuses a folder that still holds something.
            std::filesystem::remove(file, ec);
            std::filesystem::remove(file.parent_path(), ec);  // the message's folder, once empty
        }
    };
    // Shared by the blocks of all delegates: with three of them the file goes when the third block
    // is released, in whatever order they ran. Without delegates it goes when this function
    // returns.
    auto cleanup = std::make_shared<Cleanup>();
    cleanup->file = message.resourceHostPath;
    forEachDelegate([this, message, cleanup](ServiceDelegate& d) { d.incomingResource(*this, message); });
}

void Service::dispatchSwitch(const ActiveDeviceSwitched& switched) {
    // Acknowledged once the last delegate is done with it. The request waits for the broker's
    // reply, whose events come on the event queue, so it is made off every delegate queue.
    struct Acknowledgement {
        Acknowledgement(LinkConnection c, std::string ch, std::string id)
            : connection(std::move(c)), channel(std::move(ch)), identifier(std::move(id)) {}
        // Each copy would send a request of its own when destroyed, so the switch would be
        // acknowledged more than once.
        Acknowledgement(const Acknowledgement&) = delete;
        Acknowledgement& operator=(const Acknowledgement&) = delete;
        LinkConnection connection;
        std::string channel;
        std::string identifier;
        ~Acknowledgement() {
            // The members are copied into the block, because the object is gone by the time the
            // block runs.
            Queue::global().async([connection = connection, channel = channel, identifier = identifier] {
                common::Value body;
                body.set(std::string(protocol::kRequestKey), protocol::kAcknowledgeSwitch);
                body.set(std::string(protocol::kChannelKey), channel);
                body.set(std::string(protocol::kSwitchIdKey), identifier);
                if (auto sent = connection.request(std::move(body)); !sent)
                    kServiceLog.error("Could not acknowledge the switch %{public}s: %@", identifier, sent.error());
            });
        }
    };
    auto acknowledgement = std::make_shared<Acknowledgement>(connection_, channel_, switched.identifier);
    forEachDelegate([this, device = switched.device, acknowledgement](ServiceDelegate& d) {
        // `held` is the delegate's own reference. If one delegate acknowledges at once and another
        // keeps its callback for five seconds, the request leaves after those five seconds;
        // without delegates it leaves straight away.
        d.didSwitchActivePairedDevice(*this, device, [held = acknowledgement]() mutable { held.reset(); });
    });
}

void Service::dispatchProtobuf(const IncomingMessage& message) {
    Protobuf protobuf(message.data, message.type, message.isResponse);
    protobuf.setContext(message.context);
    ProtobufHandler action;
    Queue queue;
    {
        // Handler and queue are copied under the lock, so a setProtobufAction or removeDelegate
        // made meanwhile cannot take them from the queued block.
        std::lock_guard lock(mutex_);
        // A handler has no queue of its own and borrows the one of the front entry, so at least
        // one entry must be listed. Whether that delegate is still alive does not matter, as only
        // its queue is used.
        if (auto found = actions_.find(message.type); found != actions_.end() && !message.isResponse && !delegates_.empty()) {
            action = found->second;
            queue = delegates_.front().queue;
        }
    }
    if (action) {
        queue.async([alive = alive_, action = std::move(action), protobuf = std::move(protobuf)] {
            if (alive->load()) action(protobuf);
        });
        return;
    }
    forEachDelegate([this, protobuf](ServiceDelegate& d) { d.incomingUnhandledProtobuf(*this, protobuf); });
}

}  // namespace platform::companion

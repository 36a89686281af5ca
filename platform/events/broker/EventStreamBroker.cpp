#include "platform/events/broker/EventStreamBroker.h"

#include <cerrno>

#include "common/core/Errno.h"
#include "common/log/Log.h"
#include "platform/events/EventsProtocol.h"
#include "platform/events/LaunchEvents.h"

namespace platform::events {

namespace {
const common::Log kEventStreamBrokerLog{"com.tamsor.platform.events", "broker"};
namespace p = protocol;
namespace e = common::device_errno;

common::Value eventMessage(std::string_view kind, std::string_view stream) {
    common::Value message{common::Dictionary{}};
    message.set(std::string(p::kEventKey), std::string(kind));
    message.set(std::string(p::kStreamKey), std::string(stream));
    return message;
}

std::string str(const common::Value& body, std::string_view key) {
    const std::string* value = body.stringAt(key);
    return value ? *value : std::string();
}
}  // namespace

EventStreamBroker::EventStreamBroker(Queue queue, JobHost& host) : queue_(std::move(queue)), host_(host) {}

EventStreamBroker::~EventStreamBroker() {
    for (const auto& listener : listeners_) listener.cancel();
    for (auto& [key, client] : clients_) client.connection.cancel();
}

void EventStreamBroker::serve(ipc::Listener listener) {
    checker_.assertCurrent();
    listener.setConnectionHandler(queue_, [weak = weak_.get()](ipc::Connection connection) {
        if (auto* self = weak.get()) self->accept(std::move(connection));
    });
    listener.activate();
    listeners_.push_back(std::move(listener));
}

void EventStreamBroker::accept(ipc::Connection connection) {
    ClientKey key = connection.core().get();
    clients_[key].connection = connection;
    connection.setTargetQueue(queue_);
    connection.setEventHandler([weak = weak_.get(), key](common::Result<ipc::Message> event) {
        auto* self = weak.get();
        if (!self) return;
        if (event) self->handle(key, std::move(*event));
        else if (!event.error().is(common::PlatformError::Interrupted)) self->dropClient(key);
    });
    connection.activate();
}

void EventStreamBroker::sendTo(ClientKey key, common::Value message) {
    auto it = clients_.find(key);
    if (it != clients_.end()) it->second.connection.send(std::move(message));
}

void EventStreamBroker::handle(ClientKey key, ipc::Message message) {
    checker_.assertCurrent();
    auto it = clients_.find(key);
    if (it == clients_.end()) return;
    Client& client = it->second;
    if (!client.identified) {
        client.job = host_.jobOf(message.peer());
        client.identified = true;
        client.ending = client.job && ending_.contains(*client.job);
    }
    std::string request = str(message.body(), p::kRequestKey);
    common::Value reply{common::Dictionary{}};
    int error = 0;
    if (request == p::kActivate || request == p::kFire || request == p::kSetKeepAlive || request == p::kEventName)
        error = handlePublisher(client, key, request, message, reply);
    else if (request == p::kSetHandler || request == p::kSetEvent || request == p::kGetEvent || request == p::kHandled ||
             request == p::kShouldDefer)
        error = handleJob(client, request, message, reply);
    else
        error = e::kInvalid;
    if (error) {
        kEventStreamBrokerLog.notice("refused %{public}s from pid %d: error %d", request, message.peer().pid(), error);
        reply.set(std::string(p::kErrorKey), error);
    }
    if (auto out = message.createReply()) {
        out->body() = std::move(reply);
        std::move(*out).send();
    }
}

int EventStreamBroker::handlePublisher(Client&, ClientKey key, std::string_view request, const ipc::Message& message,
                                       common::Value& reply) {
    const common::Value& body = message.body();
    std::string stream = str(body, p::kStreamKey);
    if (stream.empty()) return e::kInvalid;
    if (!message.peer().hasEntitlement(kEventMonitorEntitlement)) return e::kPermission;
    Publisher& publisher = publishers_[stream];
    if (request == p::kActivate) {
        if (publisher.builtIn || (publisher.remote && publisher.remote != key)) return e::kExists;
        publisher.remote = key;
        publisher.active = true;
        for (const auto& [token, subscription] : subscriptions_)
            if (subscription.stream == stream) announce(subscription, token, true);
        if (body.boolAt(p::kInitialLoadNoticeKey).value_or(false)) sendTo(key, eventMessage(p::kInitialLoadDone, stream));
        return 0;
    }
    if (publisher.remote != key) return e::kPermission;
    auto token = body.uint64At(p::kTokenKey);
    auto subscription = token ? subscriptions_.find(*token) : subscriptions_.end();
    if (subscription == subscriptions_.end() || subscription->second.stream != stream) return e::kNoEntry;
    if (request == p::kSetKeepAlive) return setKeepAlive(*token, body.boolAt(p::kKeepAliveKey).value_or(false));
    if (request == p::kEventName) {
        reply.set(std::string(p::kNameKey), subscription->second.name);
        return 0;
    }
    // Fire. The stand-in lends no priority, so the boost flag changes nothing here.
    const common::Value* payload = body.find(p::kPayloadKey);
    FireReply done;
    if (auto fireId = body.uint64At(p::kFireIdKey)) {
        done = [weak = weak_.get(), key, id = *fireId, stream](common::Result<common::Value> result) {
            auto* self = weak.get();
            if (!self) return;
            common::Value answer = eventMessage(p::kFireReply, stream);
            answer.set(std::string(p::kFireIdKey), common::Value::uint64(id));
            if (result) answer.set(std::string(p::kReplyKey), std::move(*result));
            else answer.set(std::string(p::kErrorKey), common::deviceErrno(ECONNRESET));  // the job went away or dropped it
            self->sendTo(key, std::move(answer));
        };
    }
    return fire(*token, payload ? *payload : common::Value(common::Dictionary{}), std::move(done));
}

int EventStreamBroker::handleJob(Client& client, std::string_view request, const ipc::Message& message,
                                 common::Value& reply) {
    const common::Value& body = message.body();
    if (request == p::kHandled) {
        auto id = body.uint64At(p::kDeliveryIdKey);
        auto it = id ? inFlight_.find(*id) : inFlight_.end();
        if (it == inFlight_.end() || it->second.client != message.connection().core().get()) return e::kNoEntry;
        FireReply done = std::move(it->second.reply);
        inFlight_.erase(it);
        const common::Value* answer = body.find(p::kReplyKey);
        std::move(done)(answer ? *answer : common::Value(common::Dictionary{}));
        return 0;
    }
    if (!client.job) return e::kPermission;
    const std::string& job = *client.job;
    if (request == p::kShouldDefer) {
        reply.set(std::string(p::kDeferKey), shouldDefer_ && shouldDefer_(job, str(body, p::kNameKey)));
        return 0;
    }
    std::string stream = str(body, p::kStreamKey);
    if (stream.empty()) return e::kInvalid;
    if (request == p::kSetHandler) {
        client.handlerStreams.insert(stream);
        flushHeld(job);
        return 0;
    }
    std::string name = str(body, p::kNameKey);
    if (name.empty()) return e::kInvalid;
    if (request == p::kGetEvent) {
        if (auto token = tokenOf(job, stream, name)) reply.set(std::string(p::kDescriptorKey), subscriptions_.at(*token).descriptor);
        return 0;
    }
    const common::Value* descriptor = body.find(p::kDescriptorKey);
    kEventStreamBrokerLog.notice("%{public}s sets its event %{public}s of %{public}s", job, name, stream);
    if (descriptor && !descriptor->isDictionary()) return e::kInvalid;
    setSubscription(job, stream, name, descriptor ? std::optional(*descriptor) : std::nullopt);
    return 0;
}

void EventStreamBroker::dropClient(ClientKey key) {
    auto it = clients_.find(key);
    if (it == clients_.end()) return;
    for (auto& [stream, publisher] : publishers_) {
        if (publisher.remote != key) continue;
        publisher.remote = nullptr;
        publisher.active = false;
    }
    for (auto flight = inFlight_.begin(); flight != inFlight_.end();) {
        if (flight->second.client != key) {
            ++flight;
            continue;
        }
        std::move(flight->second.reply)(common::fail(common::PlatformError::Interrupted, "the job went away"));
        flight = inFlight_.erase(flight);
    }
    clients_.erase(it);
}

void EventStreamBroker::jobLoaded(const std::string& label, const common::Value& launchEvents) {
    checker_.assertCurrent();
    const common::Dictionary* streams = launchEvents.dictionary();
    if (!streams) return;
    for (const auto& [stream, subscriptions] : *streams) {
        const common::Dictionary* named = subscriptions.dictionary();
        if (!named) {
            kEventStreamBrokerLog.error("%{public}s: LaunchEvents of %{public}s is not a dictionary", label, stream);
            continue;
        }
        for (const auto& [name, descriptor] : *named) {
            if (descriptor.isDictionary()) setSubscription(label, stream, name, descriptor);
            else kEventStreamBrokerLog.error("%{public}s: event %{public}s of %{public}s is not a dictionary", label, name, stream);
        }
    }
}

void EventStreamBroker::jobUnloaded(const std::string& label) {
    checker_.assertCurrent();
    std::vector<std::uint64_t> tokens;
    for (const auto& [token, subscription] : subscriptions_)
        if (subscription.job == label) tokens.push_back(token);
    for (std::uint64_t token : tokens) removeSubscription(token);
    held_.erase(label);  // their replies report Cancelled
    keepAlive_.erase(label);
    ending_.erase(label);
}

void EventStreamBroker::jobEnding(const std::string& label) {
    checker_.assertCurrent();
    ending_.insert(label);
    for (auto& [key, client] : clients_)
        if (client.job == label) client.ending = true;
    // Events still waiting for this run's handler wait for the next run instead.
    if (held_.contains(label)) host_.startJob(label);
}

void EventStreamBroker::jobExited(const std::string& label) {
    checker_.assertCurrent();
    // Only the next run's processes identify as the job from now on.
    ending_.erase(label);
}

void EventStreamBroker::addBuiltInPublisher(const std::string& stream, BuiltInPublisher& publisher) {
    checker_.assertCurrent();
    publishers_[stream] = Publisher{&publisher, nullptr, true};
    for (const auto& [token, subscription] : subscriptions_)
        if (subscription.stream == stream) announce(subscription, token, true);
}

void EventStreamBroker::setSubscription(const std::string& job, const std::string& stream, const std::string& name,
                                        std::optional<common::Value> descriptor) {
    checker_.assertCurrent();
    if (auto existing = tokenOf(job, stream, name)) {
        // The same subscription again (a job restating its definition at start) changes nothing.
        if (descriptor && subscriptions_.at(*existing).descriptor == *descriptor) return;
        removeSubscription(*existing);
    }
    if (!descriptor) return;
    std::uint64_t token = nextToken_++;
    auto [it, inserted] = subscriptions_.emplace(token, Subscription{stream, job, name, std::move(*descriptor)});
    announce(it->second, token, true);
}

std::optional<std::uint64_t> EventStreamBroker::tokenOf(const std::string& job, const std::string& stream,
                                                        const std::string& name) const {
    for (const auto& [token, subscription] : subscriptions_)
        if (subscription.job == job && subscription.stream == stream && subscription.name == name) return token;
    return std::nullopt;
}

void EventStreamBroker::removeSubscription(std::uint64_t token) {
    auto it = subscriptions_.find(token);
    if (it == subscriptions_.end()) return;
    Subscription subscription = std::move(it->second);
    subscriptions_.erase(it);
    announce(subscription, token, false);
    if (subscription.keepAlive) updateKeepAlive(subscription.job);
}

void EventStreamBroker::announce(const Subscription& subscription, std::uint64_t token, bool added) {
    auto it = publishers_.find(subscription.stream);
    if (it == publishers_.end() || !it->second.active) return;
    if (BuiltInPublisher* builtIn = it->second.builtIn) {
        if (added) builtIn->subscriptionAdded(token, subscription.job, subscription.name, subscription.descriptor);
        else builtIn->subscriptionRemoved(token);
        return;
    }
    common::Value message = eventMessage(added ? p::kAdded : p::kRemoved, subscription.stream);
    message.set(std::string(p::kTokenKey), common::Value::uint64(token));
    if (added) message.set(std::string(p::kDescriptorKey), subscription.descriptor);
    sendTo(it->second.remote, std::move(message));
}

int EventStreamBroker::fire(std::uint64_t token, common::Value payload, FireReply reply) {
    checker_.assertCurrent();
    auto it = subscriptions_.find(token);
    if (it == subscriptions_.end()) return e::kNoEntry;
    if (!payload.isDictionary()) return e::kInvalid;
    const Subscription& subscription = it->second;
    payload.set(std::string(kEventNameKey), subscription.name);
    HeldEvent event{token, std::move(payload), std::move(reply)};
    ClientKey key = nullptr;
    if (Client* client = jobClient(subscription.job, subscription.stream, &key)) {
        deliver(*client, key, std::move(event));
        return 0;
    }
    held_[subscription.job].push_back(std::move(event));
    host_.startJob(subscription.job);
    return 0;
}

EventStreamBroker::Client* EventStreamBroker::jobClient(const std::string& job, const std::string& stream, ClientKey* key) {
    for (auto& [clientKey, client] : clients_) {
        if (client.job == job && !client.ending && client.handlerStreams.contains(stream)) {
            *key = clientKey;
            return &client;
        }
    }
    return nullptr;
}

void EventStreamBroker::flushHeld(const std::string& job) {
    auto it = held_.find(job);
    if (it == held_.end()) return;
    std::deque<HeldEvent> waiting = std::move(it->second);
    held_.erase(it);
    for (HeldEvent& event : waiting) {
        auto subscription = subscriptions_.find(event.token);
        if (subscription == subscriptions_.end()) continue;  // its reply reports Cancelled
        ClientKey key = nullptr;
        if (Client* client = jobClient(job, subscription->second.stream, &key)) deliver(*client, key, std::move(event));
        else held_[job].push_back(std::move(event));
    }
}

void EventStreamBroker::deliver(Client& client, ClientKey key, HeldEvent event) {
    const Subscription& subscription = subscriptions_.at(event.token);
    std::uint64_t id = nextDelivery_++;
    common::Value message = eventMessage(p::kLaunchEvent, subscription.stream);
    message.set(std::string(p::kDeliveryIdKey), common::Value::uint64(id));
    message.set(std::string(p::kPayloadKey), std::move(event.payload));
    message.set(std::string(p::kWantsReplyKey), static_cast<bool>(event.reply));
    if (event.reply) inFlight_.emplace(id, InFlight{key, std::move(event.reply)});
    client.connection.send(std::move(message));
    host_.eventDelivered(subscription.job);
}

int EventStreamBroker::setKeepAlive(std::uint64_t token, bool keepAlive) {
    checker_.assertCurrent();
    auto it = subscriptions_.find(token);
    if (it == subscriptions_.end()) return e::kNoEntry;
    it->second.keepAlive = keepAlive;
    updateKeepAlive(it->second.job);
    return 0;
}

void EventStreamBroker::updateKeepAlive(const std::string& job) {
    bool any = false;
    for (const auto& [token, subscription] : subscriptions_) any = any || (subscription.job == job && subscription.keepAlive);
    bool& told = keepAlive_[job];
    if (told == any) return;
    told = any;
    host_.setEventKeepAlive(job, any);
}

std::optional<std::string> EventStreamBroker::eventName(const std::string& stream, std::uint64_t token) const {
    checker_.assertCurrent();
    auto it = subscriptions_.find(token);
    if (it == subscriptions_.end() || it->second.stream != stream) return std::nullopt;
    return it->second.name;
}

}  // namespace platform::events

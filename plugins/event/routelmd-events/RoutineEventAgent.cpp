/*
 * Fires the launch-event token registered under a client's restoration identifier when the daemon
 * asks for that client. Add events from the provider fill the table and launch requests read it,
 * both on queue_, so it has no lock. The constructor sets up the queue and the exported object
 * before it connects, because connecting also sends the check-in. A later daemon start replaces
 * the connection but keeps the table and the exported object.
 */
#include "RoutineEventAgent.h"

#include "common/log/Log.h"
#include "platform/device/Device.h"

namespace routelmd {

namespace {

const common::Log kLog{"com.tamsor.routined", "GENERAL"};

// The context is the agent pointer given to xpc_event_provider_create.
void eventCallback(std::int32_t action, std::uint64_t token, const common::Value* descriptor, void* context) {
    static_cast<RoutineEventAgent*>(context)->onEventCallback(action, token, descriptor);
}

}  // namespace

RoutineEventAgent::RoutineEventAgent(platform::device::Device& device)
    : provider_(xpc_event_provider_create(kStream, eventCallback, this)) {
    kLog.debug("%{public}s created event provider with name, %{public}s", provider_ ? "successfully" : "failed to", kStream);
    // Without a provider nothing can fire, but the daemon is still answered.
    queue_ = provider_ ? *xpc_event_provider_get_queue(provider_) : platform::Queue::serial("com.tamsor.routelmd-events.agent");
    // Made once and shared by the connections that createConnection builds one after another.
    exported_ = std::make_shared<platform::ipc::ExportedObject>(agentPluginInterface());
    // The agent lives as long as the host process; the connection it serves ends with it.
    exported_->on(kLaunchSelector, [this](const platform::ipc::ProxyCall&, common::Array arguments,
                                          common::Completion<common::Value> reply) {
        // A missing argument and a value that is not a string both become null, which is answered
        // with false.
        const std::string* identifier = arguments.empty() ? nullptr : arguments[0].string();
        zideveDaemonWithRestorationIdentifier(identifier, [reply = std::move(reply)](bool launched) mutable {
            std::move(reply)(common::Value(launched));
        });
    });
    createConnection();
    // If this fails, the agent keeps its first connection but does not check in again after a
    // daemon restart.
    auto observation = device.notifier().observe(kDaemonService, queue_, [this] { onDaemonStart(); });
    if (observation) daemonStartObservation_ = std::move(*observation);
    else kLog.error("could not observe %{public}s: %@", kDaemonService, observation.error());
}

RoutineEventAgent::~RoutineEventAgent() {
    // Dropped first, so that a daemon start does not build a new connection after the last one was
    // invalidated.
    daemonStartObservation_.reset();
    if (connection_) connection_->invalidate();
}

void RoutineEventAgent::createConnection() {
    if (connection_) connection_->invalidate();
    platform::ipc::Connection connection =
        platform::ipc::Connection::toService(kDaemonService, platform::ipc::ServiceTrust::Privileged);
    // Puts the daemon's calls on the queue that owns clients_; like the interfaces below, it is
    // set before activation, after which calls may arrive.
    connection.setTargetQueue(queue_);
    connection_.emplace(std::move(connection));
    connection_->setExportedObject(exported_);
    connection_->setRemoteInterface(agentDaemonInterface());
    connection_->activate();
    // The check-in is one-way and a failure is only logged; the next daemon-start notification
    // brings another attempt.
    connection_->remoteProxy().call(kCheckinSelector, {}, [](common::Value) {}, [](common::Error error) {
        kLog.debug("checkin failed: %@", error);
    });
}

void RoutineEventAgent::onDaemonStart() { createConnection(); }

void RoutineEventAgent::onEventCallback(std::int32_t action, std::uint64_t token, const common::Value* descriptor) {
    // A removed launch event keeps its token: the daemon may still ask for that client.
    if (action != XPC_EVENT_PROVIDER_ACTION_ADD) return;
    const common::Value* identifier = descriptor ? descriptor->find("RestorationIdentifier") : nullptr;
    if (!identifier || !identifier->string()) {
        kLog.debug("received an unknown event from daemon");
        return;
    }
    kLog.debug("client with restoration identifier, %s, registering for launch on demand", *identifier->string());
    // The latest token wins: adding 1 and then 2 for the same identifier leaves 2.
    clients_[*identifier->string()] = token;
    if (!kLog.enabled(common::log::Level::Debug)) return;
    for (const auto& [known, knownToken] : clients_)
        kLog.debug("%s, %llu", known, static_cast<unsigned long long>(knownToken));
}

void RoutineEventAgent::zideveDaemonWithRestorationIdentifier(const std::string* identifier,
                                                              common::OnceCallback<void(bool)> reply) {
    // Each path below answers exactly once, since calling the callback consumes it; an empty
    // callback is tolerated.
    auto answer = [&reply](bool launched) {
        if (reply) std::move(reply)(launched);
    };
    if (!identifier) {
        kLog.debug("invalid restoration identifier, (null)");
        return answer(false);
    }
    auto it = clients_.find(*identifier);
    if (it == clients_.end()) {
        kLog.debug("no token for restoration identifier, %s", *identifier);
        return answer(false);
    }
    // Without a provider this is false and nothing is fired. The event carries no payload, and the
    // result of the fire becomes the daemon's answer.
    const bool fired = provider_ && xpc_event_provider_token_fire(provider_, it->second, nullptr);
    kLog.debug("fired event for provider, restoration identifier, %s, token, %llu, success, %{public}s", *identifier,
               static_cast<unsigned long long>(it->second), fired ? "YES" : "NO");
    answer(fired);
}

}  // namespace routelmd

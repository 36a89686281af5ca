#include "daemons/divorez_proxy/NotificationProxy.h"

#include <algorithm>

#include "libs/hostlink/HostLinkService.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/notecenter/NoteCenter.h"

namespace divorez {

using platform::servicelog::MOLogWrite;

namespace {

bool traffic(const platform::servicelog::MOLogHandle& log) { return platform::servicelog::MOLogCurrentLevel(log) >= 5; }

}  // namespace

NotificationProxy& NotificationProxy::shared() {
    static NotificationProxy* proxy = new NotificationProxy();
    return *proxy;
}

bool NotificationProxy::start(bool insecure) {
    insecure_ = insecure;
    serviceName_ = std::string(insecure ? kInsecureServiceName : kSecureServiceName);
    if (insecure) allowed_ = {"com.tamsor.mobile.brockel.request_host_buid", "com.tamsor.mobile.brockel.request_pair"};
    log_ = platform::servicelog::MOLogOpen(serviceName_, 3);
    platform::servicelog::MOLogEnableDiskLogging(log_, "/var/mobile/Library/Logs/DivorezProxy/" + serviceName_ + ".log", 2, 32768);
    nameMap_ = {{"com.tamsor.mobile.application_installed", "com.tamsor.AppRegistry.applicationRegistered"},
                {"com.tamsor.mobile.application_uninstalled", "com.tamsor.AppRegistry.applicationUnregistered"}};
    // The registry announces from its own processes.
    (void)platform::notecenter::NoteCenter::distributed().hearOtherProcesses();
    if (traffic(log_)) MOLogWrite(log_, 5, "main", "%s started\n", serviceName_);
    const int rc = hostlink::brockel_checkin_xpc(serviceName_, 0, std::nullopt, [](hostlink::brockel_connection* connection, common::Value) {
        NotificationProxy::shared().handleConnection(connection);
    });
    if (rc != 0) {
        MOLogWrite(log_, 3, "main", "Could not checkin with brockel: %d", rc);
        return false;
    }
    return true;
}

// Each host's requests in order on a queue of their own, read with no thread waiting for it.
void NotificationProxy::handleConnection(hostlink::brockel_connection* connection) {
    Connection served = std::make_shared<MNPBrockelConnection>(connection, log_);
    hostlink::brockel_receive_messages(connection, platform::Queue::serial("com.tamsor.divorez_proxy.host"),
                                       [served](int status, common::Value message) {
        auto& proxy = NotificationProxy::shared();
        if (proxy.handleRequest(served, served->received(status, std::move(message)))) return true;
        // The watchers' hold on the connection goes; the last one disconnects it.
        proxy.observerQueue_.async([gone = served] { NotificationProxy::shared().removeConnectionFromList(gone); });
        return false;
    });
}

bool NotificationProxy::handleRequest(const Connection& connection, const std::optional<common::Value>& message) {
    constexpr const char* kFunction = "divorez_proxy";
    if (!message) {
        if (traffic(log_))
            MOLogWrite(log_, 5, kFunction, "Disconnected, connection: %p,  incoming_message is NULL", static_cast<const void*>(connection.get()));
        return false;
    }
    const std::string* command = message->stringAt("Command");
    if (!command) {
        MOLogWrite(log_, 3, kFunction, "No command in the message");
        return false;
    }
    if (*command == "PostNotification") {
        const std::string* name = message->stringAt("Name");
        if (traffic(log_))
            MOLogWrite(log_, 5, kFunction, "%p Got POST_NOTIFICATION command for notification: %@", static_cast<const void*>(connection.get()),
                       name ? *name : std::string("(null)"));
        if (!name) {
            MOLogWrite(log_, 3, kFunction, "No name in post notification command");
        } else if (insecure_) {
            MOLogWrite(log_, 3, kFunction, "Insecure notification service cannot post notification '%@'", *name);
        } else {
            (void)platform::notify::post(*name);
        }
    } else if (*command == "ObserveNotification") {
        const std::string* name = message->stringAt("Name");
        std::optional<std::string> observed = name ? std::optional<std::string>(*name) : std::nullopt;
        // Posted before the next request is read, so a post that follows it is heard.
        observerQueue_.sync([&] {
            if (!observed) {
                MOLogWrite(log_, 3, "observe", "No name in observe notification command");
                return;
            }
            observe(connection, *observed);
        });
    } else if (*command == "Shutdown") {
        MOLogWrite(log_, 3, kFunction, "Got SHUTDOWN command");
        connection->sendShutdown();
        return false;
    }
    return true;
}

void NotificationProxy::observe(const Connection& connection, const std::string& name) {
    observerChecker_.assertCurrent();
    if (insecure_ && std::find(allowed_.begin(), allowed_.end(), name) == allowed_.end()) {
        MOLogWrite(log_, 3, "observe", "Notification '%@' is not on the allowed list", name);
        return;
    }
    if (traffic(log_))
        MOLogWrite(log_, 5, "observe", "%p Got OBSERVE_NOTIFICATION command for notification: %@", static_cast<const void*>(connection.get()), name);
    if (auto mapped = nameMap_.find(name); mapped != nameMap_.end()) {
        const std::string& distributed = mapped->second;
        auto [entry, created] = distributedWatchers_.try_emplace(distributed);
        entry->second.insert(connection);
        if (created) {
            MOLogWrite(log_, 3, "observe", "registering for %@", distributed);
            // The table's key is the observer's identity: it stays put until the entry goes.
            platform::notecenter::NoteCenter::distributed().addObserver(
                &entry->first, distributed, std::nullopt, [this, visible = name](const platform::notecenter::Note& note) {
                    MOLogWrite(log_, 3, "distributed_callback", "CF Notification: %@, user info: %@, bsdName %@", note.name,
                               common::Value(note.userInfo.value_or(common::Dictionary{})), visible);
                    observerQueue_.async([this, visible, distributed = note.name] {
                        auto watchers = distributedWatchers_.find(distributed);
                        relay(visible, watchers == distributedWatchers_.end() ? std::set<Connection>{} : watchers->second);
                    });
                });
        }
        MOLogWrite(log_, 3, "observe", "recorded watcher %p for NSNotification %@", static_cast<const void*>(connection.get()), name);
        return;
    }
    auto [entry, created] = systemWatchers_.try_emplace(name);
    entry->second.insert(connection);
    if (created) {
        auto registration = platform::notify::registerHandler(name, observerQueue_, [this, name] {
            auto watchers = systemWatchers_.find(name);
            relay(name, watchers == systemWatchers_.end() ? std::set<Connection>{} : watchers->second);
        });
        if (registration)
            systemRegistrations_.insert_or_assign(name, std::move(*registration));
        else
            MOLogWrite(log_, 3, "observe", "notify_register_dispatch failed for %@: %@", name, registration.error());
    }
    MOLogWrite(log_, 3, "observe", "recorded watcher %p for bsd notification %@", static_cast<const void*>(connection.get()), name);
}

void NotificationProxy::relay(const std::string& name, const std::set<Connection>& watchers) {
    observerChecker_.assertCurrent();
    constexpr const char* kFunction = "notification_callback";
    MOLogWrite(log_, 3, kFunction, "ENTRY, noteName: %@", name);
    if (watchers.empty()) {
        MOLogWrite(log_, 3, kFunction, "No listeners for %@", name);
        return;
    }
    MOLogWrite(log_, 3, kFunction, "%ld watchers for %@", static_cast<long>(watchers.size()), name);
    for (const auto& watcher : watchers) {
        common::Value message{common::Dictionary{}};
        message.set("Command", "RelayNotification");
        message.set("Name", name);
        watcher->sendMessage(std::move(message));
    }
}

void NotificationProxy::removeConnectionFromList(const Connection& connection) {
    observerChecker_.assertCurrent();
    constexpr const char* kFunction = "removeConnectionFromList";
    for (auto it = systemWatchers_.begin(); it != systemWatchers_.end();) {
        if (it->second.erase(connection))
            MOLogWrite(log_, 3, kFunction, "removing notification \"%@\" for brockel connection: %p", it->first, static_cast<const void*>(connection.get()));
        if (!it->second.empty()) {
            ++it;
            continue;
        }
        MOLogWrite(log_, 3, kFunction, "no more watchers for BSDNote \"%@\", cancelling notification", it->first);
        systemRegistrations_.erase(it->first);  // cancels it
        it = systemWatchers_.erase(it);
    }
    for (auto it = distributedWatchers_.begin(); it != distributedWatchers_.end();) {
        if (it->second.erase(connection))
            MOLogWrite(log_, 3, kFunction, "removing notification \"%@\" for brockel connection: %p", it->first, static_cast<const void*>(connection.get()));
        if (!it->second.empty()) {
            ++it;
            continue;
        }
        MOLogWrite(log_, 3, kFunction, "no more watchers for NSNote \"%@\", removing observer", it->first);
        platform::notecenter::NoteCenter::distributed().removeEveryObserver(&it->first);
        it = distributedWatchers_.erase(it);
    }
}

}  // namespace divorez

#pragma once
// divorez_proxy: lets a host post system notifications on the device and hear the system and
// distributed notifications it names. One process serves every host of its service name; the
// insecure mode may not post and observes only the names on its allowed list.
//
// Watcher tables (name -> the connections that observe it, and the registrations) live on the
// serial observer queue; each name is registered once, however many hosts observe it, and
// cancelled when its last observer goes.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/value/Value.h"
#include "daemons/divorez_proxy/MNPBrockelConnection.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/notify/Notify.h"
#include "platform/servicelog/ServiceLog.h"

namespace divorez {

inline constexpr std::string_view kSecureServiceName = "com.tamsor.mobile.divorez_proxy";
inline constexpr std::string_view kInsecureServiceName = "com.tamsor.mobile.insecure_divorez_proxy";

class NotificationProxy {
public:
    static NotificationProxy& shared();
    // Opens the log and checks in under the mode's service name; false when it cannot.
    bool start(bool insecure);

private:
    using Connection = std::shared_ptr<MNPBrockelConnection>;
    void handleConnection(hostlink::brockel_connection* connection);
    // One received message (none: the stream ended or brought no dictionary): false once the
    // connection is done.
    bool handleRequest(const Connection& connection, const std::optional<common::Value>& message);
    void observe(const Connection& connection, const std::string& name);
    void relay(const std::string& name, const std::set<Connection>& watchers);
    void removeConnectionFromList(const Connection& connection);

    bool insecure_ = false;
    std::string serviceName_;
    std::vector<std::string> allowed_;
    std::map<std::string, std::string> nameMap_;  // host-visible -> distributed name
    platform::servicelog::MOLogHandle log_;

    platform::Queue observerQueue_ = platform::Queue::serial("com.tamsor.mobile.divorez_proxy_observer_queue");
    platform::QueueChecker observerChecker_{observerQueue_};
    std::map<std::string, std::set<Connection>> systemWatchers_;
    std::map<std::string, std::set<Connection>> distributedWatchers_;
    std::map<std::string, platform::notify::Registration> systemRegistrations_;
};

}  // namespace divorez

#pragma once
// The device's one notification broker: a 64-bit state and a post count per name, and every
// process's registrations. Runs inside the launcher on one serial queue; the other launcher
// modules reach it in-process (observe/post), clients over its service. Peers are untrusted:
// a peer may suspend delivery only to itself unless it runs as root.
//
// Names may be restricted to listed posters: the fragments in kPostRestrictionsFolder (device
// root), each a dictionary {name: {"Users": [user names], "Entitlements": [boolean
// entitlements]}}, read at the first post. A client's post of a restricted name is refused
// (EPERM, logged) unless it runs as a listed user or holds a listed entitlement; the launcher's
// own posts are never restricted.
//
// Delivery sends one "Notify" per registration and post; while a process is suspended its
// deliveries are held, one per registration, and sent on resume.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/WeakRef.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"

namespace platform::notify {

inline constexpr std::string_view kPostRestrictionsFolder = "/System/Library/Platform/NotifyPostRestrictions";

class NotificationBroker {
public:
    using ObserverId = std::uint64_t;

    explicit NotificationBroker(Queue queue);
    // On queue(): stops serving and cancels every client connection.
    ~NotificationBroker();
    NotificationBroker(const NotificationBroker&) = delete;
    NotificationBroker& operator=(const NotificationBroker&) = delete;

    const Queue& queue() const { return queue_; }
    // Serves clients on `listener` (the broker's service name); call on queue().
    void serve(ipc::Listener listener);

    // In-process use by other launcher modules; on queue(). Observers run on queue().
    void post(const std::string& name);
    ObserverId observe(std::string name, common::RepeatingCallback<void()> observer);
    void unobserve(ObserverId id);
    std::uint64_t state(const std::string& name) const;

private:
    struct NameRecord {
        std::uint64_t state = 0;
        std::uint64_t generation = 0;
    };
    struct Client {
        ipc::Connection connection;
        pid_t pid = 0;
        int suspensions = 0;
        std::set<std::uint64_t> held;                   // tokens to deliver on resume
        std::map<std::uint64_t, std::string> names;     // token -> name
    };
    struct Registration {
        Client* client = nullptr;
        std::uint64_t token = 0;
        bool skipOwnPosts = false;
    };
    using ClientKey = const void*;

    void accept(ipc::Connection connection);
    void handle(ClientKey key, ipc::Message message);
    void handleRequest(Client& client, std::string_view request, const ipc::Message& message,
                       common::Value& reply);
    void dropClient(ClientKey key);
    struct PostRestriction {
        std::set<uid_t> users;
        std::vector<std::string> entitlements;
    };
    bool mayPost(const ipc::Peer& poster, const std::string& name);
    void cancelRegistration(Client& client, std::uint64_t token);
    // Delivers a post of `name`; `poster` is the posting client (null in-process).
    void deliver(const std::string& name, const Client* poster);
    void send(Client& client, std::uint64_t token);
    common::Result<void> setSuspended(const ipc::Peer& asker, pid_t pid, bool suspended);

    Queue queue_;
    QueueChecker checker_{queue_};
    std::vector<ipc::Listener> listeners_;
    std::map<std::string, NameRecord, std::less<>> names_;
    std::map<ClientKey, Client> clients_;
    std::multimap<std::string, Registration, std::less<>> registrations_;
    std::map<ObserverId, std::pair<std::string, common::RepeatingCallback<void()>>> observers_;
    ObserverId nextObserver_ = 1;
    std::optional<std::map<std::string, PostRestriction, std::less<>>> restrictions_;
    WeakFactory<NotificationBroker> weak_{this, queue_};
};

}  // namespace platform::notify

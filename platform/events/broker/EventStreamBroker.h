#pragma once
// The launcher's launch-event streams. Each job's LaunchEvents subscriptions (and those it sets
// at run time) get a token and go to the stream's publisher as add/remove; a fired event goes
// to the subscribing job, which the broker starts when needed and holds the event for until
// the job installs its handler of the stream. A reply (when asked for) goes back once the job's
// handler is done.
//
// A publisher is a process with the event-monitor entitlement (one per stream), or a module of
// the launcher itself (BuiltInPublisher). Lives on one serial queue; peers are untrusted: a job
// is told apart only by its process identity (JobHost::jobOf).

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/WeakRef.h"
#include "platform/events/broker/JobHost.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"

namespace platform::events {

// Dropped unrun it reports Cancelled, so a publisher waiting for a reply always hears.
using FireReply = common::Completion<common::Value>;

// A stream served inside the launcher. Called on the broker's queue.
class BuiltInPublisher {
public:
    virtual ~BuiltInPublisher() = default;
    virtual void subscriptionAdded(std::uint64_t token, const std::string& job, const std::string& name,
                                   const common::Value& descriptor) = 0;
    virtual void subscriptionRemoved(std::uint64_t token) = 0;
};

// A job-side request a built-in stream answers itself (ShouldDefer for activities).
using ShouldDeferHandler = common::RepeatingCallback<bool(const std::string& job, const std::string& name)>;

class EventStreamBroker {
public:
    EventStreamBroker(Queue queue, JobHost& host);
    // On queue(): stops serving and cancels every connection.
    ~EventStreamBroker();
    EventStreamBroker(const EventStreamBroker&) = delete;
    EventStreamBroker& operator=(const EventStreamBroker&) = delete;

    const Queue& queue() const { return queue_; }
    void serve(ipc::Listener listener);

    // The launcher's job table; `launchEvents` is the job's LaunchEvents dictionary.
    void jobLoaded(const std::string& label, const common::Value& launchEvents);
    void jobUnloaded(const std::string& label);
    // The launcher is ending the job's process: its events are held (and a start asked for)
    // until a process of the job's next run handles them.
    void jobEnding(const std::string& label);
    void jobExited(const std::string& label);

    // `publisher` outlives the broker.
    void addBuiltInPublisher(const std::string& stream, BuiltInPublisher& publisher);
    void setShouldDeferHandler(ShouldDeferHandler handler) { shouldDefer_ = std::move(handler); }

    // Fires for a subscription; 0 or the device's error number. `reply` (optional) runs on
    // queue() once the job handled the event, or with an error if it went away first.
    int fire(std::uint64_t token, common::Value payload, FireReply reply = {});
    int setKeepAlive(std::uint64_t token, bool keepAlive);
    std::optional<std::string> eventName(const std::string& stream, std::uint64_t token) const;
    std::optional<std::uint64_t> tokenOf(const std::string& job, const std::string& stream, const std::string& name) const;
    // Adds, replaces (a null descriptor: removes) a job's subscription.
    void setSubscription(const std::string& job, const std::string& stream, const std::string& name,
                         std::optional<common::Value> descriptor);

private:
    using ClientKey = const void*;
    struct Subscription {
        std::string stream, job, name;
        common::Value descriptor;
        bool keepAlive = false;
    };
    struct Publisher {
        BuiltInPublisher* builtIn = nullptr;
        ClientKey remote = nullptr;
        bool active = false;
    };
    struct Client {
        ipc::Connection connection;
        std::optional<std::string> job;
        bool identified = false;
        bool ending = false;  // its process is being ended: it gets no more events
        std::set<std::string> handlerStreams;
    };
    struct HeldEvent {
        std::uint64_t token = 0;
        common::Value payload;
        FireReply reply;
    };
    struct InFlight {
        ClientKey client = nullptr;
        FireReply reply;
    };

    void accept(ipc::Connection connection);
    void handle(ClientKey key, ipc::Message message);
    int handlePublisher(Client& client, ClientKey key, std::string_view request, const ipc::Message& message,
                        common::Value& reply);
    int handleJob(Client& client, std::string_view request, const ipc::Message& message, common::Value& reply);
    void dropClient(ClientKey key);
    void announce(const Subscription& subscription, std::uint64_t token, bool added);
    void removeSubscription(std::uint64_t token);
    void flushHeld(const std::string& job);
    void deliver(Client& client, ClientKey key, HeldEvent event);
    void updateKeepAlive(const std::string& job);
    Client* jobClient(const std::string& job, const std::string& stream, ClientKey* key);
    void sendTo(ClientKey key, common::Value message);

    Queue queue_;
    QueueChecker checker_{queue_};
    JobHost& host_;
    std::vector<ipc::Listener> listeners_;
    std::map<std::uint64_t, Subscription> subscriptions_;
    std::map<std::string, Publisher, std::less<>> publishers_;
    std::map<ClientKey, Client> clients_;
    std::map<std::string, std::deque<HeldEvent>> held_;  // by job
    std::map<std::uint64_t, InFlight> inFlight_;           // by delivery id
    std::map<std::string, bool> keepAlive_;                // by job: what the host was told
    std::set<std::string> ending_;                         // jobs whose process is being ended
    ShouldDeferHandler shouldDefer_;
    std::uint64_t nextToken_ = 1;
    std::uint64_t nextDelivery_ = 1;
    WeakFactory<EventStreamBroker> weak_{this, queue_};
};

}  // namespace platform::events

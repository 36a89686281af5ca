/*
 * Maps background jobs onto one launch-event stream. Init stores the client's name and installs
 * the stream's handler; adding a job stamps that name into its criteria and sends them as a
 * subscription, and removing one sends no descriptor. Init has to come first, because a job added
 * earlier carries an empty client name.
 */
#include "platform/events/BackgroundTaskAgent.h"

#include <mutex>

#include "platform/events/EventStreamHandler.h"
#include "platform/events/LaunchEvents.h"

namespace platform::events {

namespace {

struct AgentClient {
    std::mutex mutex;
    std::string name;
};

AgentClient& agentClient() {
    // Never deleted, so threads still running during static destruction at exit find the mutex and
    // name intact.
    static AgentClient* const client = new AgentClient;
    return *client;
}

}  // namespace

common::Result<void> backgroundTaskAgentInit(std::string clientName, Queue queue, BackgroundTaskAgentHandler handler) {
    {
        std::lock_guard lock(agentClient().mutex);
        agentClient().name = std::move(clientName);
    }
    return setEventStreamHandler(kBackgroundTaskAgentStream, std::move(queue), [handler = std::move(handler)](const LaunchEvent& event) {
        const common::Dictionary* payload = event.payload().dictionary();
        // A payload that is not a dictionary reaches the handler as an empty one.
        handler(event.name(), payload ? *payload : common::Dictionary{});
    });
}

common::Result<void> backgroundTaskAgentAddJob(std::string_view name, common::Dictionary criteria) {
    {
        // Held only for the copy, not across the request that setEvent() makes to the launcher.
        std::lock_guard lock(agentClient().mutex);
        criteria[kBackgroundTaskAgentClientName] = agentClient().name;
    }
    return setEvent(kBackgroundTaskAgentStream, name, common::Value(std::move(criteria)));
}

common::Result<void> backgroundTaskAgentRemoveJob(std::string_view name) { return setEvent(kBackgroundTaskAgentStream, name, std::nullopt); }

}  // namespace platform::events

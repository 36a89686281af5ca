/*
 * Carries activity runs from the launcher to the job's handlers and the answers back. Registration
 * stores any criteria with the launcher, records the handler, then makes sure the process's one
 * stream handler is installed. Events arrive on a private serial queue, are matched by name, and
 * run on the queue given at registration; a run without a handler waits for one. A run keeps its
 * launch event until it is answered, so the reply must be filled in before the event is let go.
 */
#include "platform/events/Activity.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/events/EventStreamHandler.h"
#include "platform/events/EventsProtocol.h"
#include "platform/events/JobEventClient.h"
#include "platform/events/LaunchEvents.h"

namespace platform::events {

// Shared by the copies of an ActivityRun, so a copy on another thread can answer. The mutex guards
// state and event; identifier is set before the run is handed out and is read without it.
struct ActivityRun::State {
    std::string identifier;
    std::mutex mutex;
    ActivityState state = ActivityState::CheckIn;
    // Held until the run is answered; dropping it sends the answer.
    std::optional<LaunchEvent> event;
};

const std::string& ActivityRun::identifier() const { return state_->identifier; }

ActivityState ActivityRun::state() const {
    std::lock_guard lock(state_->mutex);
    return state_->state;
}

// Run and Continue are the states that accept an answer. After Continue the event stays held, so a
// later Done still finds it: Run, Continue, Done puts 5 in the reply, while Run, Defer puts 3. A
// check-in has no event and gets false.
bool ActivityRun::setState(ActivityState state) const {
    std::optional<LaunchEvent> answered;
    {
        std::lock_guard lock(state_->mutex);
        bool running = state_->state == ActivityState::Run || state_->state == ActivityState::Continue;
        bool allowed = state == ActivityState::Defer || state == ActivityState::Done || state == ActivityState::Continue;
        if (!running || !allowed || !state_->event) return false;
        state_->state = state;
        if (state == ActivityState::Continue) return true;
        state_->event->reply().set(std::string(kActivityStateKey), static_cast<std::int64_t>(state));
        // The event moves to a local declared outside the locked block, so it is released after
        // the mutex. Moving from an optional leaves it engaged, hence the reset.
        answered = std::move(state_->event);
        state_->event.reset();
    }
    return true;  // `answered` goes out of scope here and sends the answer
}

// Asks the launcher on each call. A missing reply or key counts as no, so the work carries on.
bool ActivityRun::shouldDefer() const {
    auto reply = detail::JobEventClient::shared().request(
        protocol::kShouldDefer, {{std::string(protocol::kNameKey), state_->identifier}});
    return reply && reply->boolAt(protocol::kDeferKey).value_or(false);
}

std::optional<common::Value> ActivityRun::criteria() const {
    auto reply = detail::JobEventClient::shared().request(
        protocol::kGetEvent, {{std::string(protocol::kStreamKey), std::string(kActivityStream)},
                              {std::string(protocol::kNameKey), state_->identifier}});
    // The descriptor points into the reply, so it is copied out before the reply goes away. A
    // failed request and an activity without criteria both give nullopt.
    const common::Value* descriptor = reply ? reply->find(protocol::kDescriptorKey) : nullptr;
    return descriptor ? std::optional(*descriptor) : std::nullopt;
}

common::Result<void> ActivityRun::setCriteria(common::Value criteria) const {
    return setEvent(kActivityStream, state_->identifier, std::move(criteria));
}

namespace {

// The job's activities, and runs that arrived before their activity was registered again.
class ActivityClient {
public:
    static ActivityClient& shared() {
        static ActivityClient* const instance = new ActivityClient();
        return *instance;
    }

    common::Result<void> add(std::string identifier, std::optional<common::Value> criteria, Queue queue,
                             ActivityHandler handler) {
        // The launcher comes first: if it refuses, no handler has been recorded. The optional
        // stays engaged after the move, so the test for a check-in below still works.
        if (criteria) TRY(setEvent(kActivityStream, identifier, std::move(criteria)));
        std::vector<LaunchEvent> waiting;
        {
            std::lock_guard lock(mutex_);
            // Recording the handler and taking the waiting runs share one lock with received(), so
            // a run is either found here or finds the handler there. Registering an identifier
            // again replaces its handler.
            handlers_[identifier] = Registered{queue, handler};
            if (auto it = waiting_.find(identifier); it != waiting_.end()) {
                waiting = std::move(it->second);
                waiting_.erase(it);
            }
        }
        // Queued ahead of the waiting runs, so on a serial queue the handler sees CheckIn before
        // the run that started the job.
        if (!criteria) queue.async([handler, identifier] { handler(ActivityRun(newState(identifier, std::nullopt))); });
        for (LaunchEvent& event : waiting) dispatch(queue, handler, identifier, std::move(event));
        return ensureStreamHandler();
    }

    common::Result<void> remove(std::string_view identifier) {
        {
            std::lock_guard lock(mutex_);
            // Erased before the launcher is told, and not restored if that call fails. Runs
            // already dispatched carry their own copy of the handler and still execute.
            handlers_.erase(std::string(identifier));
        }
        return setEvent(kActivityStream, identifier, std::nullopt);
    }

private:
    struct Registered {
        Queue queue;
        ActivityHandler handler;
    };

    static std::shared_ptr<ActivityRun::State> newState(const std::string& identifier, std::optional<LaunchEvent> event) {
        auto state = std::make_shared<ActivityRun::State>();
        state->identifier = identifier;
        state->state = event ? ActivityState::Run : ActivityState::CheckIn;
        state->event = std::move(event);
        return state;
    }

    static void dispatch(const Queue& queue, const ActivityHandler& handler, const std::string& identifier, LaunchEvent event) {
        queue.async([handler, identifier, event = std::move(event)] {
            ActivityRun run(newState(identifier, event));
            handler(run);
            // A handler that returns without answering is done.
            if (run.state() == ActivityState::Run) run.setState(ActivityState::Done);
        });
    }

    common::Result<void> ensureStreamHandler() {
        // A separate mutex, because the sync below waits for received(), which takes mutex_;
        // holding mutex_ here would deadlock. If setting the handler fails, the flag stays false
        // and the next registration tries again.
        std::lock_guard lock(streamMutex_);
        if (streamHandlerSet_) return {};
        TRY(setEventStreamHandler(kActivityStream, streamQueue_, [this](const LaunchEvent& event) { received(event); }));
        streamHandlerSet_ = true;
        // A run the launcher held (the one that started the job) reaches the handler registered
        // now, not one registered after this returns.
        streamQueue_.sync([] {});
        return {};
    }

    void received(const LaunchEvent& event) {
        std::string identifier = event.name();
        std::lock_guard lock(mutex_);
        auto it = handlers_.find(identifier);
        if (it == handlers_.end()) {
            waiting_[identifier].push_back(event);
            return;
        }
        // This only queues the run, so the handler does not execute under mutex_ and may itself
        // register or unregister activities.
        dispatch(it->second.queue, it->second.handler, identifier, event);
    }

    std::mutex mutex_;
    std::map<std::string, Registered> handlers_;
    std::map<std::string, std::vector<LaunchEvent>> waiting_;
    Queue streamQueue_ = Queue::serial("com.tamsor.platform.events.activities");
    std::mutex streamMutex_;
    bool streamHandlerSet_ = false;
};

}  // namespace

common::Result<void> registerActivity(std::string identifier, std::optional<common::Value> criteria, Queue queue,
                                      ActivityHandler handler) {
    return ActivityClient::shared().add(std::move(identifier), std::move(criteria), std::move(queue), std::move(handler));
}

common::Result<void> unregisterActivity(std::string_view identifier) { return ActivityClient::shared().remove(identifier); }

}  // namespace platform::events

#pragma once
// An action a system daemon sends into an app it opens (SystemService::openApplication): its
// settings reach the app (kOpenActionsVariable), and the app may answer it once
// (respondToAction). The handler runs once on the action's queue: with the app's answer, with
// a time-out error once the time-out passes unanswered (on the uptime clock), or with an
// error when the app ends without answering. When the open fails it never runs.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::shell {

class SceneAction : public std::enable_shared_from_this<SceneAction> {
public:
    using Handler = std::function<void(common::Result<common::Value>)>;

    SceneAction(common::Dictionary settings, double timeoutSeconds, Queue queue, Handler handler);

    const common::Dictionary& settings() const { return settings_; }
    double timeoutSeconds() const { return timeoutSeconds_; }
    // Identifies the action to the shell and the app; new for each action.
    const std::string& token() const { return token_; }

    // Runs the handler on the action's queue unless it ran before.
    void complete(common::Result<common::Value> response);
    // Starts waiting for the app's answer and the time-out (after a successful open); the
    // action must be held by a shared_ptr.
    void awaitResponse();

private:
    common::Dictionary settings_;
    double timeoutSeconds_;
    Queue queue_;
    Handler handler_;
    std::string token_;
    std::atomic<bool> completed_{false};
};

// What an opened app was sent: each action's settings and its token (empty when the sender
// expects no answer), in order.
struct ReceivedAction {
    common::Dictionary settings;
    std::string token;
};
std::vector<ReceivedAction> receivedActions();

// The actions sent to this app while it runs (opened again, e.g. with context data): each
// reaches the handler on its queue, in order, until the listener goes. Only the process of an
// app the shell opened may listen; actions sent before it listened come first.
class ActionListener {
public:
    using Handler = std::function<void(ReceivedAction)>;
    static common::Result<ActionListener> start(Queue queue, Handler handler);
    ActionListener(ActionListener&&) noexcept;
    ActionListener& operator=(ActionListener&&) noexcept;
    ~ActionListener();

private:
    struct Link;
    explicit ActionListener(std::unique_ptr<Link> link);
    std::unique_ptr<Link> link_;
};

// The app's answer to an action it received; only the app's own process may answer, once.
common::Result<void> respondToAction(const std::string& token, const common::Value& response);

}  // namespace platform::shell

#pragma once
// wrist-shelld's app-scene and assertion services for system daemons (AppScenes.h): apps of
// the app registry opened as run-time jobs of the mobile user with their debugging
// environment and arguments, their processes watched to their exit (reported to the
// application-state monitors), terminations, termination assertions held by anyone (an app
// under one is ended with SIGTERM and not opened again until none is held), dock-allow-launch and backlight assertions and clock navigations, each
// recorded for tests. An app opened while it runs gets the open's actions on its listening
// connection. Lives on the shell's queue.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/Source.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Message.h"
#include "platform/ipc/Peer.h"
#include "platform/shell/daemon/ActionResponses.h"
#include "platform/simfeed/Feed.h"

namespace platform::shell {

class SceneServices {
public:
    explicit SceneServices(Queue queue);
    // Starts following the termination assertions.
    void start();

    bool handles(const std::string& request) const;
    common::Result<common::Value> handle(const std::string& request, const common::Value& body, const ipc::Peer& peer);
    // Control: scripted open failures.
    common::Result<common::Value> failNextOpens(const common::Value& body);
    // Control: the next open runs at once, but its answer waits until released, so that a test
    // can change what the opener sees in between.
    common::Result<common::Value> holdNextOpen();
    common::Result<common::Value> releaseHeldOpen();
    // Keeps the answer `result` to the open `message` when a hold is armed; false to answer now.
    bool holdsAnswer(const ipc::Message& message, const common::Result<common::Value>& result);
    // The entries of the shell's list.
    void addToList(common::Dictionary& state) const;
    // The answers to the actions apps were opened with.
    ActionResponses& actions() { return actions_; }
    // kListenForActions from connection `number`: answers it, then sends the actions waiting.
    void listenForActions(std::uint64_t number, const ipc::Message& message);
    void disconnected(std::uint64_t number);

private:
    struct SceneApp {
        std::string label;
        pid_t pid = 0;
        bool running = false;
        bool suspended = false;
        Source exit;
        // The app's own connection for actions sent while it runs, and those it has yet to get.
        std::optional<std::uint64_t> listenerNumber;
        ipc::Connection listener;
        std::vector<std::pair<common::Dictionary, std::string>> waitingActions;
    };

    common::Result<common::Value> open(const std::string& bundle, const common::Dictionary& options);
    common::Result<common::Value> terminate(const std::string& bundle, const common::Value& body);
    void findPid(const std::string& bundle, const std::string& label, int triesLeft);
    void ended(const std::string& bundle, const std::string& label);
    void end(const std::string& bundle);
    void report(const std::string& bundle, const SceneApp& app, std::int64_t state);
    void deliverActions(SceneApp& app);
    void terminationAssertionRecorded(const common::Value& record);
    void catchUpTerminationAssertions();

    Queue queue_;
    QueueChecker checker_;
    ActionResponses actions_;
    std::uint64_t launches_ = 0;
    std::uint64_t nextAssertion_ = 1;
    std::map<std::string, SceneApp> apps_;
    std::optional<std::int64_t> failCode_;
    std::int64_t failCount_ = 0;
    bool holdNextOpen_ = false;
    struct HeldOpen {
        std::string bundle;
        ipc::Reply reply;
    };
    std::optional<HeldOpen> heldOpen_;
    std::map<std::uint64_t, common::Dictionary> assertions_;
    common::Array opened_, terminated_, clockNavigations_;
    simfeed::FeedWatcher terminationAssertions_;
    std::set<std::string> seenTerminationAssertions_;
    std::map<std::string, std::string> heldTerminations_;  // assertion id -> bundle, while held
};

}  // namespace platform::shell

#pragma once
// wrist-shelld: the home-screen shell as apps and tests meet it. At start it launches the setup
// app when the device is not set up (the setup app's "SetupDone" is not true). It launches the apps of
// "/Applications" by bundle identifier as run-time jobs (each serving its UI driver), sets their
// state and tells them, feeds the app-state monitors, holds what apps ask of it (assertions,
// button listeners, the orientation, background tasks) and records what they report (tests,
// dismissals with their snapshot, restarts, shut-downs). Lives on its queue; apps are checked
// by the job the launcher runs for them, control requests need root or the control entitlement.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/Timer.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/shell/daemon/SceneServices.h"

namespace platform::shell {

class ShellDaemon {
public:
    explicit ShellDaemon(Queue queue);
    void serve(ipc::Listener listener);

private:
    using ConnectionNumber = std::uint64_t;
    struct App {
        std::string bundle;
        std::string executable;  // device path
        std::string label;
        std::string state = "launching";
        pid_t pid = 0;
        std::optional<ConnectionNumber> connection;
        ipc::Connection link;
        bool relaunchOnExit = false;
        bool suspended = false;  // checks in to the background, not the foreground
        common::Dictionary backgroundTasks;
    };
    struct HeldAssertion {
        std::string bundle;
        common::Dictionary description;
        Timer timeout;
    };
    struct Listener {
        std::string bundle;
        std::int64_t button = 0, gesture = 0;
    };

    void accept(ipc::Connection connection);
    void handle(ConnectionNumber number, const ipc::Message& message);
    void disconnected(ConnectionNumber number);

    common::Result<common::Value> checkIn(ConnectionNumber number, const ipc::Message& message);
    common::Result<common::Value> appRequest(App& app, const std::string& request, const ipc::Message& message);
    common::Result<common::Value> control(const std::string& request, const ipc::Message& message);

    common::Result<common::Value> launch(const std::string& bundle, bool suspended = false);
    common::Result<common::Value> appServices(const std::string& request, const ipc::Message& message);
    void launchSetupIfNeeded();
    common::Result<void> setState(App& app, const std::string& state);
    common::Result<common::Value> press(std::int64_t button, std::int64_t gesture);
    common::Result<common::Value> takeAssertion(App& app, const common::Value& body);
    void reportState(const App& app);
    common::Value list() const;
    App* appForConnection(ConnectionNumber number);
    App* appNamed(const std::string& bundle);

    Queue queue_;
    QueueChecker checker_;
    ipc::Listener listener_;
    ConnectionNumber nextConnection_ = 1;
    std::uint64_t nextToken_ = 1;
    std::uint64_t launches_ = 0;
    std::map<std::string, App> apps_;
    std::map<std::uint64_t, HeldAssertion> assertions_;
    std::map<std::uint64_t, Listener> listeners_;
    std::optional<common::Dictionary> orientation_;
    std::optional<common::Bytes> iconState_;
    common::Array presses_, tests_, dismissals_, restarts_, shutdowns_;
    SceneServices scenes_;
};

}  // namespace platform::shell

/*
 * Starts an app: creates the application and delegate by class name, starts the UI driver's
 * service, checks in with the shell if there is a link to one, finishes launching and runs the
 * main loop. After that, shell events come in through handleShellEvent() and become calls on the
 * shared Application, while ShellHost carries the app's own news back over the same link. Failures
 * along the way are logged and the launch goes on.
 */
#include "platform/ui/app/ApplicationMain.h"

#include "common/log/Log.h"
#include "platform/bundle/Bundle.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/runtime/Runtime.h"
#include "platform/shell/AppShellLink.h"
#include "platform/shell/ShellProtocol.h"
#include "platform/ui/Application.h"
#include "platform/ui/driver/UiDriver.h"

namespace platform::ui {

namespace {

const common::Log kApplicationMainLog{"com.tamsor.platform.ui", "application"};

// What the app tells the shell about itself.
class ShellHost final : public ApplicationHost {
public:
    explicit ShellHost(shell::AppShellLink& link) : link_(link) {}
    void backgroundTaskBegan(BackgroundTaskIdentifier id, const std::string& name) override {
        // The beginning and the end of a task use the same request and are matched by the id in
        // "Task"; "Ended" marks the second one.
        link_.send({{"Request", std::string(shell::protocol::kBackgroundTask)}, {"Task", common::Value::uint64(id)}, {"Name", name}});
    }
    void backgroundTaskEnded(BackgroundTaskIdentifier id) override {
        link_.send({{"Request", std::string(shell::protocol::kBackgroundTask)}, {"Task", common::Value::uint64(id)}, {"Ended", true}});
    }
    void testStarted(const std::string& name) override {
        link_.send({{"Request", std::string(shell::protocol::kTestEvent)}, {"Name", name}, {"Phase", "started"}});
    }
    void testFinished(const std::string& name) override {
        link_.send({{"Request", std::string(shell::protocol::kTestEvent)}, {"Name", name}, {"Phase", "finished"}});
    }
    // Goes out as a request where the other messages are plain sends. The result is dropped, so a
    // failure is not reported here.
    void terminating() override { (void)link_.request({{"Request", std::string(shell::protocol::kTerminating)}}); }

private:
    // Held by reference, so the link must outlive this host, which is handed to the application.
    shell::AppShellLink& link_;
};

// Maps the protocol's state names to the toolkit's states. A name that matches none gives nullopt,
// and the caller then leaves the current state alone.
std::optional<ShellState> shellState(const std::string& name) {
    namespace p = shell::protocol;
    if (name == p::kActive) return ShellState::Active;
    if (name == p::kInactive) return ShellState::Inactive;
    if (name == p::kBackground) return ShellState::Background;
    if (name == p::kLocked) return ShellState::Locked;
    if (name == p::kEventsOnly) return ShellState::EventsOnly;
    return std::nullopt;
}

void handleShellEvent(const common::Value& event) {
    const std::string* name = event.stringAt(shell::protocol::kEventKey);
    // An event without a name is dropped, and so is one whose name matches none of the branches
    // below.
    if (!name) return;
    Application& app = Application::shared();
    if (*name == shell::protocol::kStateEvent) {
        if (auto state = shellState(event.stringAt("State") ? *event.stringAt("State") : ""))
            app.setShellState(*state);
    } else if (*name == shell::protocol::kRunTestEvent) {
        const std::string test = event.stringAt("Name") ? *event.stringAt("Name") : "";
        // Options are optional: without them the test gets a default Value. An unknown test is
        // only logged here; no answer is sent to the shell from this function.
        const bool known = app.runTest(test, event.find("Options") ? *event.find("Options") : common::Value());
        kApplicationMainLog.log("performance test %{public}s: %{public}s", test, known ? "started" : "unknown");
    } else if (*name == shell::protocol::kTerminateEvent) {
        app.terminateWithSuccess();
    }
}

}  // namespace

int applicationMain(int, char**, std::string_view principalClass, std::string_view delegateClass) {
    // The cast gives null both when nothing was created and when the class is not an Application;
    // either way the toolkit's own class is used.
    auto application = std::dynamic_pointer_cast<Application>(runtime::Registry::shared().create(principalClass));
    if (!application) {
        kApplicationMainLog.error("no application class %{public}s; using the toolkit's", std::string(principalClass));
        application = std::make_shared<Application>();
    }
    Application::install(application);
    auto delegate = std::dynamic_pointer_cast<ApplicationDelegate>(runtime::Registry::shared().create(delegateClass));
    // Unlike the application class, the delegate has no fallback: the app launches with a null
    // delegate.
    if (!delegate) kApplicationMainLog.error("no application delegate class %{public}s", std::string(delegateClass));
    application->setDelegate(delegate);
    if (auto followed = device::Device::shared().followDeviceClocks(); !followed)
        kApplicationMainLog.error("cannot follow the device's clocks: %@", followed.error());

    shell::AppShellLink* link = shell::AppShellLink::shared();
    std::string bundle;
    // The shell's identifier comes first and the main bundle's is used only without a link. The
    // driver's service name is built from it, so with no identifier the driver is not started.
    if (link) bundle = link->bundleIdentifier();
    else if (const bundle::Bundle* main = bundle::Bundle::main(); main && main->identifier()) bundle = *main->identifier();
    if (!bundle.empty())
        if (auto served = driver::start(shell::protocol::uiServiceName(bundle)); !served)
            kApplicationMainLog.error("cannot serve the UI driver: %@", served.error());

    if (link) {
        // The host is set before the check-in, and the application and its delegate are already in
        // place, so they are ready for the events the handler may receive from then on.
        application->setHost(std::make_shared<ShellHost>(*link));
        if (auto checked = link->checkIn(handleShellEvent); !checked) kApplicationMainLog.error("cannot check in with the shell: %@", checked.error());
    }
    application->finishLaunching();
    // Without a shell the app is in front from the start.
    if (!link) application->setShellState(ShellState::Active);
    // The main loop's result becomes this function's return value.
    return runMainLoop();
}

}  // namespace platform::ui

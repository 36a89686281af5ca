#include "platform/shell/ShellServices.h"

#include <map>
#include <mutex>
#include <optional>

#include "common/log/Log.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/shell/AppShellLink.h"
#include "platform/shell/ShellProtocol.h"

namespace platform::shell {

namespace {

const common::Log kShellServicesLog{"com.tamsor.platform.shell", "services"};

// What this process asked of the shell: the handlers and blocks live here in both modes, and
// in-process (no shell) the whole record the shell would otherwise keep.
struct LocalShell {
    std::mutex mutex;
    std::uint64_t next = 1;
    std::map<std::uint64_t, std::pair<std::pair<int, int>, std::function<void()>>> listeners;
    std::map<std::uint64_t, std::function<void()>> timeoutBlocks;
    common::Dictionary assertions;  // in-process only, by identifier
    common::Array presses, dismissals, restarts, shutdowns;
    std::optional<std::pair<bool, bool>> orientation;
    Queue handlers = Queue::serial("com.tamsor.platform.shell.handlers");
};

LocalShell& local() {
    static LocalShell* shell = new LocalShell;  // lives through static destruction
    return *shell;
}

std::string key(std::uint64_t id) { return std::to_string(id); }

common::Dictionary requestBody(std::string_view request) { return {{std::string(protocol::kRequestKey), std::string(request)}}; }

std::shared_ptr<Assertion> takeAssertion(common::Dictionary description, std::function<void()> timeoutBlock) {
    LocalShell& shell = local();
    std::uint64_t id = 0;
    const double timeout = common::Value(description).find("Timeout") ? common::Value(description).find("Timeout")->asDouble().value_or(0) : 0;
    if (AppShellLink* link = AppShellLink::shared()) {
        common::Dictionary body = requestBody(protocol::kTakeAssertion);
        for (auto& [k, v] : description) body[k] = v;
        auto reply = link->request(std::move(body));
        if (!reply) {
            kShellServicesLog.error("the shell refused an assertion: %@", reply.error());
            return nullptr;
        }
        id = reply->uint64At("Assertion").value_or(0);
    } else {
        std::lock_guard lock(shell.mutex);
        id = shell.next++;
        shell.assertions[key(id)] = common::Value(description);
    }
    if (timeoutBlock) {
        std::lock_guard lock(shell.mutex);
        shell.timeoutBlocks[id] = std::move(timeoutBlock);
    }
    // In-process the time-out is ours to keep; the shell keeps it otherwise.
    if (!AppShellLink::shared() && timeout > 0)
        Queue::main().after(std::chrono::nanoseconds(static_cast<std::int64_t>(timeout * 1e9)),
                            [id] { detail::handleAssertionTimeout(id); });
    return std::make_shared<Assertion>(id);
}

}  // namespace

namespace detail {

void handleButtonEvent(std::uint64_t token) {
    LocalShell& shell = local();
    std::function<void()> handler;
    {
        std::lock_guard lock(shell.mutex);
        if (auto it = shell.listeners.find(token); it != shell.listeners.end()) handler = it->second.second;
    }
    if (handler) shell.handlers.async([handler] { handler(); });
}

void handleAssertionTimeout(std::uint64_t assertion) {
    LocalShell& shell = local();
    std::function<void()> block;
    {
        std::lock_guard lock(shell.mutex);
        if (!AppShellLink::shared() && !shell.assertions.erase(key(assertion))) return;  // released before
        if (auto it = shell.timeoutBlocks.find(assertion); it != shell.timeoutBlocks.end()) {
            block = std::move(it->second);
            shell.timeoutBlocks.erase(it);
        }
    }
    if (block) Queue::main().async([block] { block(); });
}

}  // namespace detail

Assertion::~Assertion() {
    LocalShell& shell = local();
    {
        std::lock_guard lock(shell.mutex);
        shell.timeoutBlocks.erase(id_);
        shell.assertions.erase(key(id_));
    }
    if (AppShellLink* link = AppShellLink::shared()) {
        common::Dictionary body = requestBody(protocol::kReleaseAssertion);
        body["Assertion"] = common::Value::uint64(id_);
        link->send(std::move(body));
    }
}

std::shared_ptr<Assertion> Assertion::backlight(const std::string& reason, int display, bool preventsScreenOff,
                                                bool preventsGestures, double timeoutSeconds,
                                                std::function<void()> timeoutBlock) {
    return takeAssertion({{"Kind", std::string(protocol::kBacklight)},
                          {"Reason", reason},
                          {"Display", display},
                          {"PreventScreenOff", preventsScreenOff},
                          {"PreventGestures", preventsGestures},
                          {"Timeout", timeoutSeconds}},
                         std::move(timeoutBlock));
}

std::shared_ptr<Assertion> Assertion::minimumBrightness(double nits, int display) {
    return takeAssertion({{"Kind", std::string(protocol::kMinimumBrightness)}, {"Nits", nits}, {"Display", display}}, nullptr);
}

std::shared_ptr<Assertion> Assertion::alertSuppression(std::vector<std::string> allowedServices) {
    common::Array services;
    for (auto& s : allowedServices) services.push_back(std::move(s));
    return takeAssertion({{"Kind", std::string(protocol::kAlertSuppression)}, {"AllowedServices", std::move(services)}},
                         nullptr);
}

ButtonListener::~ButtonListener() {
    LocalShell& shell = local();
    {
        std::lock_guard lock(shell.mutex);
        shell.listeners.erase(token_);
    }
    if (AppShellLink* link = AppShellLink::shared()) {
        common::Dictionary body = requestBody(protocol::kStopListening);
        body["Token"] = common::Value::uint64(token_);
        link->send(std::move(body));
    }
}

std::shared_ptr<ButtonListener> startListeningForButtonEvents(int button, int gesture, std::function<void()> handler) {
    LocalShell& shell = local();
    std::uint64_t token = 0;
    if (AppShellLink* link = AppShellLink::shared()) {
        common::Dictionary body = requestBody(protocol::kListenForButton);
        body["Button"] = button;
        body["Gesture"] = gesture;
        auto reply = link->request(std::move(body));
        if (!reply) {
            kShellServicesLog.error("the shell refused to report button %d gesture %d: %@", button, gesture, reply.error());
            return nullptr;
        }
        token = reply->uint64At("Token").value_or(0);
    } else {
        std::lock_guard lock(shell.mutex);
        token = shell.next++;
    }
    std::lock_guard lock(shell.mutex);
    shell.listeners[token] = {{button, gesture}, std::move(handler)};
    return std::make_shared<ButtonListener>(token);
}

void stopListeningForButtonEvents(const std::shared_ptr<ButtonListener>& listener) {
    // The token's owner may still hold it; stopping forgets the handler at once.
    if (!listener) return;
    {
        std::lock_guard lock(local().mutex);
        local().listeners.erase(listener->token());
    }
    if (AppShellLink* link = AppShellLink::shared()) {
        common::Dictionary body = requestBody(protocol::kStopListening);
        body["Token"] = common::Value::uint64(listener->token());
        link->send(std::move(body));
    }
}

DeviceOrientation& DeviceOrientation::shared() {
    static DeviceOrientation* orientation = new DeviceOrientation;  // lives through static destruction
    return *orientation;
}

void DeviceOrientation::setInverted(bool inverted, bool animated) {
    inverted_ = inverted;
    if (AppShellLink* link = AppShellLink::shared()) {
        common::Dictionary body = requestBody(protocol::kSetOrientation);
        body["Inverted"] = inverted;
        body["Animated"] = animated;
        link->send(std::move(body));
        return;
    }
    std::lock_guard lock(local().mutex);
    local().orientation = std::pair{inverted, animated};
}

void dismissSetupWithImageData(common::Bytes png) {
    if (AppShellLink* link = AppShellLink::shared()) {
        common::Dictionary body = requestBody(protocol::kDismissWithImage);
        body["ImageData"] = std::move(png);
        if (auto reply = link->request(std::move(body)); !reply) kShellServicesLog.error("the shell refused the dismissal: %@", reply.error());
        return;
    }
    std::lock_guard lock(local().mutex);
    local().dismissals.push_back(std::move(png));
}

void restartForLanguageChange() {
    if (AppShellLink* link = AppShellLink::shared()) {
        link->send(requestBody(protocol::kRestartForLanguage));
        return;
    }
    std::lock_guard lock(local().mutex);
    local().restarts.push_back(true);
}

void shutDown() {
    if (AppShellLink* link = AppShellLink::shared()) {
        if (auto reply = link->request(requestBody(protocol::kShutDown)); !reply)
            kShellServicesLog.error("shutting down failed: %@", reply.error());
        return;
    }
    // In-process: the simulator keeps the record.
    if (auto recorded = device::Device::shared().requestPowerChange("Shutdown", "requested by the app"); !recorded)
        kShellServicesLog.error("cannot record the shut-down: %@", recorded.error());
    std::lock_guard lock(local().mutex);
    local().shutdowns.push_back(true);
}

namespace testing {

bool pressButtonForTesting(int button, int gesture) {
    LocalShell& shell = local();
    std::uint64_t token = 0;
    {
        std::lock_guard lock(shell.mutex);
        // The most recent listener of the button and gesture hears it.
        for (auto it = shell.listeners.rbegin(); it != shell.listeners.rend(); ++it)
            if (it->second.first == std::pair{button, gesture}) {
                token = it->first;
                break;
            }
        shell.presses.push_back(
            common::Value(common::Dictionary{{"Button", button}, {"Gesture", gesture}, {"ReachedSystem", token == 0}}));
    }
    if (token == 0) return false;
    detail::handleButtonEvent(token);
    return true;
}

common::Value shellStateForTesting() {
    LocalShell& shell = local();
    std::lock_guard lock(shell.mutex);
    common::Array listeners;
    for (const auto& [token, entry] : shell.listeners)
        listeners.push_back(common::Value(common::Dictionary{
            {"Token", common::Value::uint64(token)}, {"Button", entry.first.first}, {"Gesture", entry.first.second}}));
    common::Dictionary state{{"ButtonListeners", std::move(listeners)}, {"Assertions", shell.assertions},
                             {"Presses", shell.presses},              {"Dismissals", shell.dismissals},
                             {"Restarts", shell.restarts},            {"Shutdowns", shell.shutdowns}};
    if (shell.orientation)
        state["Orientation"] =
            common::Value(common::Dictionary{{"Inverted", shell.orientation->first}, {"Animated", shell.orientation->second}});
    return common::Value(std::move(state));
}

void resetForTesting() {
    LocalShell& shell = local();
    std::lock_guard lock(shell.mutex);
    shell.listeners.clear();
    shell.timeoutBlocks.clear();
    shell.assertions.clear();
    shell.presses.clear();
    shell.dismissals.clear();
    shell.restarts.clear();
    shell.shutdowns.clear();
    shell.orientation.reset();
}

}  // namespace testing

}  // namespace platform::shell

#include "platform/shell/AppScenes.h"

#include <chrono>

#include "platform/shell/ApplicationStateMonitor.h"
#include "platform/shell/SceneAction.h"
#include "platform/shell/ShellProtocol.h"
#include "platform/shell/ShellRequest.h"

namespace platform::shell {

void SystemService::openApplication(const std::string& bundleIdentifier, const common::Dictionary& options, Queue queue,
                                    OpenResult result) {
    Queue::global().async([bundleIdentifier, options, queue, result = std::move(result)] {
        auto opened = detail::askShell(protocol::kOpenApplication,
                                       {{"BundleIdentifier", bundleIdentifier}, {"Options", common::Value(options)}});
        std::optional<common::Error> error;
        if (!opened) error = opened.error();
        queue.async([result, error] {
            if (result) result(error);
        });
    });
}

void SystemService::openApplication(const std::string& bundleIdentifier, common::Dictionary options,
                                    std::vector<std::shared_ptr<SceneAction>> actions, Queue queue, OpenResult result) {
    const std::string actionsKey(kOpenApplicationOptionKeyActions);
    common::Array settings = options[actionsKey].array() ? *options[actionsKey].array() : common::Array{};
    common::Array tokens(settings.size(), common::Value(std::string()));
    for (const auto& action : actions) {
        settings.push_back(action->settings());
        tokens.push_back(action->token());
    }
    options[actionsKey] = std::move(settings);
    options[std::string(protocol::kOpenActionTokensOption)] = std::move(tokens);
    openApplication(bundleIdentifier, options, queue,
                    [actions = std::move(actions), result = std::move(result)](std::optional<common::Error> error) {
                        if (!error)
                            for (const auto& action : actions) action->awaitResponse();
                        if (result) result(error);
                    });
}

common::Result<void> SystemService::terminateApplication(const std::string& bundleIdentifier, std::int64_t reason, bool report,
                                                         const std::string& description) {
    TRY(detail::askShell(protocol::kTerminateApplication, {{"BundleIdentifier", bundleIdentifier},
                                                          {"Reason", reason},
                                                          {"Report", report},
                                                          {"Description", description}}));
    return {};
}

common::Result<std::int64_t> applicationState(const std::string& bundleIdentifier) {
    TRY_ASSIGN(common::Value reply, detail::askShell(protocol::kApplicationState, {{"BundleIdentifier", bundleIdentifier}}));
    return reply.int64At("State").value_or(kStateTerminated);
}

namespace {
common::Result<std::shared_ptr<SystemAssertion>> take(common::Dictionary body) {
    TRY_ASSIGN(common::Value reply, detail::askShell(protocol::kTakeSystemAssertion, std::move(body)));
    auto id = reply.uint64At("Assertion");
    if (!id) return common::fail(common::PlatformError::Malformed, "the shell named no assertion");
    return std::make_shared<SystemAssertion>(*id);
}
}  // namespace

common::Result<std::shared_ptr<SystemAssertion>> SystemAssertion::dockAllowLaunch(const std::string& bundleIdentifier,
                                                                                 const std::string& reason) {
    return take({{"Kind", "DockAllowLaunch"}, {"BundleIdentifier", bundleIdentifier}, {"Reason", reason}});
}

common::Result<std::shared_ptr<SystemAssertion>> SystemAssertion::backlight(const std::string& identifier, std::int64_t reason,
                                                                           std::int64_t flags, double timeoutSeconds,
                                                                           std::function<void()> timeout) {
    TRY_ASSIGN(auto assertion, take({{"Kind", "Backlight"},
                                     {"Identifier", identifier},
                                     {"Reason", reason},
                                     {"Flags", flags},
                                     {"TimeoutSeconds", timeoutSeconds}}));
    if (timeout)
        Queue::main().after(std::chrono::nanoseconds(static_cast<std::int64_t>(timeoutSeconds * 1e9)), std::move(timeout));
    return assertion;
}

SystemAssertion::~SystemAssertion() { invalidate(); }

void SystemAssertion::invalidate() {
    if (!valid_) return;
    valid_ = false;
    (void)detail::askShell(protocol::kReleaseSystemAssertion, {{"Assertion", common::Value::uint64(id_)}});
}

void navigateToClock(bool animated, Queue queue, std::function<void()> completion) {
    Queue::global().async([animated, queue, completion = std::move(completion)] {
        (void)detail::askShell(protocol::kNavigateToClock, {{"Animated", animated}});
        queue.async([completion] {
            if (completion) completion();
        });
    });
}

}  // namespace platform::shell

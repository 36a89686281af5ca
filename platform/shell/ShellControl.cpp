#include "platform/shell/ShellControl.h"

#include "platform/shell/ShellProtocol.h"
#include "platform/shell/ShellRequest.h"

namespace platform::shell {

using detail::askShell;

common::Result<void> ShellControl::launch(const std::string& bundle) {
    TRY(askShell(protocol::kLaunch, {{"BundleIdentifier", bundle}}));
    return {};
}

common::Result<void> ShellControl::setState(const std::string& bundle, const std::string& state) {
    TRY(askShell(protocol::kSetState, {{"BundleIdentifier", bundle}, {"State", state}}));
    return {};
}

common::Result<common::Value> ShellControl::press(std::int64_t button, std::int64_t gesture) {
    return askShell(protocol::kPress, {{"Button", button}, {"Gesture", gesture}});
}

common::Result<void> ShellControl::runTest(const std::string& bundle, const std::string& name, const common::Value& options) {
    TRY(askShell(protocol::kRunTest, {{"BundleIdentifier", bundle}, {"Name", name}, {"Options", options}}));
    return {};
}

common::Result<void> ShellControl::terminate(const std::string& bundle) {
    TRY(askShell(protocol::kTerminate, {{"BundleIdentifier", bundle}}));
    return {};
}

common::Result<void> ShellControl::failNextOpens(std::int64_t code, std::int64_t count) {
    TRY(askShell(protocol::kFailNextOpens, {{"Code", code}, {"Count", count}}));
    return {};
}

common::Result<void> ShellControl::holdNextOpen() {
    TRY(askShell(protocol::kHoldNextOpen));
    return {};
}

common::Result<void> ShellControl::releaseHeldOpen() {
    TRY(askShell(protocol::kReleaseHeldOpen));
    return {};
}

common::Result<common::Value> ShellControl::list() { return askShell(protocol::kList); }

common::Result<std::int64_t> ShellControl::runningScenePid(const std::string& bundleIdentifier) {
    TRY_ASSIGN(common::Value state, list());
    if (const common::Array* apps = state.arrayAt("SceneApps"))
        for (const auto& app : *apps)
            if (app.stringAt("BundleIdentifier") && *app.stringAt("BundleIdentifier") == bundleIdentifier && app.boolAt("Running") == true)
                return app.int64At("Pid").value_or(0);
    return 0;
}

}  // namespace platform::shell

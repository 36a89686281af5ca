#include "platform/shell/ShellControl.h"

#include "platform/ipc/Connection.h"
#include "platform/shell/ShellProtocol.h"

namespace platform::shell {

namespace {

common::Result<common::Value> ask(std::string_view request, common::Dictionary body = {}) {
    body[std::string(protocol::kRequestKey)] = std::string(request);
    auto connection = ipc::Connection::toService(std::string(protocol::kServiceName), ipc::ServiceTrust::Privileged);
    connection.setEventHandler([](common::Result<ipc::Message>) {});
    connection.activate();
    auto reply = connection.sendWithReplySync(common::Value(std::move(body)));
    connection.cancel();
    if (!reply) return common::Unexpected(reply.error());
    if (const common::Value* error = reply->find(protocol::kErrorKey))
        return common::fail(common::Error::fromValue(*error).value_or(common::Error(common::PlatformError::Invalid, "refused")));
    return reply->body();
}

}  // namespace

common::Result<void> ShellControl::launch(const std::string& bundle) {
    TRY(ask(protocol::kLaunch, {{"BundleIdentifier", bundle}}));
    return {};
}

common::Result<void> ShellControl::setState(const std::string& bundle, const std::string& state) {
    TRY(ask(protocol::kSetState, {{"BundleIdentifier", bundle}, {"State", state}}));
    return {};
}

common::Result<common::Value> ShellControl::press(std::int64_t button, std::int64_t gesture) {
    return ask(protocol::kPress, {{"Button", button}, {"Gesture", gesture}});
}

common::Result<void> ShellControl::runTest(const std::string& bundle, const std::string& name, const common::Value& options) {
    TRY(ask(protocol::kRunTest, {{"BundleIdentifier", bundle}, {"Name", name}, {"Options", options}}));
    return {};
}

common::Result<void> ShellControl::terminate(const std::string& bundle) {
    TRY(ask(protocol::kTerminate, {{"BundleIdentifier", bundle}}));
    return {};
}

common::Result<common::Value> ShellControl::list() { return ask(protocol::kList); }

}  // namespace platform::shell

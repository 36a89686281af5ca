#include "platform/shell/AppShellLink.h"

#include <cstdlib>

#include "common/log/Log.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/shell/ShellProtocol.h"

namespace platform::shell {

namespace {
const common::Log kAppShellLinkLog{"com.tamsor.platform.shell", "app-link"};
}

AppShellLink* AppShellLink::shared() {
    static AppShellLink* link = [] () -> AppShellLink* {
        const char* bundle = std::getenv(protocol::kAppVariable);
        if (!bundle || !*bundle) return nullptr;
        return new AppShellLink(bundle);  // lives for the process
    }();
    return link;
}

AppShellLink::AppShellLink(std::string bundle) : bundle_(std::move(bundle)) {
    connection_ = ipc::Connection::toService(std::string(protocol::kServiceName), ipc::ServiceTrust::Privileged);
    connection_.setTargetQueue(queue_);
    connection_.setEventHandler([this](common::Result<ipc::Message> event) {
        if (!event) {
            kAppShellLinkLog.error("lost the shell: %@", event.error());
            return;
        }
        handleEvent(event->body());
    });
    connection_.activate();
}

void AppShellLink::handleEvent(const common::Value& event) {
    const std::string* name = event.stringAt(protocol::kEventKey);
    if (!name) return;
    if (*name == protocol::kButtonEvent) {
        detail::handleButtonEvent(event.uint64At("Token").value_or(0));
        return;
    }
    if (*name == protocol::kAssertionTimedOutEvent) {
        detail::handleAssertionTimeout(event.uint64At("Assertion").value_or(0));
        return;
    }
    if (handler_) Queue::main().async([handler = handler_, event] { handler(event); });
}

common::Result<void> AppShellLink::checkIn(std::function<void(const common::Value&)> handler) {
    queue_.sync([&] { handler_ = std::move(handler); });
    TRY(request({{std::string(protocol::kRequestKey), std::string(protocol::kCheckIn)}, {"BundleIdentifier", bundle_}}));
    return {};
}

common::Result<common::Value> AppShellLink::request(common::Dictionary body) {
    TRY_ASSIGN(auto reply, connection_.sendWithReplySync(common::Value(std::move(body))));
    if (const common::Value* error = reply.find(protocol::kErrorKey)) {
        auto decoded = common::Error::fromValue(*error);
        return common::fail(decoded.value_or(common::Error(common::PlatformError::Invalid, "the shell refused")));
    }
    return reply.body();
}

void AppShellLink::send(common::Dictionary body) { connection_.send(common::Value(std::move(body))); }

}  // namespace platform::shell

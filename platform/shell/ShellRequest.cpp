#include "platform/shell/ShellRequest.h"

#include "platform/ipc/Connection.h"
#include "platform/shell/ShellProtocol.h"

namespace platform::shell::detail {

common::Result<common::Value> askShell(std::string_view request, common::Dictionary body) {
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

}  // namespace platform::shell::detail

#include "platform/alerts/ServiceRequest.h"

#include "platform/alerts/AlertsProtocol.h"

namespace platform::alerts::detail {

common::Result<common::Value> replyResult(common::Result<ipc::Message> reply) {
    if (!reply) return common::Unexpected(reply.error());
    if (const auto* error = reply->find(protocol::kErrorKey)) {
        auto decoded = common::Error::fromValue(*error);
        return common::Unexpected(decoded ? *decoded
                                          : common::Error(common::PlatformError::Malformed, "undecodable error reply"));
    }
    return reply->body();
}

common::Result<common::Value> sendRequest(const ipc::Connection& connection, common::Value body) {
    return replyResult(connection.sendWithReplySync(std::move(body)));
}

}  // namespace platform::alerts::detail

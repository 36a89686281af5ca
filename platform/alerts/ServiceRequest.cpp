/*
 * Makes a blocking request to the daemon end in either a reply body or one failure, whether the
 * connection failed or the daemon answered with an error dictionary.
 */
#include "platform/alerts/ServiceRequest.h"

#include "platform/alerts/AlertsProtocol.h"

namespace platform::alerts::detail {

std::optional<common::Error> errorIn(const common::Value& body) {
    const auto* error = body.find(protocol::kErrorKey);
    if (!error) return std::nullopt;
    auto decoded = common::Error::fromValue(*error);
    // An error that cannot be decoded still counts as one, so a refusal is not mistaken for
    // success.
    return decoded ? *decoded : common::Error(common::PlatformError::Malformed, "undecodable error from the alert daemon");
}

common::Result<common::Value> sendRequest(const ipc::Connection& connection, common::Value body) {
    auto reply = connection.sendWithReplySync(std::move(body));
    if (!reply) return common::Unexpected(reply.error());
    if (auto error = errorIn(reply->body())) return common::Unexpected(*error);
    return reply->body();
}

}  // namespace platform::alerts::detail

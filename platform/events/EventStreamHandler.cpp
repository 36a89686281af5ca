/*
 * Forwards both calls to the process's one shared JobEventClient, which holds the stream handlers
 * and sends the requests to the launcher.
 */
#include "platform/events/EventStreamHandler.h"

#include "platform/events/EventsProtocol.h"
#include "platform/events/JobEventClient.h"

namespace platform::events {

namespace p = protocol;

common::Result<void> setEventStreamHandler(std::string_view stream, Queue queue, EventStreamHandler handler) {
    return detail::JobEventClient::shared().setHandler(std::string(stream), std::move(queue), std::move(handler));
}

common::Result<void> setEvent(std::string_view stream, std::string_view name, std::optional<common::Value> descriptor) {
    common::Dictionary arguments{{std::string(p::kStreamKey), std::string(stream)}, {std::string(p::kNameKey), std::string(name)}};
    // Leaving the key out is what asks for removal, so a descriptor that holds a null value is
    // still sent under the key.
    if (descriptor) arguments[std::string(p::kDescriptorKey)] = std::move(*descriptor);
    TRY(detail::JobEventClient::shared().request(p::kSetEvent, std::move(arguments)));
    return {};
}

}  // namespace platform::events

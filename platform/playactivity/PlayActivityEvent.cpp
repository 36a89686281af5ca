/*
 * Turns an event's fields into a binary property list and back; unreadable bytes give no event,
 * while fields that cannot be written give empty bytes, so callers get no error from writing.
 */
#include "platform/playactivity/PlayActivityEvent.h"

#include "common/plist/PropertyList.h"

namespace platform::playactivity {

std::optional<PlayActivityEvent> PlayActivityEvent::fromDataRepresentation(std::span<const std::uint8_t> bytes) {
    auto value = common::plist::readBinary(bytes);
    if (!value || !value->dictionary()) return std::nullopt;
    return PlayActivityEvent{*value->dictionary()};
}

common::Bytes PlayActivityEvent::dataRepresentation() const {
    auto bytes = common::plist::writeBinary(common::Value(fields));
    return bytes ? std::move(*bytes) : common::Bytes{};
}

}  // namespace platform::playactivity

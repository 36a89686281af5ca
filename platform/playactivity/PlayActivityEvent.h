#pragma once
// A play-activity event of the store services framework: a dictionary of the store's fields.
// Its data representation, as it travels between devices, is the dictionary as a binary
// property list.

#include <cstdint>
#include <optional>
#include <span>

#include "common/value/Value.h"

namespace platform::playactivity {

struct PlayActivityEvent {
    common::Dictionary fields;

    // None when the bytes are no binary property list of a dictionary.
    static std::optional<PlayActivityEvent> fromDataRepresentation(std::span<const std::uint8_t> bytes);
    common::Bytes dataRepresentation() const;
    friend bool operator==(const PlayActivityEvent&, const PlayActivityEvent&) = default;
};

}  // namespace platform::playactivity

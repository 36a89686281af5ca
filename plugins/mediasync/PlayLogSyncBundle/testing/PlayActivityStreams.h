#pragma once
// Play-activity streams for tests and benchmarks: records appended as the peer writes them,
// and events with one field.

#include <cstdint>
#include <string>

#include "platform/playactivity/PlayActivityEvent.h"

namespace playlogsync::testing {

inline void appendRecord(common::Bytes& stream, std::uint32_t type, const common::Bytes& payload) {
    for (std::uint32_t word : {type, static_cast<std::uint32_t>(payload.size())})
        for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<std::uint8_t>(word >> shift));
    stream.insert(stream.end(), payload.begin(), payload.end());
}

inline platform::playactivity::PlayActivityEvent playEvent(const std::string& item) {
    return platform::playactivity::PlayActivityEvent{common::Dictionary{{"item", item}}};
}

}  // namespace playlogsync::testing

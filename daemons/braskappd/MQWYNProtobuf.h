#pragma once
// The paired-device envelope of a property-list message: a type-3 Marionel object with the
// list's bytes and its receiver, carried as a request (not a response) of type 1.

#include <optional>
#include <string>

#include "daemons/braskappd/messages/Marionel.msg.h"
#include "platform/companion/Protobuf.h"

namespace braskappd {

inline constexpr std::uint16_t kMQWYNProtobufType = 1;
inline constexpr std::int32_t kMQWYNObjectTypePlist = 3;

struct MQWYNProtobuf {
    static platform::companion::Protobuf protobufWithMQPlist(const MQProtoMarionelPlist& plist,
                                                             const std::optional<std::string>& identifier);
};

}  // namespace braskappd

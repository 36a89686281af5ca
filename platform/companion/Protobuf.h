#pragma once
// The envelope sync daemons exchange over a channel: an encoded generated message, its 16-bit
// type and whether it answers a request. Received envelopes also carry their context, whose
// outgoingResponseIdentifier a response must name.

#include <cstdint>
#include <optional>

#include "common/value/Value.h"
#include "platform/companion/LinkTypes.h"

namespace platform::companion {

class Protobuf {
public:
    Protobuf(common::Bytes data, std::uint16_t type, bool isResponse)
        : data_(std::move(data)), type_(type), isResponse_(isResponse) {}

    const common::Bytes& data() const { return data_; }
    std::uint16_t type() const { return type_; }
    bool isResponse() const { return isResponse_; }
    // Received envelopes only.
    const std::optional<MessageContext>& context() const { return context_; }
    void setContext(MessageContext context) { context_ = std::move(context); }

private:
    common::Bytes data_;
    std::uint16_t type_;
    bool isResponse_;
    std::optional<MessageContext> context_;
};

}  // namespace platform::companion

#pragma once
// One paired-device channel as the transport uses it. The daemon's channels are the platform's
// paired-device messaging service (MQCompanionChannel.h); tests give the transport their own.
// The channel reports outcomes, incoming messages and space to its transport on the main queue.

#include <cstdint>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/companion/Protobuf.h"

namespace braskappd {

class MQChannel {
public:
    virtual ~MQChannel() = default;
    virtual const std::string& serviceName() const = 0;
    // The message's identifier once the service took it.
    virtual common::Result<std::string> sendProtobuf(const platform::companion::Protobuf& protobuf, std::int64_t priority,
                                                     const common::Dictionary& options) = 0;
    virtual common::Result<std::string> sendData(const common::Bytes& data, std::int64_t priority,
                                                 const common::Dictionary& options) = 0;
    virtual void setPreferInfraWiFi(bool prefer) = 0;
};

}  // namespace braskappd

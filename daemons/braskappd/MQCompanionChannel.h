#pragma once
// A transport channel over the platform's paired-device messaging service: its sends, the
// infrastructure-Wi-Fi preference, and its delegate calls and incoming protocol-buffer requests
// of type 1 forwarded to the transport on the main queue.

#include <memory>

#include "daemons/braskappd/MQChannel.h"
#include "platform/companion/Service.h"

namespace braskappd {

class MQTransport;

class MQCompanionChannel final : public MQChannel {
public:
    static std::unique_ptr<MQCompanionChannel> open(std::string channel);
    // Starts delivery of both channels' events to `transport` (which outlives them).
    static void attach(MQTransport* transport);

    // The sending account's service name (the channel's until an account is known).
    const std::string& serviceName() const override { return serviceName_; }
    common::Result<std::string> sendProtobuf(const platform::companion::Protobuf& protobuf, std::int64_t priority,
                                             const common::Dictionary& options) override;
    common::Result<std::string> sendData(const common::Bytes& data, std::int64_t priority,
                                         const common::Dictionary& options) override;
    void setPreferInfraWiFi(bool prefer) override;

    explicit MQCompanionChannel(std::unique_ptr<platform::companion::Service> service);

private:
    class Forwarder;
    void start(MQTransport* transport);

    std::unique_ptr<platform::companion::Service> service_;
    std::shared_ptr<Forwarder> forwarder_;
    std::string serviceName_;  // set before the transport is handed out
};

}  // namespace braskappd

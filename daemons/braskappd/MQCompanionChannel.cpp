/*
 * Connects named channels of the paired-device messaging service to one transport. Opening a
 * channel records it in a process-wide list, and attach walks that list to start each one, so a
 * channel opened later gets no events until attach runs again. Once started, delegate calls reach
 * the transport through the Forwarder and protocol-buffer requests through a lambda, both passing
 * the channel so the transport knows where an event came from. Sends go straight to the service
 * and do not wait for attach.
 */
#include "daemons/braskappd/MQCompanionChannel.h"

#include <vector>

#include "daemons/braskappd/MQLog.h"
#include "daemons/braskappd/MQTransport.h"
#include "platform/companion/CompanionConstants.h"

namespace braskappd {

namespace companion = platform::companion;

namespace {
// Holds plain pointers and owns nothing: a listed channel must still be alive whenever attach
// runs.
std::vector<MQCompanionChannel*>& openChannels() {
    static auto* channels = new std::vector<MQCompanionChannel*>();
    return *channels;
}
}  // namespace

// Swaps the service argument of each delegate call for the channel. It keeps plain references, so
// the channel and the transport must outlive the last call.
class MQCompanionChannel::Forwarder final : public companion::ServiceDelegate {
public:
    Forwarder(MQCompanionChannel& channel, MQTransport& transport) : channel_(channel), transport_(transport) {}

    void didSend(companion::Service&, const std::string& identifier, bool success,
                 const std::optional<common::Error>& error) override {
        transport_.didSend(channel_, identifier, success, error);
    }
    void incomingData(companion::Service&, const common::Bytes& data, const companion::MessageContext& context) override {
        transport_.incomingData(channel_, data, context);
    }
    void spaceDidBecomeAvailable(companion::Service&) override { transport_.spaceDidBecomeAvailable(channel_); }

private:
    MQCompanionChannel& channel_;
    MQTransport& transport_;
};

std::unique_ptr<MQCompanionChannel> MQCompanionChannel::open(std::string channel) {
    auto made = std::make_unique<MQCompanionChannel>(companion::Service::create(std::move(channel)));
    openChannels().push_back(made.get());
    return made;
}

MQCompanionChannel::MQCompanionChannel(std::unique_ptr<companion::Service> service)
    : service_(std::move(service)), serviceName_(service_->channel()) {}

void MQCompanionChannel::attach(MQTransport* transport) {
    for (MQCompanionChannel* channel : openChannels()) channel->start(transport);
}

void MQCompanionChannel::start(MQTransport* transport) {
    forwarder_ = std::make_shared<Forwarder>(*this, *transport);
    // Installed before the delegate is added, so it stays in place even when adding the delegate
    // fails.
    service_->setProtobufAction(1, [this, transport](const companion::Protobuf& protobuf) {
        transport->incomingProtobuf(*this, protobuf);
    });
    if (auto added = service_->addDelegate(forwarder_, platform::Queue::main()); !added) {
        // Leaving here keeps serviceName_ at the channel's own name, as the constructor set it.
        MQ_LOG_ERROR(kMQDefaultLog, "cannot attach to %{public}@: %@", service_->channel(), added.error());
        return;
    }
    // Any one account sends; its service name is the one log lines give.
    if (auto accounts = service_->accounts(); !accounts.empty()) serviceName_ = accounts.front().serviceName;
}

common::Result<std::string> MQCompanionChannel::sendProtobuf(const companion::Protobuf& protobuf, std::int64_t priority,
                                                             const common::Dictionary& options) {
    return service_->sendProtobuf(protobuf, {std::string(companion::kDefaultPairedDevice)}, priority, options);
}

common::Result<std::string> MQCompanionChannel::sendData(const common::Bytes& data, std::int64_t priority,
                                                         const common::Dictionary& options) {
    return service_->sendData(data, {std::string(companion::kDefaultPairedDevice)}, priority, options);
}

// A failure ends in the log; the caller gets no result to check.
void MQCompanionChannel::setPreferInfraWiFi(bool prefer) {
    if (auto set = service_->setPreferInfraWiFi(prefer); !set)
        MQ_LOG_ERROR(kMQDefaultLog, "cannot set the infrastructure Wi-Fi preference of %{public}@: %{public}@", serviceName_,
                     set.error());
}

}  // namespace braskappd

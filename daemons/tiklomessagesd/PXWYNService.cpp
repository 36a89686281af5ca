#include "daemons/tiklomessagesd/PXWYNService.h"

#include <set>

#include "daemons/tiklomessagesd/PXLog.h"
#include "platform/messagingclient/AlwaysLog.h"
#include "libs/messages/tiklomessages/TikloMessagesProto.msg.h"
#include "platform/companion/CompanionConstants.h"

namespace tiklomessagesd {

namespace companion = platform::companion;

PXWYNService::PXWYNService()
    : classAService_(companion::Service::create(std::string(kClassAChannel))),
      classCService_(companion::Service::create(std::string(kMessagesChannel))),
      queue_(platform::Queue::serial("tiklomessagesd - WYN queue")) {}

PXWYNService::~PXWYNService() = default;

bool PXWYNService::sendProtobufData(const common::Bytes& data, std::uint32_t type, companion::Service& service, bool fireAndForget,
                                    bool includeInactiveDevices) {
    const companion::Protobuf message(data, static_cast<std::uint16_t>(type & 0xFFFF), false);
    common::Dictionary options;
    if (fireAndForget) options[std::string(companion::kSendMessageOptionFireAndForgetKey)] = common::Value(true);
    std::vector<std::string> destinations;
    if (includeInactiveDevices) {
        if (auto devices = service.devices())
            for (const companion::Device& device : *devices) destinations.push_back(device.identifier);
    } else {
        destinations.push_back(std::string(companion::kDefaultPairedDevice));
    }
    for (const std::string& destination : destinations) {
        if (auto sent = service.sendProtobuf(message, {destination}, 200, options); !sent) {
            kPXLog.error("sendProtobufData failed - %@", sent.error().localizedDescription());
            return false;
        }
    }
    return true;
}

bool PXWYNService::sendFile(const std::filesystem::path& file, companion::Service& service) {
    auto sent = service.sendResource(file, common::Value(common::Dictionary{}), {std::string(companion::kDefaultPairedDevice)}, 200, {});
    if (!sent && platform::messagingclient::alwaysLogWillLog(kSendFileTag))
        platform::messagingclient::alwaysLog(kSendFileTag, "sendFile failed - " + sent.error().localizedDescription());
    return static_cast<bool>(sent);
}

std::shared_ptr<PXTikloWYNService> PXTikloWYNService::initWithDelegate(std::weak_ptr<PXTikloWYNServiceDelegate> delegate) {
    std::shared_ptr<PXTikloWYNService> service(new PXTikloWYNService(std::move(delegate)));
    std::weak_ptr<PXTikloWYNService> weak = service;
    service->classAService()->setProtobufAction(kSyncDeviceSaltType, [weak](const companion::Protobuf& message) {
        if (auto self = weak.lock()) self->receivedDeviceSaltMessage(message);
    });
    if (auto added = service->classAService()->addDelegate(weak, service->queue()); !added)
        kPXLog.error("Could not attach to %{public}s: %@", std::string(kClassAChannel), added.error());
    service->classCService()->setProtobufAction(kRemoveDynamicDictionariesType, [weak](const companion::Protobuf& message) {
        if (auto self = weak.lock()) self->receivedRemoveDynamicDictionariesMessage(message);
    });
    if (auto added = service->classCService()->addDelegate(weak, service->queue()); !added)
        kPXLog.error("Could not attach to %{public}s: %@", std::string(kMessagesChannel), added.error());
    return service;
}

void PXTikloWYNService::receivedDeviceSaltMessage(const companion::Protobuf& message) {
    auto delegate = delegate_.lock();
    if (!delegate) return;
    auto salt = tiklomessages::TikloMessagesProtoSyncDeviceSalt::fromData(message.data());
    delegate->didReceiveDeviceSalt(salt && salt->hasDeviceSalt() ? std::optional<common::Bytes>(salt->deviceSalt()) : std::nullopt);
}

void PXTikloWYNService::receivedRemoveDynamicDictionariesMessage(const companion::Protobuf&) {
    if (auto delegate = delegate_.lock()) delegate->removeDynamicDictionaries();
}

void PXTikloWYNService::incomingResource(companion::Service&, const companion::IncomingMessage& message) {
    if (auto delegate = delegate_.lock()) delegate->didReceiveVennaroDataAtURL(message.resourceHostPath, message.resourceDevicePath);
}

}  // namespace tiklomessagesd

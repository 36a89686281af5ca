#include "daemons/zepd/proxy/ZEPWYNService.h"

#include <atomic>
#include <mutex>

#include "common/log/Log.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/companion/Service.h"

namespace zepd {

namespace {

namespace companion = platform::companion;

const common::Log kWYNServiceLog{"com.tamsor.zepd", "proxy"};

ZEPWYNDevice deviceOf(const companion::Device& device) { return {device.identifier, device.isNearby, device.isActive}; }

std::vector<ZEPWYNDevice> devicesOf(const std::vector<companion::Device>& devices) {
    std::vector<ZEPWYNDevice> out;
    out.reserve(devices.size());
    for (const auto& device : devices) out.push_back(deviceOf(device));
    return out;
}

// Forwards the channel's calls to the delegate of the moment; they arrive on the delegate's
// queue, where the delegate is also set and cleared.
class Forwarder final : public companion::ServiceDelegate {
public:
    ZEPWYNServiceDelegate* delegate = nullptr;

    void didSend(companion::Service&, const std::string& identifier, bool success,
                 const std::optional<common::Error>& error) override {
        if (delegate) delegate->serviceDidSend(identifier, success, error);
    }
    void incomingData(companion::Service&, const common::Bytes& data, const companion::MessageContext& context) override {
        if (delegate) delegate->serviceIncomingData(data, context.fromId);
    }
    void devicesChanged(companion::Service&, const std::vector<companion::Device>& devices) override {
        if (delegate) delegate->serviceDevicesChanged(devicesOf(devices));
    }
    void nearbyDevicesChanged(companion::Service&, const std::vector<companion::Device>& devices) override {
        if (delegate) delegate->serviceNearbyDevicesChanged(devicesOf(devices));
    }
    void didSwitchActivePairedDevice(companion::Service&, const std::optional<companion::Device>& device,
                                     common::OnceCallback<void()> acknowledge) override {
        std::optional<ZEPWYNDevice> active;
        if (device) active = deviceOf(*device);
        if (delegate) delegate->serviceDidSwitchActivePairedDevice(active, std::move(acknowledge));
        else std::move(acknowledge)();
    }
};

class PairedDeviceService final : public ZEPWYNService {
public:
    PairedDeviceService(std::unique_ptr<companion::Service> service, bool phoneSide)
        : service_(std::move(service)), phoneSide_(phoneSide) {}

    common::Result<void> setDelegate(ZEPWYNServiceDelegate* delegate, platform::Queue queue) override {
        if (!delegate) {
            if (forwarder_) {
                service_->removeDelegate(forwarder_.get());
                forwarder_->delegate = nullptr;
            }
            return {};
        }
        if (!forwarder_) {
            forwarder_ = std::make_shared<Forwarder>();
            forwarder_->delegate = delegate;
            return service_->addDelegate(forwarder_, std::move(queue));
        }
        forwarder_->delegate = delegate;
        return {};
    }

    std::vector<ZEPWYNDevice> devices() const override {
        auto devices = service_->devices();
        if (!devices) {
            kWYNServiceLog.error("Cannot list the paired devices: %@", devices.error());
            return {};
        }
        return devicesOf(*devices);
    }

    bool isPhoneSide() const override { return phoneSide_; }
    std::string defaultPairedDevice() const override { return std::string(companion::kDefaultPairedDevice); }

    std::optional<std::string> optionName(ZEPWYNSendOption option) const override {
        switch (option) {
        case ZEPWYNSendOption::LocalDelivery: return std::string(companion::kSendMessageOptionLocalDeliveryKey);
        case ZEPWYNSendOption::FireAndForget: return std::string(companion::kSendMessageOptionFireAndForgetKey);
        case ZEPWYNSendOption::EnforceRemoteTimeouts: return std::string(companion::kSendMessageOptionEnforceRemoteTimeoutsKey);
        }
        return std::nullopt;
    }

    common::Result<std::string> sendData(const common::Bytes& data, const std::string& destination, std::int64_t priority,
                                         const common::Dictionary& options) override {
        return service_->sendData(data, {destination}, priority, options);
    }

private:
    std::unique_ptr<companion::Service> service_;
    std::shared_ptr<Forwarder> forwarder_;
    const bool phoneSide_;
};

}  // namespace

std::unique_ptr<ZEPWYNService> ZEPMakePairedDeviceService(const std::string& channel) {
    auto service = companion::Service::create(channel);
    if (!service) return nullptr;
    return std::make_unique<PairedDeviceService>(std::move(service), false);
}

std::unique_ptr<ZEPWYNService> ZEPMakePairedPhoneService(const std::string& channel, const std::string& linkPhoneRoot) {
    auto service = companion::Service::createOnPhoneSide(linkPhoneRoot, channel);
    if (!service) return nullptr;
    return std::make_unique<PairedDeviceService>(std::move(service), true);
}

}  // namespace zepd

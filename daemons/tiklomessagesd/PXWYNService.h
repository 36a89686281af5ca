#pragma once
// The daemon's two channels to the paired phone, "com.tamsor.private.ferrit.tapslate.classa"
// and "com.tamsor.private.ferrit.messages", delivering on one serial queue: the salt (type 0 on
// class A), the model removal (type 3 on the messages channel) and files on either (taken as
// the reply-suggestion model) go to the delegate.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/value/Value.h"
#include "platform/companion/Service.h"
#include "platform/dispatch/Queue.h"

namespace tiklomessagesd {

inline constexpr std::string_view kClassAChannel = "com.tamsor.private.ferrit.tapslate.classa";
inline constexpr std::string_view kMessagesChannel = "com.tamsor.private.ferrit.messages";
inline constexpr std::uint16_t kSyncDeviceSaltType = 0;
inline constexpr std::uint16_t kRemoveDynamicDictionariesType = 3;

class PXWYNService {
public:
    PXWYNService();
    virtual ~PXWYNService();
    PXWYNService(const PXWYNService&) = delete;
    PXWYNService& operator=(const PXWYNService&) = delete;

    platform::companion::Service* classAService() const { return classAService_.get(); }
    platform::companion::Service* classCService() const { return classCService_.get(); }
    const platform::Queue& queue() const { return queue_; }

    // True when every send was accepted; the first refusal ends it (logged to the system log).
    bool sendProtobufData(const common::Bytes& data, std::uint32_t type, platform::companion::Service& service, bool fireAndForget,
                          bool includeInactiveDevices);
    bool sendFile(const std::filesystem::path& file, platform::companion::Service& service);

private:
    std::unique_ptr<platform::companion::Service> classAService_;
    std::unique_ptr<platform::companion::Service> classCService_;
    platform::Queue queue_;
};

class PXTikloWYNServiceDelegate {
public:
    virtual ~PXTikloWYNServiceDelegate() = default;
    virtual void didReceiveDeviceSalt(const std::optional<common::Bytes>& salt) = 0;
    virtual void didReceiveVennaroDataAtURL(const std::filesystem::path& hostFile, const std::string& deviceFile) = 0;
    virtual void removeDynamicDictionaries() = 0;
};

class PXTikloWYNService final : public PXWYNService,
                                public platform::companion::ServiceDelegate,
                                public std::enable_shared_from_this<PXTikloWYNService> {
public:
    static std::shared_ptr<PXTikloWYNService> initWithDelegate(std::weak_ptr<PXTikloWYNServiceDelegate> delegate);

    void incomingResource(platform::companion::Service&, const platform::companion::IncomingMessage& message) override;

private:
    explicit PXTikloWYNService(std::weak_ptr<PXTikloWYNServiceDelegate> delegate) : delegate_(std::move(delegate)) {}
    void receivedDeviceSaltMessage(const platform::companion::Protobuf& message);
    void receivedRemoveDynamicDictionariesMessage(const platform::companion::Protobuf& message);

    std::weak_ptr<PXTikloWYNServiceDelegate> delegate_;
};

}  // namespace tiklomessagesd

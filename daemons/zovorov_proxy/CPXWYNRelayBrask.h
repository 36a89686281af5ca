#pragma once
// zovorov_proxy: carries byte streams the paired phone opens to services on the wrist. A
// connect request over the paired-device messaging service names a loopback TCP port and a
// stream name; the proxy opens the device stream of that name back to the phone, connects to
// 127.0.0.1 on the port, answers, and relays both ways until either side closes. Each open
// connection holds a process transaction.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/value/Value.h"
#include "platform/companion/Service.h"
#include "platform/dispatch/Queue.h"

namespace zovorov {

inline constexpr const char* kRelayServiceName = "com.tamsor.private.ferrit.zovorovproxy";
inline constexpr std::uint16_t kConnectRequest = 1;
inline constexpr std::uint16_t kConnectResponse = 2;

class CPXWYNRelayBrask : public platform::companion::ServiceDelegate, public std::enable_shared_from_this<CPXWYNRelayBrask> {
public:
    static std::shared_ptr<CPXWYNRelayBrask> defaultCPXWYNRelayBrask();
    // Creates the messaging service and becomes its delegate; false when it cannot be made.
    bool start();
    // "EnableDebugLogging", read once at start: raises the log level from notice to debug.
    bool debugLogging() const { return debugLogging_; }

    void incomingData(platform::companion::Service& service, const common::Bytes& data,
                      const platform::companion::MessageContext& context) override;
    void didSend(platform::companion::Service& service, const std::string& identifier, bool success,
                 const std::optional<common::Error>& error) override;

    std::uint64_t acquirePort(std::uint32_t port);
    std::uint64_t releasePort(std::uint32_t port);

private:
    void handleWYNRelayConnection(const std::string& fromId, const std::string& uuid, std::uint32_t port,
                                  const std::string& serviceName);
    std::optional<std::string> sendMessage(const common::Dictionary& message);

    std::unique_ptr<platform::companion::Service> service_;
    platform::Queue queue_ = platform::Queue::serial("CPXWYNRelayQueue");
    std::map<std::uint32_t, std::uint64_t> portConnections_;
    bool debugLogging_ = false;
};

}  // namespace zovorov

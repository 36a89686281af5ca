#include "daemons/zovorov_proxy/CPXWYNRelayBrask.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "daemons/zovorov_proxy/CPXConnection.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/companion/DeviceConnection.h"
#include "platform/ipc/Transaction.h"

namespace zovorov {
namespace {

using common::Value;
namespace companion = platform::companion;

const common::Log kCPXWYNRelayBraskLog{"com.tamsor.zovorov_proxy", "relay"};

std::optional<Value> preference(const char* key) {
    auto prefs = common::prefs::Preferences::forDomain("com.tamsor.zovorov_proxy");
    return prefs ? prefs->copyValue(key) : std::nullopt;
}

}  // namespace

std::shared_ptr<CPXWYNRelayBrask> CPXWYNRelayBrask::defaultCPXWYNRelayBrask() {
    static auto* relay = new std::shared_ptr<CPXWYNRelayBrask>(std::make_shared<CPXWYNRelayBrask>());
    return *relay;
}

bool CPXWYNRelayBrask::start() {
    auto debug = preference("EnableDebugLogging");
    debugLogging_ = debug && debug->asBool().value_or(false);
    service_ = companion::Service::create(kRelayServiceName);
    if (!service_) {
        kCPXWYNRelayBraskLog.notice("Failed to create CPXWYNRelay service for %@", std::string(kRelayServiceName));
        return false;
    }
    if (auto added = service_->addDelegate(weak_from_this(), queue_); !added) {
        kCPXWYNRelayBraskLog.notice("Failed to create CPXWYNRelay service for %@", std::string(kRelayServiceName));
        return false;
    }
    return true;
}

std::uint64_t CPXWYNRelayBrask::acquirePort(std::uint32_t port) {
    platform::ipc::beginTransaction();
    const std::uint64_t count = ++portConnections_[port];
    if (debugLogging_) kCPXWYNRelayBraskLog.info("Number of %@ Priority port connections upon acquire of %lu: %lu", "High", static_cast<unsigned long>(port), static_cast<unsigned long>(count));
    return count;
}

std::uint64_t CPXWYNRelayBrask::releasePort(std::uint32_t port) {
    std::uint64_t count = 0;
    if (auto it = portConnections_.find(port); it != portConnections_.end()) {
        if (it->second <= 1)
            portConnections_.erase(it);
        else
            count = --it->second;
    }
    if (debugLogging_) kCPXWYNRelayBraskLog.info("Number of %@ Priority port connections upon release of %lu: %lu", "High", static_cast<unsigned long>(port), static_cast<unsigned long>(count));
    platform::ipc::endTransaction();
    return count;
}

void CPXWYNRelayBrask::incomingData(companion::Service&, const common::Bytes& data, const companion::MessageContext& context) {
    auto message = common::plist::read(data);
    if (!message || !message->isDictionary()) {
        kCPXWYNRelayBraskLog.notice("Error creating dictionary for message");
        return;
    }
    const auto type = message->int64At("Type");
    if (!type || static_cast<std::uint16_t>(*type) != kConnectRequest) {
        kCPXWYNRelayBraskLog.notice("Error: unknown message");
        return;
    }
    const std::string* uuid = message->stringAt("UUID");
    const auto port = message->uint64At("Port");
    const std::string* serviceName = message->stringAt("ServiceName");
    if (!uuid || !port || *port > 0xFFFF) {
        kCPXWYNRelayBraskLog.notice("Error: unknown message");
        return;
    }
    handleWYNRelayConnection(context.fromId, *uuid, static_cast<std::uint32_t>(*port), serviceName ? *serviceName : "");
}

void CPXWYNRelayBrask::didSend(companion::Service&, const std::string& identifier, bool success, const std::optional<common::Error>& error) {
    if (!success) kCPXWYNRelayBraskLog.notice("Error occurred sending message (id: %@): %@", identifier, error ? error->description() : std::string());
}

std::optional<std::string> CPXWYNRelayBrask::sendMessage(const common::Dictionary& message) {
    auto data = common::plist::writeBinary(Value(message));
    if (!data) return std::nullopt;
    auto sent = service_->sendData(*data, {std::string(companion::kDefaultPairedDevice)}, companion::kPriorityUrgent,
                                   common::Dictionary{{std::string(companion::kSendMessageOptionTimeoutKey), Value(30.0)},
                                                      {std::string(companion::kSendMessageOptionForceLocalDeliveryKey), Value(true)}});
    if (!sent) {
        kCPXWYNRelayBraskLog.notice("WYN send failed (id: %@, data: %@): %@", std::string(), Value(*data), sent.error());
        return std::nullopt;
    }
    return *sent;
}

void CPXWYNRelayBrask::handleWYNRelayConnection(const std::string& fromId, const std::string& uuid, std::uint32_t port,
                                                const std::string& serviceName) {
    auto device = service_->deviceForFromID(fromId);
    if (!device) {
        kCPXWYNRelayBraskLog.notice("Error creating WYNDeviceConnection: %@", std::string("unknown device ") + fromId);
        return;
    }
    const common::Dictionary options{{std::string(companion::kOpenSocketOptionTransportKey), Value::int64(1)},
                                     {std::string(companion::kOpenSocketOptionPriorityKey), Value::int64(companion::kPriorityDefault)},
                                     {std::string(companion::kOpenSocketOptionStreamNameKey), Value(uuid)}};
    auto self = shared_from_this();
    companion::DeviceConnection::open(*service_, *device, options, queue_,
                                      [self, uuid, port, serviceName](common::Result<std::shared_ptr<companion::DeviceConnection>> opened) {
        if (!opened) {
            kCPXWYNRelayBraskLog.notice("Error creating WYNDeviceConnection: %@", opened.error());
            return;
        }
        kCPXWYNRelayBraskLog.debug("Created connection port %ld, stream %@ for %@", static_cast<long>(port), uuid, serviceName);
        auto stream = *opened;
        self->acquirePort(port);
        common::UniqueFd local(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (!local.valid() || ::connect(local.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            kCPXWYNRelayBraskLog.notice("Error connecting to local socket: %d (%s)", errno, std::strerror(errno));
            local.reset();
            self->releasePort(port);
            stream->close();
        } else {
            kCPXWYNRelayBraskLog.notice("Starting connection on port %ld", static_cast<long>(port));
            std::vector<std::string> logged;
            if (auto names = preference("ServiceSocketLogging"); names && names->array())
                for (const auto& name : *names->array())
                    if (name.string()) logged.push_back(*name.string());
            const bool logSteps = self->debugLogging_ && std::find(logged.begin(), logged.end(), serviceName) != logged.end();
            auto dataLogging = preference("EnableSocketDataLogging");
            auto connection = std::make_shared<CPXConnection>(
                stream, std::move(local), [] {},
                [self, port, stream] {
                    self->queue_.async([self, port] { self->releasePort(port); });
                    stream->close();
                },
                serviceName, port);
            connection->start(logSteps, dataLogging && dataLogging->asBool().value_or(false));
        }
        // Answered whether or not the local service took the connection.
        if (!self->sendMessage({{"Type", Value::uint16(kConnectResponse)}, {"UUID", Value(uuid)}}))
            kCPXWYNRelayBraskLog.notice("Error sending WYNRelayMessageConnectResponse message");
    });
}

}  // namespace zovorov

// The Device transport to wrist-deviced over its service.

#include "common/fs/DeviceRoot.h"
#include "common/log/Log.h"
#include "platform/device/DeviceProtocol.h"
#include "platform/device/DeviceTransport.h"
#include "platform/ipc/Connection.h"

namespace platform::device {

namespace {

const common::Log kRemoteTransportLog{"com.tamsor.platform.device", "client"};

class RemoteTransport final : public Device::Transport {
public:
    ~RemoteTransport() override {
        if (connection_) connection_.cancel();
    }

    void start(std::shared_ptr<Device::Events> events) override {
        events_ = std::move(events);
        connection_ = ipc::Connection::toService(std::string(protocol::kServiceName));
        connection_.setTargetQueue(Queue::serial("com.tamsor.platform.device.client"));
        // The handler holds the events, not the transport: it may run after the transport is gone.
        connection_.setEventHandler([events = events_, connection = std::weak_ptr(connection_.core())](
                                        common::Result<ipc::Message> event) {
            if (!event) {
                // The daemon started again: it no longer knows this client, nor its sleep handler.
                if (event.error().is(common::PlatformError::Interrupted))
                    if (auto core = connection.lock())
                        ipc::Connection(core).send(common::Dictionary{
                            {std::string(protocol::kRequestKey),
                             std::string(events->hasSleepHandler() ? protocol::request::kRegisterForSleep
                                                                   : protocol::request::kAttach)}});
                return;
            }
            std::optional<common::Completion<common::Value>> answer;
            if (auto reply = event->createReply())
                answer.emplace([reply = std::move(*reply)](common::Result<common::Value> value) mutable {
                    reply.body() = value ? std::move(*value) : common::Value(common::Dictionary{{"Allow", true}});
                    std::move(reply).send();
                });
            events->dispatch(event->body(), std::move(answer));
        });
        connection_.activate();
        // Questions are mostly answered in this process (published state), so the daemon may
        // hear nothing from it otherwise; it tells events only to clients it has heard from.
        connection_.send(common::Dictionary{{std::string(protocol::kRequestKey), std::string(protocol::request::kAttach)}});
    }

    std::filesystem::path stateDir() const override { return common::fs::platformStateDir() / "device"; }

    common::Result<common::Value> request(common::Value request) override {
        common::Result<ipc::Message> reply = connection_.sendWithReplySync(request);
        // The daemon went away (and its state with it): the next send reaches the new one.
        if (!reply && reply.error().is(common::PlatformError::Interrupted)) reply = connection_.sendWithReplySync(request);
        if (!reply) {
            kRemoteTransportLog.error("device request failed: %@", reply.error());
            return common::Unexpected(reply.error());
        }
        return reply->body();
    }

private:
    std::shared_ptr<Device::Events> events_;
    ipc::Connection connection_;
};

}  // namespace

std::unique_ptr<Device::Transport> makeRemoteTransport() { return std::make_unique<RemoteTransport>(); }

}  // namespace platform::device

#include "platform/device/daemon/DeviceService.h"

#include "common/log/Log.h"
#include "platform/device/DeviceProtocol.h"

namespace platform::device {

namespace {

const common::Log kDeviceServiceLog{"com.tamsor.platform.device", "service"};

class ConnectionClient final : public SimulatorClient {
public:
    ConnectionClient(ipc::Connection connection, const ipc::Peer& peer)
        : connection_(std::move(connection)),
          pid_(peer.pid()),
          mayControl_(peer.uid() == 0 || peer.hasEntitlement(kControlEntitlement)) {}

    pid_t pid() const override { return pid_; }
    bool mayControl() const override { return mayControl_; }
    void deliver(common::Value event) override { connection_.send(std::move(event)); }
    void ask(common::Value question, common::Completion<common::Value> answer) override {
        connection_.sendWithReply(std::move(question), connection_.queue(),
                                  [answer = std::move(answer)](common::Result<ipc::Message> reply) mutable {
                                      if (!reply) std::move(answer)(common::Unexpected(reply.error()));
                                      else std::move(answer)(reply->body());
                                  });
    }

private:
    ipc::Connection connection_;
    pid_t pid_;
    bool mayControl_;
};

}  // namespace

DeviceService::DeviceService(Simulator& simulator) : simulator_(simulator), checker_(simulator.queue()) {}

void DeviceService::serve(ipc::Listener listener) {
    checker_.assertCurrent();
    listener_ = std::move(listener);
    listener_.setConnectionHandler(simulator_.queue(), [this](ipc::Connection connection) { accept(std::move(connection)); });
    listener_.activate();
}

void DeviceService::accept(ipc::Connection connection) {
    checker_.assertCurrent();
    connection.setTargetQueue(simulator_.queue());
    // The client is attached at the first message, when the peer's identity is known; the
    // connection's end (its process went away) detaches it, ending its assertions.
    auto id = std::make_shared<Simulator::ClientId>(0);
    std::weak_ptr<ipc::detail::ConnectionCore> weak = connection.core();
    connection.setEventHandler([this, id, weak](common::Result<ipc::Message> event) {
        if (!event) {
            if (*id) simulator_.detach(*id);
            *id = 0;
            return;
        }
        if (!*id) {
            auto core = weak.lock();
            if (!core) return;
            *id = simulator_.attach(std::make_shared<ConnectionClient>(ipc::Connection(core), event->peer()));
        }
        handle(*id, std::move(*event));
    });
    connection.activate();
}

void DeviceService::handle(Simulator::ClientId id, ipc::Message message) {
    auto reply = message.createReply();
    simulator_.handle(id, message.body(), [reply = std::move(reply)](common::Result<common::Value> answer) mutable {
        if (!reply) return;
        reply->body() = answer ? std::move(*answer)
                               : common::Value(common::Dictionary{{std::string(protocol::kErrorKey), answer.error().toValue()}});
        std::move(*reply).send();
    });
}

}  // namespace platform::device

#pragma once
// Tests of the daemon's interaction with an installation's user interface: the interface served
// in this process over a real anonymous listener, and an interaction client bound to the
// daemon's side of that connection.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "daemons/tavrind/Connection/TGInteractionClient.h"
#include "platform/dispatch/DeviceClockAdvance.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/profiles/TavrindProtocol.h"
#include "platform/testkit/Future.h"

namespace tavrind::testing {

namespace profiles = platform::profiles;
using common::Array;
using common::Error;
using common::Value;
using platform::ipc::Connection;
using platform::ipc::ExportedObject;
using platform::ipc::ProxyCall;
using platform::ipc::ProxyConnection;
using platform::testkit::Future;
using Answer = common::Completion<Value>;
using UIHandler = std::function<void(Array arguments, Answer answer)>;

inline Error someError(std::int64_t code) { return profiles::errorWithDomain(profiles::kInstallationErrorDomain, code, "ERROR_TEST"); }

// Moves the device's uptime clock `by` ahead; timers on it re-arm at once.
inline void advanceUptime(platform::Duration by) {
    auto total = platform::deviceClockAdvance();
    total.uptime += by;
    total.continuous += by;
    platform::setDeviceClockAdvance(total);
}

class InProcessInterfaceTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (ui_) {
            ui_->invalidate();
            ui_->connection().queue().sync([] {});
        }
        if (listener_) listener_->cancel();
        ui_.reset();
        listener_.reset();
        client_.reset();
    }

    // Serves `handlers` (by selector) as the user interface and binds a client to the daemon's
    // side of the connection.
    void connect(std::map<std::string_view, UIHandler> handlers) {
        auto listener = platform::ipc::Listener::anonymous();
        ASSERT_TRUE(listener);
        listener_ = *listener;
        Future<ProxyConnection> daemonSide;
        listener_->setConnectionHandler(queue_, [daemonSide](Connection peer) {
            peer.setTargetQueue(platform::Queue::serial("daemon side"));
            ProxyConnection proxy(peer);
            proxy.setRemoteInterface(profiles::profileConnectionXPCProtocolInterface());
            proxy.activate();
            daemonSide.set(proxy);
        });
        listener_->activate();
        auto object = std::make_shared<ExportedObject>(profiles::profileConnectionXPCProtocolInterface());
        for (auto& [selector, handler] : handlers) {
            object->on(std::string(selector), [this, selector, handler](const ProxyCall&, Array arguments, Answer answer) {
                arrived_[selector].push_back(arguments);
                arrivals_.set(std::string(selector));
                handler(std::move(arguments), std::move(answer));
            });
        }
        ui_.emplace(Connection::toEndpoint(*listener_->endpoint()));
        ui_->setExportedObject(object);
        ui_->setInterruptionHandler([] {});
        ui_->activate();
        // The listener hears of the connection with its first message.
        ui_->connection().send(Value(common::Dictionary{}));
        auto proxy = daemonSide.get();
        ASSERT_TRUE(proxy);
        client_ = TGInteractionClient::initWithXPCClientConnection(*proxy);
    }

    // What the user interface received for `selector`, in order, once everything sent before
    // has arrived.
    std::vector<Array> received(std::string_view selector) {
        std::vector<Array> out;
        ui_->connection().queue().sync([&] { out = arrived_[selector]; });
        return out;
    }

    // Runs `call` on a worker queue, as an installation does, and delivers what it returned.
    template <class T>
    Future<T> onWorker(std::function<T()> call) {
        Future<T> result;
        worker_.async([call, result] { result.set(call()); });
        return result;
    }

    platform::Queue queue_ = platform::Queue::serial("listener");
    platform::Queue worker_ = platform::Queue::serial("worker");
    std::optional<platform::ipc::Listener> listener_;
    std::optional<ProxyConnection> ui_;
    std::shared_ptr<TGInteractionClient> client_;
    std::map<std::string_view, std::vector<Array>> arrived_;  // on the UI connection's queue
    Future<std::string> arrivals_;                            // the first arrival only
};

// Replies to a call with `values` in the client interface's order.
inline UIHandler replying(Array values) {
    return [values](Array, Answer answer) { std::move(answer)(Value(values)); };
}

}  // namespace tavrind::testing

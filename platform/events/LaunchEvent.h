#pragma once
// One event a job received on a launch-event stream. Copies share the event: the reply (for a
// publisher that asked for one) goes back when the last copy is dropped, so a handler that
// finishes its work later keeps a copy until then. From receipt until then the event holds a
// transaction, so the launcher never ends the job as idle while it handles one.

#include <cstdint>
#include <memory>
#include <string>

#include "common/value/Value.h"
#include "platform/ipc/Connection.h"

namespace platform::events {

class LaunchEvent {
public:
    LaunchEvent(common::Value payload, std::uint64_t deliveryId, bool wantsReply, ipc::Connection connection);

    // The publisher's dictionary, with the subscription's name under kEventNameKey.
    const common::Value& payload() const { return state_->payload; }
    std::string name() const;
    // What goes back to the publisher (a dictionary, empty unless filled).
    common::Value& reply() const { return state_->reply; }

private:
    struct State {
        State();
        ~State();
        void sendReply();
        common::Value payload;
        common::Value reply{common::Dictionary{}};
        std::uint64_t deliveryId = 0;
        bool wantsReply = false;
        ipc::Connection connection;
    };
    std::shared_ptr<State> state_;
};

}  // namespace platform::events

#pragma once
// A byte stream to a device of the link, opened with the messaging service's socket options
// (CompanionConstants.h): transport, priority, the stream name both ends meet under, and a
// client time-out. The connection owns the stream's descriptor until closed or destroyed.
//
//   DeviceConnection::open(service, device, options, queue, [](auto connection) { ... });
//
// The answer comes on `queue`: the connection, or an error (the link's, Invalid for unusable
// options, Timeout once the time-out passed without an answer from the link).

#include <memory>

#include "common/core/Callback.h"
#include "common/core/Fd.h"
#include "common/value/Value.h"
#include "platform/companion/LinkTypes.h"
#include "platform/dispatch/Queue.h"

namespace platform::companion {

class Service;

class DeviceConnection {
public:
    // `service` is used during this call only: it may go before the answer comes.
    static void open(Service& service, const Device& device, const common::Dictionary& options, Queue queue,
                     common::Completion<std::shared_ptr<DeviceConnection>> completion);

    explicit DeviceConnection(common::UniqueFd socket) : socket_(std::move(socket)) {}
    common::BorrowedFd socket() const { return socket_.borrow(); }
    bool isOpen() const { return socket_.valid(); }
    void close() { socket_.reset(); }

private:
    common::UniqueFd socket_;
};

}  // namespace platform::companion

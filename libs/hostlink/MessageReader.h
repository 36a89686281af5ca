#pragma once
// Gathers host-link messages from a connection with no thread waiting for the host: a read
// source wakes the reader when bytes arrive. Before a message begins the host may stay silent
// as long as it likes; once it has begun, each part must follow within kBrockelMessageWaitMs
// (on the uptime clock, so a device whose clocks are moved ahead moves it too), or the stream
// ends with kBrockelTimeout. Lives on a serial queue of its own, where completions run; they
// never run a service's code there (that hops to the service's queue), so nothing the reader
// waits for can wait for the reader.

#include <cstdint>
#include <memory>

#include "common/core/Callback.h"
#include "common/value/Value.h"
#include "libs/hostlink/Framing.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/dispatch/Timer.h"

namespace hostlink {

struct brockel_connection;

class MessageReader : public std::enable_shared_from_this<MessageReader> {
public:
    using Done = common::OnceCallback<void(int status, common::Value message)>;

    // `connection` must outlive the reader's cancel().
    explicit MessageReader(brockel_connection* connection);
    // Gathers the next message: `done` runs once, on the reader's queue, with it and
    // kBrockelSuccess, or with the status that ended the stream. One receive at a time.
    void receive(Done done);
    // Stops for good; a receive under way ends with kBrockelClosed. Once it returns nothing
    // touches the connection.
    void cancel();

private:
    void start();
    void pump();
    void finish(int status, common::Value message = common::Value());
    void wantRead();
    void wantWrite();
    void checkDeadline();

    brockel_connection* connection_;
    const platform::Queue queue_ = platform::Queue::serial("com.tamsor.hostlink.reader");
    platform::Source read_, write_;
    platform::Timer deadline_;
    FrameAssembler frame_;
    Done done_;
    bool started_ = false, reading_ = false, writing_ = false, deadlineArmed_ = false, cancelled_ = false;
    std::int64_t heard_ = 0;  // uptime nanoseconds of the message's last bytes
};

}  // namespace hostlink

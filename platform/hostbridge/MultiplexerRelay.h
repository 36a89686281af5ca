#pragma once
// The multiplexer stand-in's byte relay: everything a host sends goes to the device end and back,
// unchanged, until either side closes. Every relayed pair runs on one serial queue without a
// thread of its own: each direction reads only when the receiving end has taken what it read
// before, so a host that is slow to read (or to send) holds back its own pair and no other.

#include <cstddef>
#include <memory>

#include "common/core/Callback.h"
#include "common/core/Fd.h"
#include "platform/dispatch/Queue.h"

namespace platform::hostbridge {

class MultiplexerRelay {
public:
    // Descriptors one relayed pair may hold at most: both ends and the sources watching them.
    static constexpr std::size_t kDescriptorsPerPair = 6;

    explicit MultiplexerRelay(Queue queue);
    ~MultiplexerRelay();
    MultiplexerRelay(const MultiplexerRelay&) = delete;
    MultiplexerRelay& operator=(const MultiplexerRelay&) = delete;

    // Relays until one side closes or fails; then both are closed and `closed` runs on the queue.
    // Call on the queue.
    void relay(common::UniqueFd host, common::UniqueFd device, common::OnceCallback<void()> closed = {});
    // Pairs being relayed. Call on the queue.
    std::size_t active() const;

private:
    struct Pair;
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform::hostbridge

#pragma once
// Ports for tests that boot jobs listening on TCP: the machine's own device (./run) may hold the
// usual ports, so a test moves its jobs to free ones.

#include <cstdint>

#include "common/core/Fd.h"
#include "common/core/Result.h"

namespace platform::testkit {

// A loopback port free on both IPv4 and IPv6 at the time of asking, below the kernel's ephemeral
// range and kept from every other test of the machine for as long as this process lives; 0 when
// none was found.
int freeLoopbackPort();

// A listening TCP socket on 127.0.0.1 at a port the kernel chose, for servers that tests run in
// their own process.
struct LoopbackListener {
    common::UniqueFd socket;
    std::uint16_t port = 0;
};
common::Result<LoopbackListener> listenOnLoopback();

}  // namespace platform::testkit

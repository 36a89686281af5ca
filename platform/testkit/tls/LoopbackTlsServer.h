#pragma once
// A TLS server for tests on a loopback address (127.0.0.1 or ::1, ephemeral port). One thread
// accepts connections one after another, runs the handshake and, when it succeeds, the
// handler; the outcome of every handshake is queued for the test to wait on.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "platform/security/TlsStream.h"

namespace platform::testkit {

enum class LoopbackFamily { Ipv4, Ipv6 };

class LoopbackTlsServer {
public:
    // Runs on the server's thread with the ready stream and its socket; the connection is
    // closed when it returns.
    using Handler = std::function<void(security::TlsStream& stream, common::BorrowedFd socket)>;

    // `tls.role` is forced to Server.
    static common::Result<std::unique_ptr<LoopbackTlsServer>> start(security::TlsConfiguration tls, Handler handler,
                                                                    LoopbackFamily family = LoopbackFamily::Ipv4);
    ~LoopbackTlsServer();

    std::uint16_t port() const { return port_; }
    LoopbackFamily family() const { return family_; }
    // A blocking TCP connection to the server.
    common::Result<common::UniqueFd> connect() const;
    // The outcome of the next handshake, with its error when it failed; waits for it.
    common::Result<void> nextHandshake();
    // Waits until `count` connections in all have ended (handler returned or handshake failed).
    void waitUntilFinished(std::size_t count);

private:
    LoopbackTlsServer(common::UniqueFd listener, std::uint16_t port, LoopbackFamily family,
                      security::TlsConfiguration tls, Handler handler);
    void serve();

    common::UniqueFd listener_;
    std::uint16_t port_;
    LoopbackFamily family_;
    security::TlsConfiguration tls_;
    Handler handler_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<common::Result<void>> handshakes_;
    std::size_t finished_ = 0;
    std::thread thread_;  // last: starts after everything it uses
};

}  // namespace platform::testkit

#pragma once
// One accepted connection of the test server, plain or TLS, and the two protocols it may
// speak. Internal to the server.

#include <cstddef>
#include <memory>
#include <span>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/security/TlsStream.h"

namespace peers::http {

class TestServer;

// Blocking reads and writes over the socket, through TLS when there is a stream.
class Stream {
public:
    Stream(common::BorrowedFd socket, std::unique_ptr<platform::security::TlsStream> tls)
        : socket_(socket), tls_(std::move(tls)) {}
    // 0 at the peer's end.
    common::Result<std::size_t> read(std::span<std::uint8_t> buffer);
    common::Result<void> write(std::span<const std::uint8_t> bytes);
    // Whether bytes arrive within `timeout` (negative: no limit).
    bool readable(int timeoutMs) const;
    common::Result<void> write(std::string_view text) {
        return write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

private:
    common::BorrowedFd socket_;
    std::unique_ptr<platform::security::TlsStream> tls_;
};

struct ConnectionContext {
    TestServer& server;
    Stream& stream;
    std::size_t number;
};

// Serve requests until the peer leaves, the reply drops the connection or the server stops.
// `received` holds bytes already read from the connection.
void serveHttp1(ConnectionContext context, common::Bytes received);
void serveHttp2(ConnectionContext context, common::Bytes received);

}  // namespace peers::http

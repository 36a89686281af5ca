#include "daemons/brockeld/pairing/SessionTls.h"

#include <fcntl.h>

#include <chrono>

#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/pairing/PairingKeys.h"
#include "libs/hostlink/DeviceTls.h"
#include "platform/security/SecurityStatus.h"

namespace brockeld {

namespace {

namespace sec = platform::security;

class session_tls final : public brockel_tls {
public:
    session_tls(std::unique_ptr<sec::TlsStream> stream, int socket, int blocking_flags, int wait_ms)
        : stream_(std::move(stream)), socket_(socket), blocking_flags_(blocking_flags), wait_ms_(wait_ms) {}

    Status read(void* buffer, std::size_t capacity, std::size_t* count) override {
        *count = 0;
        for (;;) {
            auto transfer = stream_->read(std::span<std::uint8_t>(static_cast<std::uint8_t*>(buffer), capacity));
            if (!transfer) return failure(transfer.error());
            switch (transfer->progress) {
            case sec::TlsProgress::Done: *count = transfer->bytes; return Status::Ok;
            case sec::TlsProgress::Closed:
                // Plain text follows, read the blocking way.
                (void)::fcntl(socket_, F_SETFL, blocking_flags_);
                return Status::ClosedGracefully;
            case sec::TlsProgress::WantRead:
            case sec::TlsProgress::WantWrite:
                if (!hostlink::waitForTls(socket_, transfer->progress, wait_ms_)) {
                    brockel_log_as("SocketRead", "walk away");
                    return Status::ClosedAbort;
                }
            }
        }
    }
    Status write(const void* bytes, std::size_t length, std::size_t* count) override {
        *count = 0;
        for (;;) {
            auto transfer = stream_->write(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), length));
            if (!transfer) return failure(transfer.error());
            if (transfer->progress == sec::TlsProgress::Done) {
                *count = transfer->bytes;
                return Status::Ok;
            }
            if (transfer->progress == sec::TlsProgress::Closed) return Status::ClosedAbort;
            // A write waits as long as a blocking one would.
            if (!hostlink::waitForTls(socket_, transfer->progress, -1)) return Status::Failed;
        }
    }
    int shutdown() override {
        auto done = stream_->shutdown();
        return done && *done == sec::TlsProgress::Done ? 0 : -1;
    }

private:
    static Status failure(const common::Error& error) {
        const auto status = sec::securityStatusOf(error);
        if (status == sec::SecurityStatus::TlsClosedAbort) return Status::ClosedAbort;
        if (status == sec::SecurityStatus::TlsClosedGraceful) return Status::ClosedGracefully;
        return Status::Failed;
    }

    std::unique_ptr<sec::TlsStream> stream_;
    int socket_;
    int blocking_flags_;
    int wait_ms_;
};

}  // namespace

std::unique_ptr<brockel_tls> brockelssl_handshake(int socket, const sec::Certificate& certificate,
                                                  const sec::PrivateKey& key, const sec::Certificate& root, int wait_ms) {
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) {
        brockel_log("Could not create ssl context");
        return nullptr;
    }
    // An identity that cannot be set fails here too: no session runs without the device's.
    auto stream = hostlink::makeDeviceTlsServer(common::BorrowedFd(socket), certificate, key, root);
    if (!stream) {
        brockel_log("Could not create ssl context: %s", stream.error().description());
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    if (auto done = hostlink::completeHandshake(**stream, socket, deadline); !done) {
        if (done.error().is(common::PlatformError::Timeout))
            brockel_log_as("SocketRead", "walk away");
        else if (sec::securityStatusOf(done.error()) == sec::SecurityStatus::TlsCertificateChainInvalid)
            brockel_log("Untrusted peer");
        brockel_log("SSLHandshake returned %ld", static_cast<long>(done.error().code()));
        return nullptr;
    }
    return std::make_unique<session_tls>(std::move(*stream), socket, flags, wait_ms);
}

int brockelssl_enable(brockelconn* conn, std::span<const std::uint8_t> device_certificate,
                      std::span<const std::uint8_t> device_private_key, std::span<const std::uint8_t> root_certificate) {
    auto certificate = brockelcrypto_certificate_from_pem(device_certificate);
    if (!certificate) {
        brockel_log("Could not decode certificate");
        return -1;
    }
    auto key = brockelcrypto_private_key_from_pem_data(device_private_key);
    if (!key) {
        brockel_log("Could not decode private key");
        return -1;
    }
    auto root = brockelcrypto_certificate_from_pem(root_certificate);
    if (!root) {
        brockel_log("Could not decode root certificate");
        return -1;
    }
    auto tls = brockelssl_handshake(brockelconn_get_socket(conn), *certificate, *key, *root, conn->wait_ms);
    if (!tls) return -1;
    conn->tls = std::move(tls);
    conn->tls_on = true;
    return 0;
}

}  // namespace brockeld

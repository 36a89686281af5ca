#include "daemons/brockeld/pairing/SessionTls.h"

#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/pairing/PairingKeys.h"
#include "libs/hostlink/DeviceTls.h"
#include "platform/security/SecurityStatus.h"

namespace brockeld {

namespace {

namespace sec = platform::security;

brockel_tls::Status failure(const common::Error& error) {
    const auto status = sec::securityStatusOf(error);
    if (status == sec::SecurityStatus::TlsClosedAbort) return brockel_tls::Status::ClosedAbort;
    if (status == sec::SecurityStatus::TlsClosedGraceful) return brockel_tls::Status::ClosedGracefully;
    return brockel_tls::Status::Failed;
}

class session_tls final : public brockel_tls {
public:
    explicit session_tls(std::unique_ptr<sec::TlsStream> stream) : stream_(std::move(stream)) {}

    Status read(void* buffer, std::size_t capacity, std::size_t* count) override {
        *count = 0;
        auto transfer = stream_->read(std::span<std::uint8_t>(static_cast<std::uint8_t*>(buffer), capacity));
        if (!transfer) return failure(transfer.error());
        switch (transfer->progress) {
        case sec::TlsProgress::Done: *count = transfer->bytes; return Status::Ok;
        case sec::TlsProgress::Closed: return Status::ClosedGracefully;
        case sec::TlsProgress::WantRead:
        case sec::TlsProgress::WantWrite: return Status::WouldBlock;
        }
        return Status::Failed;
    }
    Status write(const void* bytes, std::size_t length, std::size_t* count) override {
        *count = 0;
        auto transfer = stream_->write(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), length));
        if (!transfer) return failure(transfer.error());
        switch (transfer->progress) {
        case sec::TlsProgress::Done: *count = transfer->bytes; return Status::Ok;
        case sec::TlsProgress::Closed: return Status::ClosedAbort;
        case sec::TlsProgress::WantRead:
        case sec::TlsProgress::WantWrite: return Status::WouldBlock;
        }
        return Status::Failed;
    }
    int shutdown() override {
        auto done = stream_->shutdown();
        return done && *done == sec::TlsProgress::Done ? 0 : -1;
    }

private:
    std::unique_ptr<sec::TlsStream> stream_;
};

class session_handshake final : public brockel_tls_handshake {
public:
    explicit session_handshake(std::unique_ptr<sec::TlsStream> stream) : stream_(std::move(stream)) {}

    Step step(brockelconn* conn) override {
        auto progress = stream_->handshake();
        if (!progress) {
            if (sec::securityStatusOf(progress.error()) == sec::SecurityStatus::TlsCertificateChainInvalid)
                brockel_log("Untrusted peer");
            brockel_log("SSLHandshake returned %ld", static_cast<long>(progress.error().code()));
            return Step::Failed;
        }
        switch (*progress) {
        case sec::TlsProgress::WantRead: return Step::WantRead;
        case sec::TlsProgress::WantWrite: return Step::WantWrite;
        case sec::TlsProgress::Closed:
            brockel_log("SSLHandshake returned %ld", 0L);
            return Step::Failed;
        case sec::TlsProgress::Done: break;
        }
        conn->tls = std::make_unique<session_tls>(std::move(stream_));
        conn->tls_on = true;
        return Step::Done;
    }
    void timed_out() override { brockel_log_as("SocketRead", "walk away"); }

private:
    std::unique_ptr<sec::TlsStream> stream_;
};

}  // namespace

std::unique_ptr<brockel_tls_handshake> brockel_tls_handshake::prepare(brockelconn* conn,
                                                                      std::span<const std::uint8_t> device_certificate,
                                                                      std::span<const std::uint8_t> device_private_key,
                                                                      std::span<const std::uint8_t> root_certificate) {
    auto certificate = brockelcrypto_certificate_from_pem(device_certificate);
    if (!certificate) {
        brockel_log("Could not decode certificate");
        return nullptr;
    }
    auto key = brockelcrypto_private_key_from_pem_data(device_private_key);
    if (!key) {
        brockel_log("Could not decode private key");
        return nullptr;
    }
    auto root = brockelcrypto_certificate_from_pem(root_certificate);
    if (!root) {
        brockel_log("Could not decode root certificate");
        return nullptr;
    }
    // An identity that cannot be set fails here too: no session runs without the device's.
    auto stream = hostlink::makeDeviceTlsServer(common::BorrowedFd(brockelconn_get_socket(conn)), *certificate, *key, *root);
    if (!stream) {
        brockel_log("Could not create ssl context: %s", stream.error().description());
        return nullptr;
    }
    return std::make_unique<session_handshake>(std::move(*stream));
}

}  // namespace brockeld

#include "daemons/brockeld/pairing/SessionTls.h"

#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/pairing/PairingKeys.h"
#include "platform/security/SecurityStatus.h"
#include "platform/security/TlsStream.h"
#include "platform/security/TrustEvaluation.h"

namespace brockeld {

namespace {

namespace sec = platform::security;

class session_tls final : public brockel_tls {
public:
    explicit session_tls(std::unique_ptr<sec::TlsStream> stream) : stream_(std::move(stream)) {}

    Status read(void* buffer, std::size_t capacity, std::size_t* count) override {
        *count = 0;
        for (;;) {
            auto transfer = stream_->read(std::span<std::uint8_t>(static_cast<std::uint8_t*>(buffer), capacity));
            if (!transfer) return failure(transfer.error());
            switch (transfer->progress) {
            case sec::TlsProgress::Done: *count = transfer->bytes; return Status::Ok;
            case sec::TlsProgress::Closed: return Status::ClosedGracefully;
            case sec::TlsProgress::WantRead:
            case sec::TlsProgress::WantWrite: continue;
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
};

}  // namespace

std::unique_ptr<brockel_tls> brockelssl_handshake(int socket, const sec::Certificate& certificate,
                                                  const sec::PrivateKey& key, const sec::Certificate& root) {
    sec::TlsConfiguration configuration;
    configuration.role = sec::TlsRole::Server;
    configuration.identity = sec::TlsIdentity{certificate, key, {}};
    configuration.peerAnchor = root;
    configuration.clientCertificates = sec::ClientCertificatePolicy::Require;
    configuration.minimumVersion = sec::TlsVersion::Tls12;
    // Only a chain that is valid under the root, with no setting of anyone's, goes on.
    configuration.trustPeer = [root](const std::vector<sec::Certificate>& chain) {
        sec::TrustEvaluation evaluation(chain, root);
        evaluation.setPolicy(sec::TrustPolicy::SslClient);
        const auto outcome = evaluation.evaluate();
        if (outcome.result != sec::TrustResult::Valid) {
            brockel_log_as("brockelssl_handshake", "Untrusted peer");
            return false;
        }
        return true;
    };
    auto stream = sec::TlsStream::create(common::BorrowedFd(socket), std::move(configuration));
    if (!stream) {
        brockel_log("Could not create ssl context");
        return nullptr;
    }
    for (;;) {
        auto progress = (*stream)->handshake();
        if (!progress) {
            if (sec::securityStatusOf(progress.error()) == sec::SecurityStatus::TlsCertificateChainInvalid)
                brockel_log("Untrusted peer");
            brockel_log("SSLHandshake returned %ld", static_cast<long>(progress.error().code()));
            return nullptr;
        }
        if (*progress == sec::TlsProgress::Done) break;
    }
    return std::make_unique<session_tls>(std::move(*stream));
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
    auto tls = brockelssl_handshake(brockelconn_get_socket(conn), *certificate, *key, *root);
    if (!tls) return -1;
    conn->tls = std::move(tls);
    conn->tls_on = true;
    return 0;
}

}  // namespace brockeld

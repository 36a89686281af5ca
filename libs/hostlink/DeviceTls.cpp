#include "libs/hostlink/DeviceTls.h"

#include <poll.h>

#include <cerrno>

namespace hostlink {

namespace sec = platform::security;

common::Result<std::unique_ptr<sec::TlsStream>> makeDeviceTlsServer(common::BorrowedFd socket,
                                                                     sec::Certificate deviceCertificate,
                                                                     sec::PrivateKey deviceKey, sec::Certificate hostRoot) {
    sec::TlsConfiguration configuration;
    configuration.role = sec::TlsRole::Server;
    configuration.identity = sec::TlsIdentity{std::move(deviceCertificate), std::move(deviceKey), {}};
    configuration.peerAnchor = std::move(hostRoot);
    configuration.clientCertificates = sec::ClientCertificatePolicy::Require;
    configuration.minimumVersion = sec::TlsVersion::Tls12;
    return sec::TlsStream::create(socket, std::move(configuration));
}

bool waitForTls(int socket, sec::TlsProgress progress, int timeoutMs) {
    pollfd ready{socket, static_cast<short>(progress == sec::TlsProgress::WantWrite ? POLLOUT : POLLIN), 0};
    for (;;) {
        const int rc = ::poll(&ready, 1, timeoutMs);
        if (rc > 0) return true;
        if (rc == 0 || errno != EINTR) return false;
    }
}

common::Result<void> completeHandshake(sec::TlsStream& stream, int socket, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        TRY_ASSIGN(auto progress, stream.handshake());
        if (progress == sec::TlsProgress::Done) return {};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitForTls(socket, progress, static_cast<int>(left.count())))
            return common::fail(common::PlatformError::Timeout, "the TLS handshake did not finish in time");
    }
}

}  // namespace hostlink

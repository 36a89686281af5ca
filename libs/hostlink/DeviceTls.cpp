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

}  // namespace hostlink

#pragma once
// The device's side of host-link TLS, shared by brockeld's sessions and the services it starts:
// the server presents the device certificate, requires a client certificate that chains to the
// host's root certificate alone (never any other store) and speaks TLS 1.2 at least. An
// identity that cannot be set fails the set-up. The stream reads one record at a time, so when
// the host ends TLS the plain-text bytes after it stay on the socket.

#include <memory>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "platform/security/Certificate.h"
#include "platform/security/PrivateKey.h"
#include "platform/security/TlsStream.h"

namespace hostlink {

common::Result<std::unique_ptr<platform::security::TlsStream>> makeDeviceTlsServer(
    common::BorrowedFd socket, platform::security::Certificate deviceCertificate, platform::security::PrivateKey deviceKey,
    platform::security::Certificate hostRoot);

// Waits until `socket` is ready as `progress` asks (readable for WantRead, writable for
// WantWrite) for at most `timeoutMs` (-1: no limit); false when the wait ran out or failed.
bool waitForTls(int socket, platform::security::TlsProgress progress, int timeoutMs);

}  // namespace hostlink

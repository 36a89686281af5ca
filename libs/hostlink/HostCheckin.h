#pragma once
// One host's check-in with no thread waiting for it: the accept on the start message's
// listening socket (a connection from anyone but the host is turned away) and then, when the
// check-in dictionary carries the device's identity, the TLS server handshake, each step run
// when its socket is ready, all within kBrockelCheckinWaitMs on the uptime clock. Check-ins
// share one serial queue and never block it, so no host's check-in waits for another's.

#include <memory>

#include "common/core/Callback.h"
#include "common/core/Fd.h"
#include "common/value/Value.h"
#include "platform/security/TlsStream.h"

namespace hostlink {

struct CheckedInHost {
    common::UniqueFd socket;  // non-blocking
    std::unique_ptr<platform::security::TlsStream> tls;  // none when the check-in is plain
};

// `checkin` is the start message's check-in dictionary, `listening` its listening socket (kept
// open by the caller's copy of it until `done` ran). `done` runs once, on the check-in queue,
// with kBrockelSuccess and the host, or with the status that ended the check-in.
using CheckinDone = common::OnceCallback<void(int status, CheckedInHost host)>;
void checkInHost(common::Value checkin, common::Value listening, CheckinDone done);

}  // namespace hostlink

#pragma once
// A device-management server on a loopback HTTPS server, for tests. Its check-in route takes a
// PUT of an XML property list only from a client that presents a certificate issued by the
// authority the test names (the TLS handshake fails otherwise), records the message with its
// signature header, and answers 200, or the status the test scripts. Tests only; thread-safe.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/security/Certificate.h"
#include "tests/peers/http/TestServer.h"

namespace peers::mdm {

inline constexpr std::string_view kCheckInPath = "/checkin";
inline constexpr std::string_view kServerPath = "/server";

struct CheckInMessage {
    common::Dictionary message;
    std::optional<std::string> signature;  // the "Mdm-Signature" header
    std::string method;
};

class MdmServer {
public:
    // Clients must present a certificate chaining to `clientAuthority`.
    static common::Result<std::unique_ptr<MdmServer>> start(const platform::security::Certificate& clientAuthority);

    std::string url(std::string_view path = kCheckInPath) const { return http_->url(path); }
    const platform::security::Certificate& serverRoot() { return http_->authority().root(); }
    peers::http::TestServer& http() { return *http_; }

    // What later check-ins answer (200 unless set).
    void setStatus(int status);
    std::vector<CheckInMessage> messages() const;
    // The "MessageType" of each recorded message, in order.
    std::vector<std::string> messageTypes() const;

private:
    explicit MdmServer(std::unique_ptr<peers::http::TestServer> http) : http_(std::move(http)) {}
    peers::http::Reply answer(const peers::http::RecordedRequest& request);

    std::unique_ptr<peers::http::TestServer> http_;
    mutable std::mutex mutex_;
    int status_ = 200;
    std::vector<CheckInMessage> messages_;
};

}  // namespace peers::mdm

#pragma once
// A profile service on a loopback HTTPS server, for tests. Every request must be CMS signed data
// over an XML property list:
// - enrolment: the list holds the expected "CHALLENGE"; the answer is a configuration profile with
//   a PKCS #12 payload (and its password) of an identity the service issues;
// - retrieval: signed by that identity; the answer is the final profile;
// - confirmation: {"InstallationSuccess": true}, signed by that identity.
// A request that fails its check gets 403. Tests only; thread-safe.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/security/TlsStream.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"
#include "tests/peers/http/TestServer.h"

namespace peers::ota {

inline constexpr std::string_view kProfilePath = "/profile";

struct OtaServerOptions {
    std::string challenge = "enrol-me";
    // What the retrieval answers.
    common::Dictionary finalProfile{};
    // The number of identity payloads the enrolment answer holds (one is right).
    int enrolmentPayloads = 1;
};

class OtaProfileServer {
public:
    static common::Result<std::unique_ptr<OtaProfileServer>> start(OtaServerOptions options);

    // The service's URL; `path` another route of its server.
    std::string url(std::string_view path = kProfilePath) const { return http_->url(path); }
    // The root the server's TLS certificate chains to.
    const platform::security::Certificate& serverRoot() { return http_->authority().root(); }
    peers::http::TestServer& http() { return *http_; }

    // What later retrievals answer: a profile, or bytes as they are (a bare certificate, say).
    void setFinalProfile(common::Dictionary profile);
    void setFinalProfileData(common::Bytes data);
    // Each signed request's property list, in arrival order.
    std::vector<common::Dictionary> requests() const;
    // Whether a device enrolled, and whether the confirmation came signed by its identity.
    std::optional<platform::security::Certificate> enrolledCertificate() const;
    bool confirmed() const;

private:
    explicit OtaProfileServer(OtaServerOptions options, std::unique_ptr<peers::http::TestServer> http);
    peers::http::Reply answer(const peers::http::RecordedRequest& request);
    common::Dictionary enrolmentProfile();

    OtaServerOptions options_;
    platform::testkit::TestCertificateAuthority issuer_{"Profile Service Issuer"};
    std::unique_ptr<peers::http::TestServer> http_;
    mutable std::mutex mutex_;
    std::vector<common::Dictionary> requests_;
    std::optional<common::Bytes> finalProfileData_;
    std::optional<platform::security::TlsIdentity> enrolled_;
    bool confirmed_ = false;
};

}  // namespace peers::ota

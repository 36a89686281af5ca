#pragma once
// An Exchange service for tests, on the loopback HTTP(S) server: OPTIONS on the sync path answers
// 200 to basic authentication of its user and password and 401 otherwise; a POST of a Provision
// command (same authentication) answers the scripted policy: none, features to comply with, a
// remote or account-only wipe, or a refusal (500). A silent step holds its requests unanswered
// until the server stops. Thread-safe; tests only.

#include <memory>
#include <mutex>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "tests/peers/http/TestServer.h"

namespace peers::eas {

enum class Policy { None, Features, RemoteWipe, AccountOnlyWipe, Refuse };

struct EasServerOptions {
    std::string username = "ann";
    std::string password = "correct horse";
    bool tls = false;
    Policy policy = Policy::None;
    common::Dictionary features{};
    bool silentValidation = false;
    bool silentProvision = false;
};

class EasServer {
public:
    static common::Result<std::unique_ptr<EasServer>> start(EasServerOptions options = {});

    std::uint16_t port() const { return http_->port(); }
    // "localhost:PORT", the host an account payload names.
    std::string host() const { return "localhost:" + std::to_string(port()); }
    peers::http::TestServer& http() { return *http_; }
    void setPolicy(Policy policy, common::Dictionary features = {});
    // Requests answered 200, by kind.
    std::size_t acceptedValidations() const;
    std::size_t provisions() const;

private:
    EasServer(EasServerOptions options, std::unique_ptr<peers::http::TestServer> http);
    peers::http::Reply answer(const peers::http::RecordedRequest& request);
    peers::http::Reply provision();

    std::unique_ptr<peers::http::TestServer> http_;
    mutable std::mutex mutex_;
    EasServerOptions options_;
    std::size_t validations_ = 0, provisions_ = 0;
};

}  // namespace peers::eas

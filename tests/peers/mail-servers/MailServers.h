#pragma once
// A mail server for tests on 127.0.0.1 that speaks just enough of its protocol for an account
// check: IMAP (greeting, LOGIN, LOGOUT), POP (greeting, USER, PASS, QUIT) or SMTP (greeting,
// EHLO offering AUTH PLAIN, AUTH, QUIT), for one user and password, in plain text or over TLS
// with a certificate for "localhost" from its own test authority. One thread serves connections
// in turn; tests only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"

namespace peers::mail {

enum class Protocol { IMAP, POP, SMTP };

struct MailServerOptions {
    Protocol protocol = Protocol::IMAP;
    std::string username = "ann";
    std::string password = "correct horse";
    bool tls = false;
};

class MailServer {
public:
    static common::Result<std::unique_ptr<MailServer>> start(MailServerOptions options);
    // Stops accepting, ends the connection being served and waits for the thread.
    ~MailServer();
    MailServer(const MailServer&) = delete;
    MailServer& operator=(const MailServer&) = delete;

    std::uint16_t port() const { return port_; }
    const platform::security::Certificate& root() const { return authority_.root(); }
    std::size_t logins() const { return logins_; }
    std::size_t refusals() const { return refusals_; }

private:
    MailServer(MailServerOptions options, common::UniqueFd listener, std::uint16_t port);
    void serve();

    const MailServerOptions options_;
    platform::testkit::TestCertificateAuthority authority_;
    common::UniqueFd listener_;
    std::uint16_t port_;
    std::atomic<std::size_t> logins_{0}, refusals_{0};
    std::atomic<int> serving_{-1};
    std::thread thread_;  // last: starts once the rest exists
};

}  // namespace peers::mail

// The mail server checks against loopback IMAP, POP and SMTP servers on an in-process device:
// each protocol's login with the right and a wrong password, over TLS trusted through the
// device's trust store, and the failures of a server that is not there, not a mail server or
// not trusted; a user name or password that would break the command line.
#include <gtest/gtest.h>

#include "platform/accounts/MailValidation.h"
#include "platform/device/InProcessDevice.h"
#include "platform/security/TrustStore.h"
#include "platform/testkit/Future.h"
#include "platform/testkit/Ports.h"
#include "tests/peers/mail-servers/MailServers.h"

namespace platform::accounts {
namespace {

using namespace std::chrono_literals;
using peers::mail::Protocol;

class MailValidationTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = device::InProcessDevice::start();
        ASSERT_TRUE(started) << started.error().description();
        device_ = std::move(*started);
    }
    // 0 when the server accepted the account, else the error's code.
    static std::int64_t check(MailServer server) {
        testkit::Future<void> done;
        validateMailServer(std::move(server), done.completion());
        auto result = done.get(30s);
        if (result) return 0;
        EXPECT_EQ(result.error().domain(), kMailValidationErrorDomain) << result.error().description();
        return result.error().code();
    }
    static void trust(const security::Certificate& root) {
        auto store = security::TrustStore::forDomain(security::TrustStoreDomain::User);
        ASSERT_TRUE(store);
        ASSERT_TRUE((*store)->setTrustSettings(root, std::nullopt));
    }

    std::unique_ptr<device::InProcessDevice> device_;
};

TEST_F(MailValidationTest, EachProtocolLogsInWithTheRightPasswordOnlyInPlainTextAndOverTLS) {
    struct Case {
        Protocol peer;
        MailProtocol protocol;
    };
    for (bool tls : {false, true})
        for (const Case& c : {Case{Protocol::IMAP, MailProtocol::IMAP}, Case{Protocol::POP, MailProtocol::POP}, Case{Protocol::SMTP, MailProtocol::SMTP}}) {
            auto server = peers::mail::MailServer::start({.protocol = c.peer, .tls = tls}).value();
            if (tls) trust(server->root());
            const MailServer account{.protocol = c.protocol, .host = "localhost", .port = server->port(), .ssl = tls, .username = "ann", .password = "correct horse"};
            MailServer wrong = account;
            wrong.password = "wrong";
            SCOPED_TRACE(std::to_string(static_cast<int>(c.protocol)) + (tls ? " over TLS" : " in plain text"));
            EXPECT_EQ(check(account), 0);
            EXPECT_EQ(check(wrong), kMailErrorLoginFailed);
            EXPECT_EQ(server->logins(), 1u);
            EXPECT_EQ(server->refusals(), 1u);
        }
}

TEST_F(MailValidationTest, ALineBreakOrNulInTheUserNameOrPasswordFailsTheLoginBeforeAnyCommand) {
    for (auto [peer, protocol] : {std::pair{Protocol::IMAP, MailProtocol::IMAP}, {Protocol::POP, MailProtocol::POP}}) {
        auto server = peers::mail::MailServer::start({.protocol = peer}).value();
        const MailServer account{.protocol = protocol, .host = "localhost", .port = server->port(), .username = "ann", .password = "correct horse"};
        for (const std::string& bad : {std::string("\r\na2 DELETE INBOX"), std::string("x\nQUIT"), std::string("x\0y", 3)}) {
            MailServer user = account, password = account;
            user.username += bad;
            password.password = *password.password + bad;
            SCOPED_TRACE(std::to_string(static_cast<int>(protocol)));
            EXPECT_EQ(check(user), kMailErrorLoginFailed);
            EXPECT_EQ(check(password), kMailErrorLoginFailed);
        }
        EXPECT_EQ(server->logins() + server->refusals(), 0u);
        EXPECT_EQ(check(account), 0);
    }
}

TEST_F(MailValidationTest, AServerThatIsMissingOtherOrUntrustedFailsWithItsOwnCode) {
    auto untrusted = peers::mail::MailServer::start({.tls = true}).value();
    auto smtp = peers::mail::MailServer::start({.protocol = Protocol::SMTP}).value();
    const auto closed = static_cast<std::uint16_t>(testkit::freeLoopbackPort());
    struct Case {
        const char* what;
        MailServer server;
        std::int64_t code;
    };
    for (const Case& c : {Case{"nothing listening", {.host = "localhost", .port = closed, .username = "ann", .password = std::nullopt}, kMailErrorConnectionFailed},
                          Case{"an unknown host", {.host = "mail.invalid", .port = closed, .username = "ann", .password = std::nullopt}, kMailErrorConnectionFailed},
                          Case{"an SMTP server asked for IMAP", {.host = "localhost", .port = smtp->port(), .username = "ann", .password = std::nullopt}, kMailErrorNotAMailServer},
                          Case{"an untrusted certificate", {.host = "localhost", .port = untrusted->port(), .ssl = true, .username = "ann", .password = std::nullopt}, kMailErrorSecureConnectionFailed}})
        EXPECT_EQ(check(c.server), c.code) << c.what;
}

}  // namespace
}  // namespace platform::accounts

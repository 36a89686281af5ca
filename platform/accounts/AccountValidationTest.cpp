// The check of DAV and LDAP accounts against loopback servers on an in-process device: accepted
// credentials, refused ones (102), a server that cannot be reached (100), and HTTPS trusted
// through the device's trust store.
#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "platform/accounts/AccountValidation.h"
#include "platform/device/InProcessDevice.h"
#include "platform/security/TrustStore.h"
#include "platform/testkit/Future.h"
#include "platform/testkit/Ports.h"
#include "tests/peers/dav-server/DavServer.h"
#include "tests/peers/dav-server/DirectoryServer.h"

namespace platform::accounts {
namespace {

using namespace std::chrono_literals;

class AccountValidationTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = device::InProcessDevice::start();
        ASSERT_TRUE(started) << started.error().description();
        device_ = std::move(*started);
    }
    static Account account(std::string_view type, std::uint16_t port, std::string user, std::string password, bool ssl = false) {
        Account account{std::string(type)};
        account.host = "localhost";
        account.username = std::move(user);
        account.credential = std::move(password);
        account.setAccountProperty(kPropertyPort, common::Value::int64(port));
        account.setAccountProperty(kPropertyUseSSL, common::Value(ssl));
        return account;
    }
    // 0 when accepted, else the validation error's code.
    static std::int64_t check(const Account& account) {
        testkit::Future<void> done;
        checkValidity(account, done.completion());
        auto result = done.get(30s);
        if (result) return 0;
        EXPECT_EQ(result.error().domain(), kValidationErrorDomain) << result.error().description();
        return result.error().code();
    }

    std::unique_ptr<device::InProcessDevice> device_;
};

TEST_F(AccountValidationTest, ADavServerAcceptsItsUserAndRefusesAWrongPassword) {
    auto server = peers::dav::DavServer::start({.tls = false}).value();
    const std::uint16_t closed = static_cast<std::uint16_t>(testkit::freeLoopbackPort());
    struct Case {
        const char* what;
        Account account;
        std::int64_t code;
    };
    Account principal = account(kAccountTypeCardDAV, server->port(), "ann", "correct horse");
    principal.setAccountProperty(kPropertyPrincipalURL, common::Value(std::string(peers::dav::kPrincipalPath)));
    for (const Case& c : {Case{"right password", account(kAccountTypeCalDAV, server->port(), "ann", "correct horse"), 0},
                          Case{"on the principal URL", principal, 0},
                          Case{"wrong password", account(kAccountTypeCalDAV, server->port(), "ann", "wrong"), kValidationErrorInvalidCredentials},
                          Case{"nothing listening", account(kAccountTypeCalDAV, closed, "ann", "correct horse"), kValidationErrorNoConnection}})
        EXPECT_EQ(check(c.account), c.code) << c.what;
    EXPECT_EQ(server->acceptedRequests(), 2u);
    const auto requests = server->http().requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().method, "OPTIONS");
}

TEST_F(AccountValidationTest, HttpsIsTrustedOnlyThroughTheDevicesTrustStore) {
    auto server = peers::dav::DavServer::start({}).value();
    const Account secure = account(kAccountTypeCalDAV, server->port(), "ann", "correct horse", true);
    EXPECT_EQ(check(secure), kValidationErrorUnknown);
    auto store = security::TrustStore::forDomain(security::TrustStoreDomain::User);
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->setTrustSettings(server->serverRoot(), std::nullopt));
    EXPECT_EQ(check(secure), 0);
}

TEST_F(AccountValidationTest, ADirectoryBindsItsNameAndRefusesAWrongPassword) {
    auto directory = peers::dav::DirectoryServer::start("cn=ann,dc=example", "pw").value();
    const std::uint16_t closed = static_cast<std::uint16_t>(testkit::freeLoopbackPort());
    EXPECT_EQ(check(account(kAccountTypeLDAP, directory->port(), "cn=ann,dc=example", "pw")), 0);
    EXPECT_EQ(check(account(kAccountTypeLDAP, directory->port(), "cn=ann,dc=example", "nope")), kValidationErrorInvalidCredentials);
    EXPECT_EQ(check(account(kAccountTypeLDAP, closed, "cn=ann,dc=example", "pw")), kValidationErrorNoConnection);
    EXPECT_EQ(directory->binds(), 2u);
}

}  // namespace
}  // namespace platform::accounts

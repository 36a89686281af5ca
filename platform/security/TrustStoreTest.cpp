// The trust store: which uses each kind of settings trusts a root for, settings that survive and go
// with their certificate, and TLS clients and chain evaluations that take the store's anchors.

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "platform/security/SecurityTestSupport.h"
#include "platform/security/TrustStore.h"
#include "platform/testkit/tls/LoopbackTlsServer.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"

namespace platform::security {
namespace {

using testkit::TestCertificateAuthority;

// Trusted for everything but the evaluation of server certificates.
const TrustSettings kPartialTrust = std::vector<TrustSetting>{{TrustPolicy::SslServer, TrustSettingsResult::Unspecified},
                                                              {std::nullopt, TrustSettingsResult::TrustRoot}};

std::unique_ptr<TrustStore> openStore() {
    auto store = TrustStore::forDomain(TrustStoreDomain::User);
    EXPECT_TRUE(store) << store.error().description();
    return store ? std::move(*store) : nullptr;
}

TEST(TrustStoreTest, SettingsTrustARootForTheUsesTheyName) {
    struct Case {
        const char* what;
        TrustSettings settings;
        bool basic, sslServer, sslClient;
    };
    const Case cases[] = {
        {"full trust", std::nullopt, true, true, true},
        {"partial trust", kPartialTrust, true, false, true},
        {"denied", std::vector<TrustSetting>{{std::nullopt, TrustSettingsResult::Deny}}, false, false, false},
        {"server use only", std::vector<TrustSetting>{{TrustPolicy::SslServer, TrustSettingsResult::TrustAsRoot}}, false, true, false},
        {"no setting matches", std::vector<TrustSetting>{}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(trustSettingsTrustAsRoot(c.settings, TrustPolicy::Basic), c.basic);
        EXPECT_EQ(trustSettingsTrustAsRoot(c.settings, TrustPolicy::SslServer), c.sslServer);
        EXPECT_EQ(trustSettingsTrustAsRoot(c.settings, TrustPolicy::SslClient), c.sslClient);
    }
}

TEST(TrustStoreTest, SettingsAreReplacedKeptAndRemovedWithTheirCertificate) {
    common::testing::TempDeviceRoot root;
    TestCertificateAuthority first("First Root"), second("Second Root");
    {
        auto store = openStore();
        ASSERT_TRUE(store->setTrustSettings(first.root(), std::nullopt));
        ASSERT_TRUE(store->setTrustSettings(second.root(), std::nullopt));
        ASSERT_TRUE(store->setTrustSettings(first.root(), kPartialTrust));
    }
    auto store = openStore();
    auto settings = store->trustSettings(first.root());
    ASSERT_TRUE(settings) << settings.error().description();
    EXPECT_EQ(*settings, kPartialTrust);
    auto servers = store->anchors(TrustPolicy::SslServer);
    ASSERT_TRUE(servers);
    ASSERT_EQ(servers->size(), 1u);
    EXPECT_TRUE(servers->front() == second.root());
    EXPECT_EQ(store->anchors(TrustPolicy::Basic)->size(), 2u);

    ASSERT_TRUE(store->removeCertificate(first.root()));
    EXPECT_EQ(statusCodeOf(store->trustSettings(first.root())), static_cast<int>(SecurityStatus::ItemNotFound));
    EXPECT_EQ(statusCodeOf(store->removeCertificate(first.root())), static_cast<int>(SecurityStatus::ItemNotFound));
    EXPECT_EQ(store->anchors(TrustPolicy::Basic)->size(), 1u);
}

TEST(TrustStoreTest, EvaluationsAndTlsClientsTrustWhatTheStoreTrustsForTheirUse) {
    common::testing::TempDeviceRoot root;
    TestCertificateAuthority authority("Installed Root"), stranger("Stranger Root");
    TlsIdentity server = authority.issueServer();
    auto store = openStore();
    ASSERT_TRUE(store->setTrustSettings(stranger.root(), std::nullopt));
    const std::vector<Certificate> chain{server.certificate};

    auto handshakeTrustingTheStore = [&]() -> common::Result<TlsProgress> {
        TlsConfiguration serverSide;
        serverSide.identity = server;
        auto loopback = testkit::LoopbackTlsServer::start(serverSide, [](TlsStream&, common::BorrowedFd) {});
        EXPECT_TRUE(loopback);
        TlsConfiguration client;
        client.serverName = "localhost";
        client.peerAnchors = store->anchors(TrustPolicy::SslServer).value();
        auto socket = (*loopback)->connect().value();
        TRY_ASSIGN(auto stream, TlsStream::create(socket.borrow(), client));
        return stream->handshake();
    };

    EXPECT_FALSE(evaluateWithTrustStore(chain, TrustPolicy::SslServer, "localhost", *store).trusted());
    auto refused = handshakeTrustingTheStore();
    ASSERT_FALSE(refused);
    EXPECT_EQ(securityStatusOf(refused.error()), SecurityStatus::TlsCertificateChainInvalid);

    ASSERT_TRUE(store->setTrustSettings(authority.root(), std::nullopt));
    EXPECT_TRUE(evaluateWithTrustStore(chain, TrustPolicy::SslServer, "localhost", *store).trusted());
    auto accepted = handshakeTrustingTheStore();
    EXPECT_TRUE(accepted) << accepted.error().description();

    ASSERT_TRUE(store->setTrustSettings(authority.root(), kPartialTrust));
    EXPECT_FALSE(evaluateWithTrustStore(chain, TrustPolicy::SslServer, "localhost", *store).trusted());
    EXPECT_TRUE(evaluateWithTrustStore(chain, TrustPolicy::Basic, "", *store).trusted());
    EXPECT_FALSE(handshakeTrustingTheStore());
}

}  // namespace
}  // namespace platform::security

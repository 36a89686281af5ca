#include "daemons/brockeld/pairing/Sessions.h"

#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/core/Time.h"
#include "daemons/brockeld/pairing/PairRecords.h"
#include "daemons/brockeld/pairing/PairingExpiry.h"
#include "daemons/brockeld/pairing/PairingTestSupport.h"

namespace brockeld {
namespace {

using common::Value;
using testing::dict;
using testing::ServedHost;

class SessionTest : public testing::PairingTest {
protected:
    void SetUp() override {
        PairingTest::SetUp();
        ASSERT_EQ(store_pair_record(store_, host_->deviceRecord()), 0);
    }
    static Value serialNumber() { return dict({{"Request", "GetValue"}, {"Key", "SerialNumber"}}); }
    static std::string errorOf(const common::Result<Value>& reply) {
        if (!reply) return "no reply";
        const std::string* error = reply->stringAt("Error");
        return error ? *error : "";
    }
};

TEST_F(SessionTest, SessionSwitchesToTlsAndOpensSessionValuesUntilStopped) {
    ServedHost served(store_, &platform_, kConnUSB);
    EXPECT_EQ(errorOf(served.request(serialNumber())), "GetProhibited");
    auto session = peers::host::startSession(served.host(), *host_);
    ASSERT_TRUE(session) << session.error().description();
    EXPECT_TRUE(served.host().usesTls());
    auto serial = served.request(serialNumber());
    ASSERT_TRUE(serial);
    EXPECT_EQ(*serial->stringAt("Value"), "SN123");

    EXPECT_EQ(errorOf(served.request(dict({{"Request", "StartSession"}, {"HostID", host_->hostId}}))), "SessionActive");
    EXPECT_EQ(errorOf(served.request(dict({{"Request", "StopSession"}, {"SessionID", "00000000-0000-0000-0000-000000000000"}}))),
              "InvalidSessionID");
    EXPECT_EQ(errorOf(served.request(serialNumber())), "") << "a wrong identifier leaves the session active";

    auto stopped = peers::host::stopSession(served.host(), *session);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(errorOf(stopped), "");
    EXPECT_FALSE(served.host().usesTls());
    EXPECT_EQ(errorOf(served.request(serialNumber())), "GetProhibited");
    // A USB host in a session is the trusted host.
    EXPECT_EQ(data_ark_copy(store_, std::nullopt, kTrustedHostAttachedKey), Value(true));
}

TEST_F(SessionTest, HostEndingTlsWithoutStopSessionEndsTheSession) {
    ServedHost served(store_, &platform_, kConnUSB);
    ASSERT_TRUE(peers::host::startSession(served.host(), *host_));
    ASSERT_TRUE(served.host().stopTls());
    EXPECT_EQ(errorOf(served.request(serialNumber())), "GetProhibited");
    EXPECT_EQ(errorOf(served.request(dict({{"Request", "StopSession"}, {"SessionID", "x"}}))), "SessionInactive");
}

// One connection served with a short readiness wait; the host end is the test's to drive.
class ShortWaitConnection {
public:
    ShortWaitConnection(data_ark* store, brockel_platform* platform, int wait_ms) {
        auto [device, host] = testing::socketPair();
        host_.emplace(common::UniqueFd(host));
        served_ = std::make_unique<testing::ServedConnection>(store, platform, kConnUSB, device, std::nullopt, false, wait_ms);
    }
    ~ShortWaitConnection() {
        // Ends a device end that is still waiting when a check failed.
        ::shutdown(host_->socket().get(), SHUT_RDWR);
        served_.reset();
    }
    peers::host::HostLinkConnection& host() { return *host_; }
    // Whether the device closed the connection within `timeout_ms` (a TLS alert may come first).
    bool closedWithin(int timeout_ms) {
        pollfd ready{host_->socket().get(), POLLIN, 0};
        std::uint8_t bytes[512];
        while (::poll(&ready, 1, timeout_ms) == 1) {
            const ssize_t n = ::recv(host_->socket().get(), bytes, sizeof bytes, MSG_DONTWAIT);
            if (n <= 0) return n == 0;
        }
        return false;
    }

private:
    std::optional<peers::host::HostLinkConnection> host_;
    std::unique_ptr<testing::ServedConnection> served_;
};

// A host that goes quiet inside TLS, in the handshake or halfway through a record, is left after
// the connection's readiness wait instead of holding the connection open.
TEST_F(SessionTest, HostSilentInsideTlsIsLeftAfterTheReadinessWait) {
    for (const bool inHandshake : {true, false}) {
        SCOPED_TRACE(inHandshake ? "silent in the handshake" : "silent inside a record");
        ShortWaitConnection served(store_, &platform_, 200);
        if (inHandshake) {
            auto reply = served.host().request(dict({{"Request", "StartSession"}, {"HostID", host_->hostId}}));
            ASSERT_TRUE(reply);
            ASSERT_EQ(reply->boolAt("EnableSessionSSL"), true);
        } else {
            ASSERT_TRUE(peers::host::startSession(served.host(), *host_));
            const std::uint8_t partialRecordHeader[] = {0x17, 0x03, 0x03};
            ASSERT_EQ(::send(served.host().socket().get(), partialRecordHeader, sizeof partialRecordHeader, MSG_NOSIGNAL), 3);
        }
        EXPECT_TRUE(served.closedWithin(5000));
    }
}

TEST_F(SessionTest, ClientCertificateUnderAnotherRootIsRefused) {
    auto publicKey = copy_pairing_public_key();
    auto stranger = peers::host::makeHostPairRecord(*publicKey, host_->hostId);
    ASSERT_TRUE(stranger);
    // The device certificate is genuine; only the host's own certificate is not under its root.
    peers::host::HostPairRecord forged = *host_;
    forged.hostCertificate = stranger->hostCertificate;
    forged.hostKey = stranger->hostKey;
    ServedHost served(store_, &platform_, kConnUSB);
    // Under TLS 1.3 the client's side of the handshake may finish before the device has seen
    // its certificate; either way no request is served.
    if (peers::host::startSession(served.host(), forged)) {
        EXPECT_FALSE(served.request(serialNumber()));
    }
    EXPECT_FALSE(served.host().receiveMessage()) << "the connection ends with no further response";
}

TEST_F(SessionTest, RefusedStartsAnswerTheirError) {
    struct Case {
        const char* name;
        Value message;
        const char* error;
    } cases[] = {
        {"no host id", dict({{"Request", "StartSession"}}), "MissingHostID"},
        {"host id not a string", dict({{"Request", "StartSession"}, {"HostID", 5}}), "MissingHostID"},
        {"unknown host", dict({{"Request", "StartSession"}, {"HostID", "11111111-2222-3333-4444-555555555555"}}), "InvalidHostID"},
        {"stop without session", dict({{"Request", "StopSession"}, {"SessionID", "x"}}), "SessionInactive"},
    };
    ServedHost served(store_, &platform_, kConnUSB);
    for (const auto& c : cases) EXPECT_EQ(errorOf(served.request(c.message)), c.error) << c.name;
}

TEST_F(SessionTest, ExpiryAndRefreshOfThePairingDate) {
    constexpr double kDay = 86400;
    struct Case {
        double age;
        bool accepted;
        bool refreshed;
    } cases[] = {
        {0.5 * kDay, true, false},
        {29 * kDay, true, true},
        {kPairingExpirySeconds + 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        ASSERT_EQ(store_pair_record(store_, host_->deviceRecord()), 0);
        const double stamp = common::nowUnix() - c.age;
        ASSERT_TRUE(set_last_paired_date(host_->hostId, stamp));
        ServedHost served(store_, &platform_, kConnUSB);
        auto session = peers::host::startSession(served.host(), *host_);
        EXPECT_EQ(session.has_value(), c.accepted);
        double date = 0;
        if (!c.accepted) {
            EXPECT_NE(session.error().description().find("InvalidHostID"), std::string::npos);
            EXPECT_FALSE(copy_pair_record_exists(Value(host_->hostId)));
            EXPECT_FALSE(get_last_paired_date(host_->hostId, &date));
            continue;
        }
        // One request inside the session: the device has finished starting it.
        ASSERT_TRUE(served.request(serialNumber()));
        ASSERT_TRUE(get_last_paired_date(host_->hostId, &date));
        EXPECT_EQ(date != stamp, c.refreshed);
    }
}

// Over the network only a host in a session may reboot the device into recovery; a USB host
// may without one; a proxied host is answered and nothing happens.
TEST_F(SessionTest, EnterRecoveryRebootsOnlyForUsbOrANetworkSession) {
    struct Case {
        const char* name;
        int type;
        bool session;
        const char* error;
        bool reboots;
    } cases[] = {
        {"usb without session", kConnUSB, false, "", true},
        {"network without session", kConnNetwork, false, "SessionInactive", false},
        {"network in a session", kConnNetwork, true, "", true},
        {"proxied in a session", kConnProxied, true, "", false},
    };
    std::atomic<int> reboots = 0;
    pairing_env().enter_recovery = [&reboots] { ++reboots; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reboots = 0;
        testing::Served served(store_, &platform_, c.type, std::nullopt, c.session);
        auto reply = served.host().request(dict({{"Request", "EnterRecovery"}, {"ProtocolVersion", "2"}}));
        ASSERT_TRUE(reply);
        const std::string* error = reply->stringAt("Error");
        EXPECT_EQ(error ? *error : "", c.error);
        served.finish();
        EXPECT_EQ(reboots.load(), c.reboots ? 1 : 0);
    }
}

TEST_F(SessionTest, IsHostTrustedIsForEntitledLocalClientsOnly) {
    const Value ask = dict({{"Request", "IsHostTrusted"}, {"Client", "com.tamsor.sync"}});
    {
        ServedHost usb(store_, &platform_, kConnUSB);
        EXPECT_EQ(errorOf(usb.request(ask)), "GetProhibited");
    }
    {
        ServedHost unentitled(store_, &platform_, kConnLocal, common::Dictionary{});
        EXPECT_EQ(errorOf(unentitled.request(ask)), "GetProhibited");
    }
    set_trusted_host(store_, true);
    common::Dictionary rights{{"com.tamsor.private.brockel.is-host-trusted", Value(common::Array{Value("com.tamsor.sync")})}};
    ServedHost local(store_, &platform_, kConnLocal, rights);
    EXPECT_EQ(errorOf(local.request(ask)), "");
    EXPECT_EQ(errorOf(local.request(dict({{"Request", "IsHostTrusted"}}))), "MissingKey");
}

}  // namespace
}  // namespace brockeld

// Host-link services of the device ./run boots as many hosts meet them at once: a host that
// does not connect to the port brockeld gave it, and one that stops in the middle of a
// message, hold up none of the others, and are still served when they go on.

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "common/plist/PropertyList.h"
#include "tests/peers/host/HostServices.h"
#include "tests/peers/host/testing/HostLinkDevice.h"

namespace {

using common::Value;
using peers::host::HostLinkConnection;
using peers::host::testing::dict;

constexpr const char* kManyHostsService = "com.tamsor.kestor_proxy";
constexpr int kManyHostsOthers = 50;

class HostLinkServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto booted = device_.boot();
        ASSERT_TRUE(booted) << booted.error().description();
    }
    // The connection a host makes to a service brockeld started for it, in the session's TLS.
    common::Result<HostLinkConnection> connect(const peers::host::StartedService& started) {
        std::optional<platform::security::TlsConfiguration> tls;
        if (started.tls) {
            const auto& record = *device_.pairRecord();
            tls.emplace();
            tls->identity = platform::security::TlsIdentity{record.hostCertificate, record.hostKey, {}};
            tls->peerAnchor = record.rootCertificate;
        }
        return peers::host::connectToService("127.0.0.1", started, std::move(tls));
    }
    static void expectAnswered(HostLinkConnection& host, const Value& request) {
        auto replies = peers::host::testing::exchangeUntilDone(host, request);
        ASSERT_TRUE(replies) << replies.error().description();
        ASSERT_FALSE(replies->empty());
        EXPECT_EQ(replies->back().stringAt("Status") ? *replies->back().stringAt("Status") : "", "Complete") << replies->back().description();
    }
    peers::host::testing::HostLinkDevice device_{{.wholeInstall = true}};
};

// Each host's check-in (its accept and TLS handshake) waits for that host alone, within its
// 30-second wait: the others are all served while the first still has not connected, which it
// then does, and is served too.
TEST_F(HostLinkServicesTest, ASilentHostAndOneStoppedMidMessageHoldUpNoOtherHost) {
    const Value lookup = dict({{"Command", "Lookup"}, {"ClientOptions", dict({{"BundleIDs", Value(common::Array{Value("com.example.none")})}})}});
    auto silent = peers::host::startService(device_.link(), kManyHostsService);
    ASSERT_TRUE(silent) << silent.error().description();
    // This one, connected and in TLS, sends the header of its request and a few bytes of it.
    auto stopped = device_.startService(kManyHostsService);
    ASSERT_TRUE(stopped) << stopped.error().description();
    auto body = common::plist::writeXml(lookup);
    ASSERT_TRUE(body);
    const auto length = static_cast<std::uint32_t>(body->size());
    common::Bytes frame{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                        static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    frame.insert(frame.end(), body->begin(), body->end());
    const std::size_t begun = 14;
    ASSERT_TRUE(stopped->sendBytes(std::span(frame).first(begun)));

    std::vector<HostLinkConnection> others;
    for (int i = 0; i < kManyHostsOthers; ++i) {
        SCOPED_TRACE(i);
        auto other = device_.startService(kManyHostsService);
        ASSERT_TRUE(other) << other.error().description();
        others.push_back(std::move(*other));
    }
    for (auto& other : others) ASSERT_NO_FATAL_FAILURE(expectAnswered(other, lookup));

    auto late = connect(*silent);
    ASSERT_TRUE(late) << late.error().description();
    ASSERT_NO_FATAL_FAILURE(expectAnswered(*late, lookup));
    ASSERT_TRUE(stopped->sendBytes(std::span(frame).subspan(begun)));
    std::vector<Value> replies;
    for (;;) {
        auto reply = stopped->receiveMessage();
        ASSERT_TRUE(reply) << reply.error().description();
        replies.push_back(*reply);
        const std::string* status = reply->stringAt("Status");
        if (reply->find("Error") || (status && *status == "Complete")) break;
    }
    EXPECT_EQ(replies.back().stringAt("Status") ? *replies.back().stringAt("Status") : "", "Complete") << replies.back().description();
}

}  // namespace

// What the daemon tells the host-link daemon when a restriction changes: seen from a stand-in
// listening on brockeld's local socket (the app installation and deletion values, and the
// deletion of every pairing record when host pairing is turned off), and by a host paired with
// the real host-link daemon.

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>

#include "common/fs/DeviceRoot.h"
#include "daemons/tavrind/tests/TavrindTestSupport.h"
#include "libs/hostlink/BrockelConnection.h"
#include "libs/hostlink/HostLinkService.h"
#include "platform/dispatch/Queue.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/Restrictions.h"
#include "tests/peers/host/HostPairing.h"
#include "tests/peers/host/testing/HostLinkDevice.h"

namespace tavrind::testing {
namespace {

using common::Array;
using common::Dictionary;

// Accepts brockeld's local clients one after the other, records each request and answers it.
class BrockeldStandIn {
public:
    explicit BrockeldStandIn(const std::filesystem::path& path) : queue_(platform::Queue::serial("brockeld stand-in")) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        std::filesystem::create_directories(path.parent_path());
        listener_ = common::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_.get(), 8), 0);
        queue_.async([this] { serve(); });
    }
    ~BrockeldStandIn() {
        ::shutdown(listener_.get(), SHUT_RDWR);
        queue_.sync([] {});
    }
    std::vector<Value> requests() const {
        std::vector<Value> copy;
        records_.sync([&] { copy = requests_; });
        return copy;
    }

private:
    void serve() {
        for (;;) {
            common::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!client.valid()) return;
            hostlink::brockel_connection connection;
            connection.socket = std::move(client);
            Value request;
            if (hostlink::brockel_receive_message(&connection, &request) != 0) continue;
            records_.sync([&] { requests_.push_back(request); });
            (void)hostlink::brockel_send_message(&connection, Value(Dictionary{{"Request", *request.stringAt("Request")}}),
                                                 hostlink::kBrockelMessageFormatXml);
        }
    }

    platform::Queue queue_;
    common::UniqueFd listener_;
    platform::Queue records_ = platform::Queue::serial("brockeld stand-in records");
    std::vector<Value> requests_;
};


class TavrindHostLinkTest : public TavrindDeviceTest {};

TEST_F(TavrindHostLinkTest, RestrictionsReachTheHostLinkDaemon) {
    boot();
    const std::string client = probe("tavrin-mdm", {{std::string(profiles::kSetEntitlement), Value(Array{Value("ClientRestrictions")})}});
    // Its start-up pushes the first effective settings it computes; the stand-in listens only
    // once that is over, so it hears the changes below and nothing of the start.
    startDaemon(client);
    BrockeldStandIn brockeld(device_->host("/private/var/run/brockeld.socket"));

    const Value prohibitInstall(Dictionary{{"Request", "SetValue"}, {"Domain", "com.tamsor.mobile.restriction"}, {"Key", "ProhibitAppInstall"}, {"Value", true}});
    Value allowInstall = prohibitInstall;
    allowInstall.set("Value", false);
    const Value resetPairing(Dictionary{{"Request", "ResetPairing"}, {"FullReset", false}});
    const auto count = [&](const Value& request) {
        const auto all = brockeld.requests();
        return std::count(all.begin(), all.end(), request);
    };
    const auto position = [&](const Value& request) {
        const auto all = brockeld.requests();
        return std::find(all.begin(), all.end(), request) - all.begin();
    };
    // A start-up push still on its way may come first: the last one is what counts.
    const auto lastPosition = [&](const Value& request) {
        const auto all = brockeld.requests();
        const auto found = std::find(all.rbegin(), all.rend(), request);
        return found == all.rend() ? std::ptrdiff_t(-1) : all.rend() - found - 1;
    };

    ASSERT_EQ(reply(client, clientTruth(boolRestrictions(profiles::kFeatureAppInstallationAllowed, false), "UUID-INSTALL")),
              Value(Array{Value(true), Value(true), Value()}));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return count(prohibitInstall) == 1; }));
    ASSERT_EQ(reply(client, clientTruth(boolRestrictions(profiles::kFeatureHostPairingAllowed, false), "UUID-PAIRING")),
              Value(Array{Value(true), Value(true), Value()}));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return count(resetPairing) == 1; }));

    // Allowing pairing again deletes nothing; allowing installation clears the value. The pushes
    // run in order, so once the last has arrived no other deletion is on its way.
    ASSERT_EQ(reply(client, clientTruth(Value(Dictionary{}), "UUID-PAIRING")), Value(Array{Value(true), Value(true), Value()}));
    ASSERT_EQ(reply(client, clientTruth(Value(Dictionary{}), "UUID-INSTALL")), Value(Array{Value(true), Value(true), Value()}));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return lastPosition(allowInstall) > position(prohibitInstall); }));
    EXPECT_EQ(count(resetPairing), 1);
    EXPECT_EQ(count(prohibitInstall), 1);
}

// The real host-link daemon with a paired host, as the host sees the restrictions.
class TavrindPairedHostTest : public TavrindDeviceTest {
protected:
    void SetUp() override {
        TavrindDeviceTest::SetUp();
        ASSERT_THAT(paired_.boot(), platform::testkit::Succeeded());
        external_ = &paired_.device();
    }
    Value prohibitAppInstall() {
        auto answer = paired_.link().request(
            peers::host::testing::dict({{"Request", "GetValue"}, {"Domain", "com.tamsor.mobile.restriction"}, {"Key", "ProhibitAppInstall"}}));
        const Value* value = answer ? answer->find("Value") : nullptr;
        return value ? *value : Value();
    }

    peers::host::testing::HostLinkDevice paired_{{.components = {"tavrind"}}};
};

TEST_F(TavrindPairedHostTest, TheHostSeesAppInstallationProhibitedAndMustPairAgainOncePairingIsDisallowed) {
    const std::string client = probe("tavrin-mdm", {{std::string(profiles::kSetEntitlement), Value(Array{Value("ClientRestrictions")})}});
    startDaemon(client);
    EXPECT_EQ(prohibitAppInstall(), Value(false));

    ASSERT_EQ(reply(client, clientTruth(boolRestrictions(profiles::kFeatureAppInstallationAllowed, false), "UUID-INSTALL")),
              Value(Array{Value(true), Value(true), Value()}));
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return prohibitAppInstall() == Value(true); })) << json(prohibitAppInstall());

    // Its pairing record goes: a new session on a new connection is refused.
    ASSERT_EQ(reply(client, clientTruth(boolRestrictions(profiles::kFeatureHostPairingAllowed, false), "UUID-PAIRING")),
              Value(Array{Value(true), Value(true), Value()}));
    ASSERT_TRUE(paired_.pairRecord());
    std::string refusal;
    EXPECT_TRUE(platform::testkit::waitUntil([&] {
        auto link = peers::host::HostLinkConnection::connectUnix(common::fs::platformStateDir() / "hostbridge.socket");
        if (!link) return false;
        auto session = peers::host::startSession(*link, *paired_.pairRecord());
        refusal = session ? std::string() : session.error().description();
        return refusal.find("InvalidHostID") != std::string::npos;
    })) << refusal << daemonLog();
}

}  // namespace
}  // namespace tavrind::testing

// brockeld as a job of the real launch service, with the alert daemon and the multiplexer
// stand-in: a network host pairs with the PIN the wearer is shown and later comes back through
// verify, and a USB host starts a service and is served on the port it is told.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "daemons/brockeld/BrockelTestSupport.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/pairing/PairingExpiry.h"
#include "daemons/brockeld/pairing/PairingTestSupport.h"
#include "platform/alerts/AlertResponder.h"
#include "platform/device/Device.h"
#include "platform/ipc/Entitlements.h"
#include "platform/keybag/EscrowBag.h"
#include "common/prefs/Preferences.h"
#include "platform/testkit/Device.h"
#include "tests/peers/host/HostPairing.h"
#include "tests/peers/host/HostServices.h"
#include "platform/testkit/Ports.h"
#include "platform/testkit/Processes.h"

namespace brockeld {
namespace {

using common::Value;
using peers::host::HostLinkConnection;
using testing::dict;

template <class T>
std::optional<T> within(std::chrono::seconds limit, const std::function<std::optional<T>()>& attempt) {
    std::optional<T> done;
    platform::testkit::waitUntil([&] { return (done = attempt()).has_value(); }, limit);
    return done;
}

class ServicesProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        install(BROCKELD_PATH, "/usr/libexec/brockeld");
        install(WRIST_HOSTBRIDGED_PATH, "/usr/libexec/wrist-hostbridged");
        install(HOSTLINK_ECHO_PATH, "/usr/libexec/wrist-hostlink-echo");
        ASSERT_TRUE(platform::ipc::grantEntitlementsForTesting(
            "/usr/libexec/wrist-hostbridged", {{"com.tamsor.private.brockel.usb-multiplexer", true}}));

        port_ = platform::testkit::freeLoopbackPort();
        testing::writeJobOnPort(BROCKELD_JOB_PATH, device_.host("/System/Library/ZideveDaemons/com.tamsor.mobile.brockeld.plist"), port_);
        for (const char* name : {kInsecureService, kLimitedService}) {
            common::Dictionary service;
            service["ProgramArguments"] = Value(common::Array{Value("/usr/libexec/wrist-hostlink-echo"), Value(name)});
            service["MachServices"] = dict({{name, true}});
            if (name == kLimitedService) service["MultipleInstances"] = Value(true);
            ASSERT_TRUE(device_.writeJob(name, std::move(service)));
        }
        auto setup = common::prefs::Preferences::forDomain("com.tamsor.tiklowelko");
        ASSERT_TRUE(setup && setup->setValue("SetupDone", Value(true)));

        const auto ark = device_.host(kDataArkPath);
        std::filesystem::create_directories(ark.parent_path());
        Value values = dict({{"com.tamsor.mobile.wireless_brockel-EnableWifiPairing", true}});
        if (forceServiceTls_) values.set("com.tamsor.mobile.debug-ForceServiceSSL", true);
        auto bytes = common::plist::writeXml(values);
        std::ofstream(ark, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));

        ASSERT_TRUE(device_.boot());
        ASSERT_TRUE(device_.simulator().setPasscode(kPasscode));
        ASSERT_TRUE(device_.simulator().unlock(kPasscode));
    }
    void TearDown() override {
        if (mux_ > 0) {
            ::kill(mux_, SIGTERM);
            ::waitpid(mux_, nullptr, 0);
        }
        device_.shutdown();
    }
    void install(const char* built, const char* devicePath) {
        const auto path = device_.host(devicePath);
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::copy_file(built, path);
        ::chmod(path.c_str(), 0755);
    }

    HostLinkConnection networkHost() {
        auto link = within<HostLinkConnection>(std::chrono::seconds(20), [&]() -> std::optional<HostLinkConnection> {
            auto connected = HostLinkConnection::connectTcp("127.0.0.1", port_);
            if (!connected) return std::nullopt;
            return std::move(*connected);
        });
        EXPECT_TRUE(link);
        return std::move(*link);
    }
    HostLinkConnection usbHost() {
        const auto socket = device_.root() / "mux.sock";
        const std::string program = device_.host("/usr/libexec/wrist-hostbridged").string();
        mux_ = platform::testkit::spawn({program, "--listen", socket.string()});
        EXPECT_GT(mux_, 0);
        auto link = testing::connectThroughMultiplexer(socket);
        EXPECT_TRUE(link);
        return std::move(*link);
    }
    // The PIN on the pairing alert, as the wearer reads it.
    static common::Result<std::string> pinOnTheAlert() {
        auto pin = within<std::string>(std::chrono::seconds(10), []() -> std::optional<std::string> {
            auto alerts = platform::alerts::listPendingAlerts();
            if (!alerts) return std::nullopt;
            for (const auto& pending : *alerts)
                if (pending.alert.header == "Wireless pairing code") return pending.alert.message;
            return std::nullopt;
        });
        if (!pin) return common::fail(common::PlatformError::Timeout, "no PIN was shown");
        return *pin;
    }

    // Pairs through the trust prompt and the passcode prompt, answered as the wearer, then starts
    // a session on `link`.
    std::optional<peers::host::HostPairRecord> pairAndStartSession(HostLinkConnection& link) {
        auto record = peers::host::makeHostPairRecord(link);
        if (!record) {
            ADD_FAILURE() << record.error().description();
            return std::nullopt;
        }
        if (!testing::askUntilPromptOpen(link, *record) || !testing::answerTheAlert(platform::alerts::AlertButton::Alternate) ||
            !testing::answerTheAlert(platform::alerts::AlertButton::Alternate, kPasscode) ||
            !platform::testkit::waitUntil([&] { return testing::pairError(link, *record).empty(); }, testing::kLaunchedWait)) {
            ADD_FAILURE() << "pairing did not complete";
            return std::nullopt;
        }
        auto session = peers::host::startSession(link, *record);
        if (!session) {
            ADD_FAILURE() << session.error().description();
            return std::nullopt;
        }
        return std::move(*record);
    }
    // Starts `service` and checks that its instance echoes on the port; the open connection.
    std::optional<HostLinkConnection> startAndConnect(HostLinkConnection& link, const char* service) {
        auto started = peers::host::startService(link, service);
        if (!started) return std::nullopt;
        auto connection = peers::host::connectToService("127.0.0.1", *started);
        if (!connection || !connection->request(dict({{"Command", "Hello"}}))) return std::nullopt;
        return std::move(*connection);
    }

    static constexpr const char* kPasscode = "2468";
    static constexpr const char* kInsecureService = "com.tamsor.mobile.insecure_divorez_proxy";
    static constexpr const char* kLimitedService = "com.tamsor.mobile.jaskel";
    static platform::testkit::DeviceOptions withAlerts() {
        platform::testkit::DeviceOptions options;
        options.alerts = true;
        return options;
    }
    platform::testkit::Device device_{withAlerts()};
    std::uint16_t port_ = 0;
    pid_t mux_ = -1;
    bool forceServiceTls_ = false;
};

// A host whose escrow record holds the secret to its escrow bag: the started service is handed
// both, and a bag the secret does not open starts nothing.
TEST_F(ServicesProcessTest, EscrowBagOpenedWithTheHostsSecretIsHandedToTheService) {
    HostLinkConnection link = usbHost();
    auto record = pairAndStartSession(link);
    ASSERT_TRUE(record);
    const common::Bytes secret{'h', 'o', 's', 't', '-', 's', 'e', 'c', 'r', 'e', 't'};
    const auto escrow = device_.host(kEscrowRecordsPath) / (record->hostId + ".plist");
    std::filesystem::create_directories(escrow.parent_path());
    auto bytes = common::plist::writeXml(dict({{"BagBag", secret}}));
    std::ofstream(escrow, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));

    auto startWith = [&](const common::Bytes& bag) {
        return link.request(dict({{"Request", "StartService"}, {"ProtocolVersion", "2"}, {"Label", "escrow-test"},
                                  {"Service", kLimitedService}, {"EscrowBag", bag}}));
    };
    const common::Bytes bag = platform::keybag::EscrowBag::create(secret);
    auto started = startWith(bag);
    ASSERT_TRUE(started) << started.error().description();
    ASSERT_TRUE(started->int64At("Port")) << started->description();
    auto service = peers::host::connectToService("127.0.0.1", {static_cast<std::uint16_t>(*started->int64At("Port")), false});
    ASSERT_TRUE(service);
    auto echoed = service->request(dict({{"Command", "Hello"}}));
    ASSERT_TRUE(echoed) << echoed.error().description();
    const Value* checkin = echoed->find("Checkin");
    ASSERT_TRUE(checkin && checkin->dataAt("EscrowSecret") && checkin->dataAt("EscrowBag"));
    EXPECT_EQ(*checkin->dataAt("EscrowSecret"), secret);
    EXPECT_EQ(*checkin->dataAt("EscrowBag"), bag);

    struct Case {
        const char* what;
        common::Bytes bag;
        const char* error;
    } refused[] = {
        {"a bag of another secret", platform::keybag::EscrowBag::create(common::Bytes{'o', 't', 'h', 'e', 'r'}), "EscrowFailure"},
        {"no bag at all", common::Bytes{'n', 'o', 'p', 'e'}, "Failure"},
    };
    for (const auto& c : refused) {
        auto reply = startWith(c.bag);
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->stringAt("Error") ? *reply->stringAt("Error") : "", c.error) << c.what;
        EXPECT_FALSE(reply->find("Port")) << c.what;
    }
}

// With the debug switch ForceServiceSSL, services are reached through TLS with the session's
// certificates.
class ServicesProcessTlsTest : public ServicesProcessTest {
protected:
    ServicesProcessTlsTest() { forceServiceTls_ = true; }
};

TEST_F(ServicesProcessTest, NetworkHostPairsWithThePinShownAndReadsEncrypted) {
    HostLinkConnection link = networkHost();
    auto wrong = peers::host::WirelessPairing::pair(link, [] { return common::Result<std::string>(std::string("12345x")); });
    ASSERT_FALSE(wrong);
    EXPECT_EQ(peers::host::deviceErrorOf(wrong.error()), "EnterPinCode");

    auto pairing = peers::host::WirelessPairing::pair(link, pinOnTheAlert);
    ASSERT_TRUE(pairing) << pairing.error().description();
    auto serial = pairing->getValue(link, std::nullopt, "UniqueDeviceID");
    ASSERT_TRUE(serial) << serial.error().description();
    EXPECT_TRUE(serial->stringAt("Value"));
}

// The identity a PIN pairing leaves the host brings it back on a later connection without the
// PIN; one the device never paired is refused.
TEST_F(ServicesProcessTest, PinPairedNetworkHostComesBackThroughVerify) {
    const auto saved = device_.root() / "wireless-identity.plist";
    {
        HostLinkConnection link = networkHost();
        auto pairing = peers::host::WirelessPairing::pair(link, pinOnTheAlert);
        ASSERT_TRUE(pairing) << pairing.error().description();
        ASSERT_TRUE(pairing->identity()->save(saved));
    }
    auto identity = peers::host::WirelessIdentity::load(saved);
    ASSERT_TRUE(identity) << identity.error().description();

    HostLinkConnection link = networkHost();
    auto verified = peers::host::WirelessPairing::verify(link, *identity);
    ASSERT_TRUE(verified) << verified.error().description();
    auto udid = verified->getValue(link, std::nullopt, "UniqueDeviceID");
    ASSERT_TRUE(udid) << udid.error().description();
    EXPECT_TRUE(udid->stringAt("Value"));

    peers::host::WirelessIdentity stranger = *identity;
    stranger.peerIdentifier = "0123456789abcdef0123456789abcdef";
    HostLinkConnection other = networkHost();
    auto refused = peers::host::WirelessPairing::verify(other, stranger);
    ASSERT_FALSE(refused);
    EXPECT_EQ(peers::host::deviceErrorOf(refused.error()), "GeneralNetworkPairingError");
}

TEST_F(ServicesProcessTest, UsbHostIsServedOnThePortItIsTold) {
    HostLinkConnection link = usbHost();
    auto started = peers::host::startService(link, kInsecureService);
    ASSERT_TRUE(started) << started.error().description();
    EXPECT_FALSE(started->tls);
    auto service = peers::host::connectToService("127.0.0.1", *started);
    ASSERT_TRUE(service);
    auto echoed = service->request(dict({{"Command", "Hello"}}));
    ASSERT_TRUE(echoed) << echoed.error().description();
    EXPECT_EQ(*echoed->stringAt("Status"), "Echo");
    EXPECT_EQ(echoed->find("Checkin")->int64At("HostConnectionType"), kConnUSB);

    auto sessionless = peers::host::startService(link, "com.tamsor.mobile.jaskel");
    EXPECT_EQ(peers::host::deviceErrorOf(sessionless.error()), "SessionInactive");
}

TEST_F(ServicesProcessTest, HostInASessionStartsAtMostFiveInstances) {
    HostLinkConnection link = usbHost();
    auto record = pairAndStartSession(link);
    ASSERT_TRUE(record);
    std::vector<HostLinkConnection> instances;
    for (int i = 0; i < 5; ++i) {
        auto instance = startAndConnect(link, kLimitedService);
        ASSERT_TRUE(instance) << "instance " << i;
        instances.push_back(std::move(*instance));
    }
    auto sixth = peers::host::startService(link, kLimitedService);
    ASSERT_FALSE(sixth);
    EXPECT_EQ(peers::host::deviceErrorOf(sixth.error()), "ServiceLimit");
    instances.pop_back();
    EXPECT_TRUE(within<bool>(std::chrono::seconds(20), [&]() -> std::optional<bool> {
        if (auto instance = startAndConnect(link, kLimitedService)) return true;
        return std::nullopt;
    })) << "the ended instance's place is free again";
}

TEST_F(ServicesProcessTlsTest, ServiceSpeaksTlsWithTheSessionsCertificates) {
    HostLinkConnection link = usbHost();
    auto record = pairAndStartSession(link);
    ASSERT_TRUE(record);
    auto started = peers::host::startService(link, kLimitedService);
    ASSERT_TRUE(started) << started.error().description();
    EXPECT_TRUE(started->tls);
    platform::security::TlsConfiguration tls;
    tls.identity = platform::security::TlsIdentity{record->hostCertificate, record->hostKey, {}};
    tls.peerAnchor = record->rootCertificate;
    auto service = peers::host::connectToService("127.0.0.1", *started, std::move(tls));
    ASSERT_TRUE(service) << service.error().description();
    auto echoed = service->request(dict({{"Command", "Hello"}}));
    ASSERT_TRUE(echoed) << echoed.error().description();
    EXPECT_EQ(echoed->boolAt("TLS"), true);
    EXPECT_FALSE(echoed->find("Checkin")->find("DevicePrivateKey"));
}

}  // namespace
}  // namespace brockeld

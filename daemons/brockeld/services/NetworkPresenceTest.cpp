/*
 * Drives the network and power registrations through their public calls and checks the outcome
 * where other code would see it: the service registry for adverts, a Wi-Fi manager client for wake
 * on wireless. Callbacks take the place of the pair records and the system-power registrar.
 * Registrations outlive the call that makes them and are not held by the fixture, so each test
 * ends by cancelling them before the callbacks and the data ark go away.
 */
#include "daemons/brockeld/services/NetworkPresence.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/brockeld/BrockelTestSupport.h"
#include "daemons/brockeld/DataArk.h"
#include "platform/discovery/ServiceRegistry.h"
#include "platform/wifi/WiFiManagerClient.h"

namespace brockeld {
namespace {

using testing::dict;

class NetworkPresenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = data_ark_load({});
        data_ark_set(store_, "com.tamsor.mobile.wireless_brockel", "InstanceName", common::Value("wrist"));
    }
    void TearDown() override {
        // Cancelling comes first and includes power: a held observation writes to a counter in the
        // derived fixture when destroyed, and what stays registered would carry over into the next
        // test.
        dns_unregister(true, true, true);
        network_presence_environment_install({});
        network_presence_power_install({});
        data_ark_free(store_);
    }
    void pairedHosts(std::vector<common::Value> records) {
        // The callback owns the records and returns a copy on each call, so it outlives this
        // helper. Calling the helper again replaces the hosts, it does not add to them.
        network_presence_environment_install({.copy_pair_records = [records] { return records; }});
    }
    // A copy, so one taken before a cancel still shows the old registrations; call again after
    // each change.
    static common::Dictionary registered() { return *platform::discovery::registrations(); }

    common::testing::TempDeviceRoot root_;
    data_ark* store_ = nullptr;
};

TEST_F(NetworkPresenceTest, SubtypesAreAdlerFromZeroOncePerHost) {
    // Both sums start at 0: over the bytes 97, 98, 99 the low one runs 97, 195, 294 (0x0126) and
    // the high one 97, 292, 586 (0x024a). The usual start of 1 would give 024d0127.
    EXPECT_EQ(host_subtype("abc"), "024a0126");
    pairedHosts({dict({{"SystemBUID", "abc"}})});
    EXPECT_EQ(copy_mdns_service_string(), "_tamsor-mobdev2._tcp,024a0126");
    // The repeated host adds its subtype once and the record without a "SystemBUID" adds none, so
    // the string is the same as for one host.
    pairedHosts({dict({{"SystemBUID", "abc"}}), dict({{"SystemBUID", "abc"}}), dict({{"HostID", "no buid"}})});
    EXPECT_EQ(copy_mdns_service_string(), "_tamsor-mobdev2._tcp,024a0126");
    pairedHosts({});
    EXPECT_EQ(copy_mdns_service_string(), std::nullopt);
}

TEST_F(NetworkPresenceTest, RegistrationsAreRecordedAndCancelled) {
    const std::string service = "_tamsor-mobdev2._tcp,024a0126";
    common::log::Capture log;
    ASSERT_EQ(dns_register(store_, service, true, true), 1);
    // Here false for pairing means leave it alone, not cancel it, which is why two registrations
    // are still found below.
    ASSERT_EQ(dns_register(store_, service, true, false), 1);
    EXPECT_EQ(log.count({.text = "Registered DNS (syncing)"}), 1u) << "the same string is not registered again";
    auto all = registered();
    ASSERT_EQ(all.size(), 2u);
    const auto& syncing = all.at(std::string(kSyncingEventName));
    EXPECT_EQ(*syncing.stringAt("RegistrationType"), service);
    EXPECT_EQ(*syncing.stringAt("Name"), "wrist");
    EXPECT_EQ(syncing.int64At("Port"), 32498);
    dns_unregister(false, true);
    EXPECT_EQ(registered().count(std::string(kPairingEventName)), 0u);
    EXPECT_EQ(registered().count(std::string(kSyncingEventName)), 1u);
}

TEST_F(NetworkPresenceTest, LongInstanceNameOrMissingServiceFailsEveryRegistration) {
    EXPECT_EQ(dns_register(store_, std::nullopt, true, true), 0) << "syncing without a service string";
    EXPECT_TRUE(registered().empty()) << "what was registered is cancelled again";
    // A DNS label holds at most 63 bytes, so this name is one too long. The service string is
    // given this time, which leaves the name as the cause of the failure.
    data_ark_set(store_, "com.tamsor.mobile.wireless_brockel", "InstanceName", common::Value(std::string(64, 'n')));
    EXPECT_EQ(dns_register(store_, "_tamsor-mobdev2._tcp,1", true, true), 0);
    EXPECT_TRUE(registered().empty());
    // Asking for neither registration also returns 0, so 0 alone does not tell that an attempt
    // failed.
    EXPECT_EQ(dns_register(store_, std::nullopt, false, false), 0);
}

// The power registration stands in for the system-power registration and counts while it lives.
class PowerRegistrationTest : public NetworkPresenceTest {
protected:
    // Keeps a reference to the fixture's counter, so it has to be released before the fixture is
    // destroyed.
    struct HeldPower : platform::device::DeviceObservation {
        explicit HeldPower(int& live) : live_(live) { ++live_; }
        ~HeldPower() override { --live_; }
        int& live_;
    };
    void SetUp() override {
        NetworkPresenceTest::SetUp();
        network_presence_power_install([this]() -> common::Result<platform::device::Observation> {
            // Counted before the refusal, so registrations_ counts attempts while live_ counts the
            // observations still held.
            ++registrations_;
            if (!powerWorks_) return common::fail(common::PlatformError::Invalid, "no power service");
            return std::make_unique<HeldPower>(live_);
        });
    }
    // Asks through a new client each time. False covers both a setting that is off and a client
    // that cannot be made.
    static bool wakeOnWireless() {
        auto client = platform::wifi::WiFiManagerClient::create();
        return client && client->wakeOnWireless();
    }

    const std::string service_ = "_tamsor-mobdev2._tcp,024a0126";
    bool powerWorks_ = true;
    int registrations_ = 0;
    int live_ = 0;
};

TEST_F(PowerRegistrationTest, PowerIsRegisteredOnceAndHoldsWakeOnWirelessUntilCancelled) {
    ASSERT_TRUE(dns_register_power());
    EXPECT_EQ(live_, 1);
    EXPECT_TRUE(wakeOnWireless());
    ASSERT_TRUE(dns_register_power());
    EXPECT_EQ(registrations_, 1) << "a complete power registration is not made again";

    ASSERT_EQ(dns_register(store_, service_, true, true), 1);
    dns_unregister(true, true);
    EXPECT_TRUE(registered().empty());
    EXPECT_EQ(live_, 1) << "cancelling the network registrations keeps power";
    EXPECT_TRUE(wakeOnWireless());
    dns_unregister(false, false, true);
    EXPECT_EQ(live_, 0);
    EXPECT_FALSE(wakeOnWireless());
}

TEST_F(PowerRegistrationTest, IncompletePowerRegistrationHoldsNothing) {
    // Each case breaks one half of the registration and leaves the other working, so whatever the
    // working half set up has to be undone.
    struct Case {
        const char* name;
        bool powerWorks;
        bool wifiReadable;
    } cases[] = {{"system power refused", false, true}, {"no Wi-Fi manager client", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        powerWorks_ = c.powerWorks;
        const auto wifiState = common::fs::hostPath(platform::wifi::kStateFile);
        std::filesystem::create_directories(wifiState.parent_path());
        // With no state file a client can still be made; with text that is no property list it
        // cannot. The temporary stream closes at the end of its statement, so the text is written
        // before the registration reads it.
        if (c.wifiReadable) std::filesystem::remove(wifiState);
        else std::ofstream(wifiState) << "not a property list";
        EXPECT_FALSE(dns_register_power());
        EXPECT_EQ(live_, 0) << "the half-made registration is released";
        EXPECT_FALSE(wakeOnWireless());
    }
    std::filesystem::remove(common::fs::hostPath(platform::wifi::kStateFile));
    powerWorks_ = true;
    EXPECT_TRUE(dns_register_power()) << "a later attempt makes it whole";
    EXPECT_EQ(live_, 1);
}

TEST_F(PowerRegistrationTest, HostsResetOfTheAdvertsLeavesPowerRegistered) {
    ASSERT_TRUE(dns_register_power());
    data_ark_set_int(store_, "com.tamsor.mobile.wireless_brockel", "EnableWifiPairing", 1);
    ASSERT_TRUE(reset_adverts(store_));
    EXPECT_EQ(registered().count(std::string(kPairingEventName)), 1u);
    // The first reset left an advert in place, so the empty registry below shows that a failing
    // reset cancels the old adverts too.
    data_ark_set(store_, "com.tamsor.mobile.wireless_brockel", "InstanceName", common::Value(std::string(64, 'n')));
    EXPECT_FALSE(reset_adverts(store_));
    EXPECT_TRUE(registered().empty());
    EXPECT_EQ(live_, 1) << "a failed reset cancels the network registrations only";
    EXPECT_TRUE(wakeOnWireless());
}

}  // namespace
}  // namespace brockeld

#include "daemons/brockeld/services/NetworkPresence.h"

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "daemons/brockeld/BrockelTestSupport.h"
#include "daemons/brockeld/DataArk.h"
#include "platform/discovery/ServiceRegistry.h"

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
        dns_unregister(true, true);
        network_presence_environment_install({});
        data_ark_free(store_);
    }
    void pairedHosts(std::vector<common::Value> records) {
        network_presence_environment_install({.copy_pair_records = [records] { return records; }});
    }
    static common::Dictionary registered() { return *platform::discovery::registrations(); }

    common::testing::TempDeviceRoot root_;
    data_ark* store_ = nullptr;
};

TEST_F(NetworkPresenceTest, SubtypesAreAdlerFromZeroOncePerHost) {
    EXPECT_EQ(host_subtype("abc"), "024a0126");
    pairedHosts({dict({{"SystemBUID", "abc"}})});
    EXPECT_EQ(copy_mdns_service_string(), "_tamsor-mobdev2._tcp,024a0126");
    pairedHosts({dict({{"SystemBUID", "abc"}}), dict({{"SystemBUID", "abc"}}), dict({{"HostID", "no buid"}})});
    EXPECT_EQ(copy_mdns_service_string(), "_tamsor-mobdev2._tcp,024a0126");
    pairedHosts({});
    EXPECT_EQ(copy_mdns_service_string(), std::nullopt);
}

TEST_F(NetworkPresenceTest, RegistrationsAreRecordedAndCancelled) {
    const std::string service = "_tamsor-mobdev2._tcp,024a0126";
    ASSERT_EQ(dns_register(store_, service, true, true), 1);
    ASSERT_EQ(dns_register(store_, service, true, false), 1);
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
    data_ark_set(store_, "com.tamsor.mobile.wireless_brockel", "InstanceName", common::Value(std::string(64, 'n')));
    EXPECT_EQ(dns_register(store_, "_tamsor-mobdev2._tcp,1", true, true), 0);
    EXPECT_TRUE(registered().empty());
    EXPECT_EQ(dns_register(store_, std::nullopt, false, false), 0);
}

}  // namespace
}  // namespace brockeld

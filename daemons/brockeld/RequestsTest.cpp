#include "daemons/brockeld/Requests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/brockeld/BrockelConn.h"
#include "daemons/brockeld/BrockelTestSupport.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/Lockstart.h"

namespace brockeld {
namespace {

using common::Value;
using testing::dict;
using testing::HostEnd;
using testing::Served;

class BrockeldTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform_.properties = {{"ProductVersion", "9.1"}, {"SerialNumber", "SN123"}, {"ProductType", "Pennok5,1"},
                                {"BatteryCurrentCapacity", 80}, {"DeviceName", "Wrist"}, {"BuildVersion", "3T1"}};
        store_ = lockstart_local(platform_);
        platform_.posted.clear();
    }
    void TearDown() override { data_ark_free(store_); }
    void restart() {
        data_ark_free(store_);
        store_ = lockstart_local(platform_);
    }
    static Value get(std::optional<std::string> domain, std::string key) {
        auto m = dict({{"Request", "GetValue"}, {"Key", key}, {"ProtocolVersion", "2"}});
        if (domain) m.set("Domain", *domain);
        return m;
    }
    static Value set(std::string key, Value value) {
        return dict({{"Request", "SetValue"}, {"Key", key}, {"Value", value}, {"ProtocolVersion", "2"}});
    }

    common::testing::TempDeviceRoot root_;
    testing::FakePlatform platform_;
    data_ark* store_ = nullptr;
};

TEST_F(BrockeldTest, QueryTypeAndGoodbye) {
    Served served(store_, &platform_, kConnUSB);
    EXPECT_EQ(served.host().request(dict({{"Request", "QueryType"}})),
              dict({{"Request", "QueryType"}, {"Type", "com.tamsor.mobile.brockel"}}));
    EXPECT_EQ(served.host().request(dict({{"Request", "Goodbye"}})), dict({{"Request", "Goodbye"}}));
    EXPECT_TRUE(served.host().closedByPeer());
}

TEST_F(BrockeldTest, ConnectionEndsWithoutReplyOnWhatItCannotServe) {
    struct Case {
        int type;
        Value message;
    } cases[] = {
        {kConnUSB, dict({{"Label", "x"}})},
        {kConnUSB, dict({{"Request", "Bogus"}})},
        {kConnUSB, dict({{"Request", 7}})},
        {kConnLocal, dict({{"Request", "QueryType"}})},
        {kConnLocal, dict({{"Request", "StartSession"}})},
    };
    for (const auto& c : cases) {
        Served served(store_, &platform_, c.type);
        ASSERT_TRUE(served.host().send(c.message));
        EXPECT_TRUE(served.host().closedByPeer()) << c.message.description();
    }
}

TEST_F(BrockeldTest, HostWithoutSessionReadsOnlyOpenValues) {
    Served served(store_, &platform_, kConnUSB);
    auto& host = served.host();
    EXPECT_EQ(*host.request(get(std::nullopt, "ProductVersion"))->stringAt("Value"), "9.1");
    EXPECT_EQ(*host.request(get(std::nullopt, "ProtocolVersion"))->stringAt("Value"), "2");
    EXPECT_EQ(*host.request(get(std::nullopt, "ProductType"))->stringAt("Value"), "Pennok5,1");
    EXPECT_EQ(*host.request(get(std::nullopt, "SerialNumber"))->stringAt("Error"), "GetProhibited");
    EXPECT_EQ(*host.request(get(std::nullopt, "DevicePrivateKey"))->stringAt("Error"), "GetProhibited");

    auto whole = dict({{"Request", "GetValue"}, {"Domain", "com.tamsor.mobile.battery"}});
    auto reply = host.request(whole);
    EXPECT_EQ(reply->find("Value") ? *reply->find("Value") : Value(), Value(common::Dictionary{}));

    auto top = host.request(dict({{"Request", "GetValue"}}));
    const auto* values = top->dictionaryAt("Value");
    ASSERT_TRUE(values);
    EXPECT_TRUE(values->contains("ProductVersion"));
    EXPECT_TRUE(values->contains("DeviceName"));
    EXPECT_FALSE(values->contains("SerialNumber"));
}

TEST_F(BrockeldTest, NetworkConnectionKeepsTheDeviceAwakeUnderItsClientsName) {
    {
        Served usb(store_, &platform_, kConnUSB);
        usb.host().request(dict({{"Request", "QueryType"}}));
        EXPECT_TRUE(platform_.assertions.empty());
    }
    Served network(store_, &platform_, kConnNetwork);
    network.host().request(dict({{"Request", "QueryType"}}));
    EXPECT_EQ(platform_.assertions.size(), 1u);
    EXPECT_EQ(platform_.assertions.begin()->second, "com.tamsor.mobile.brockeld.active-connection");
    network.host().request(dict({{"Request", "QueryType"}, {"Label", "sync"}}));
    ASSERT_EQ(platform_.assertions.size(), 1u);
    EXPECT_EQ(platform_.assertions.begin()->second, "com.tamsor.mobile.brockeld.active-connection sync");
    network.finish();
    EXPECT_TRUE(platform_.assertions.empty());
}

TEST_F(BrockeldTest, PeerWithoutProtocolVersionGetsTheOlderErrors) {
    data_ark_set_attr(store_, std::nullopt, "Guarded", kAttrNeedsPasscode);
    platform_.lock = kLockStateNoPasscode;
    Served served(store_, &platform_, kConnUSB);
    auto reply = served.host().request(dict({{"Request", "SetValue"}, {"Key", "Guarded"}, {"Value", 1}}));
    EXPECT_EQ(*reply->stringAt("Error"), "MissingValue");  // PasscodeRequired is newer
    auto refused = served.host().request(dict({{"Request", "GetValue"}, {"Key", "SerialNumber"}}));
    EXPECT_EQ(*refused->stringAt("Error"), "GetProhibited");
}

TEST_F(BrockeldTest, SessionReadsAllButSecrets) {
    data_ark_set(store_, std::nullopt, "DevicePrivateKey", "secret");
    Served served(store_, &platform_, kConnUSB, std::nullopt, true);
    EXPECT_EQ(*served.host().request(get(std::nullopt, "SerialNumber"))->stringAt("Value"), "SN123");
    EXPECT_EQ(*served.host().request(get(std::nullopt, "DevicePrivateKey"))->stringAt("Error"), "GetProhibited");
    EXPECT_EQ(served.host().request(get("com.tamsor.mobile.restriction", "ProhibitAppInstall"))->boolAt("Value"), false);
}

TEST_F(BrockeldTest, LocalClientReadsOnlyItsEntitledKeys) {
    common::Dictionary rights{{"com.tamsor.private.brockel.finegrained-get", common::Array{"NULL/DeviceName"}}};
    Served served(store_, &platform_, kConnLocal, rights);
    EXPECT_EQ(*served.host().request(get(std::nullopt, "DeviceName"))->stringAt("Value"), "Wrist");
    auto refused = served.host().request(get(std::nullopt, "ProtocolVersion"));
    EXPECT_EQ(*refused->stringAt("Error"), "GetProhibited");
    EXPECT_NE(refused->stringAt("Warning")->find("finegrained-get"), std::string::npos);
    // Device properties are for the property library itself.
    auto property = served.host().request(get(std::nullopt, "ProductVersion"));
    EXPECT_NE(property->stringAt("Warning")->find("QNCopyAnswer(kQNProductVersion)"), std::string::npos);
}

TEST_F(BrockeldTest, EntitlementEntries) {
    conn_state local;
    local.connection_type = kConnLocal;
    conn_state usb;
    usb.connection_type = kConnUSB;
    const common::Dictionary rights{
        {"com.tamsor.private.brockel.finegrained-get", common::Array{"com.tamsor.mobile.battery/BatteryCurrentCapacity", "NULL/Key"}},
        {"com.tamsor.private.brockel.finegrained-set", "NULL/Key"},
    };
    const common::Dictionary query{{"com.tamsor.private.brockel.brockel_query", true}};
    const common::Dictionary queryNotBool{{"com.tamsor.private.brockel.brockel_query", "yes"}};
    struct Case {
        const conn_state* state;
        const common::Dictionary* rights;
        std::optional<std::string> label;
        Name domain;
        Name key;
        int operation;
        bool allowed;
    } cases[] = {
        {&usb, nullptr, {}, {}, "Any", kRequestSetValue, true},
        {&local, nullptr, {}, {}, "Key", kRequestGetValue, false},
        {&local, &rights, {}, "com.tamsor.mobile.battery", "BatteryCurrentCapacity", kRequestGetValue, true},
        {&local, &rights, {}, "com.tamsor.mobile.battery", "BatteryIsCharging", kRequestGetValue, false},
        {&local, &rights, {}, {}, "Key", kRequestGetValueQD, true},
        {&local, &rights, {}, {}, "Key", kRequestSetValue, false},  // not an array
        {&local, &rights, {}, {}, "Key", kRequestRemoveValue, false},
        {&local, &query, "brockel_query", "any", "thing", kRequestRemoveValue, true},
        {&local, &query, "other", "any", "thing", kRequestGetValue, false},
        {&local, &queryNotBool, "brockel_query", "any", "thing", kRequestGetValue, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(entitled_for_value(c.state, c.label, c.rights, c.domain, c.key, c.operation), c.allowed)
            << c.domain.value_or("NULL") << "/" << c.key.value_or("NULL") << " op " << c.operation;
}

TEST_F(BrockeldTest, LocalWritesNeedTheirEntitlement) {
    {
        Served served(store_, &platform_, kConnLocal, common::Dictionary{});
        auto reply = served.host().request(set("Color", "red"));
        EXPECT_EQ(*reply->stringAt("Error"), "SetProhibited");
        EXPECT_NE(reply->stringAt("Warning")->find("finegrained-set"), std::string::npos);
        auto removal = served.host().request(dict({{"Request", "RemoveValue"}, {"Key", "ProtocolVersion"}}));
        EXPECT_EQ(*removal->stringAt("Error"), "RemoveProhibited");
    }
    EXPECT_FALSE(data_ark_exists(store_, std::nullopt, "Color"));
    common::Dictionary rights{{"com.tamsor.private.brockel.finegrained-set", common::Array{"NULL/Color"}}};
    Served served(store_, &platform_, kConnLocal, rights);
    EXPECT_EQ(served.host().request(set("Color", "red"))->find("Error"), nullptr);
    EXPECT_EQ(data_ark_copy(store_, std::nullopt, "Color"), Value("red"));
}

TEST_F(BrockeldTest, DeviceNameFromAnEntitledLocalClient) {
    common::Dictionary rights{{"com.tamsor.private.brockel.finegrained-set", common::Array{"NULL/DeviceName"}}};
    Served served(store_, &platform_, kConnLocal, rights);
    EXPECT_EQ(served.host().request(set("DeviceName", "Ann's Watch"))->find("Error"), nullptr);
    EXPECT_EQ(platform_.computer_name, "Ann's Watch");
    EXPECT_EQ(platform_.host_name, "Anns-Watch");
    EXPECT_EQ(platform_.posted, std::vector<std::string>{"com.tamsor.mobile.brockel.device_name_changed"});

    EXPECT_EQ(*served.host().request(set("DeviceName", std::string(64, 'a')))->stringAt("Error"), "SetProhibited");
    EXPECT_EQ(*served.host().request(set("DeviceName", 5))->stringAt("Error"), "SetProhibited");
    platform_.name_change_allowed = false;
    EXPECT_EQ(*served.host().request(set("DeviceName", "Other"))->stringAt("Error"), "SetProhibited");
    EXPECT_EQ(platform_.computer_name, "Ann's Watch");
}

TEST_F(BrockeldTest, TimeZonesOutsideTheDatabaseAreRefused) {
    common::Dictionary rights{{"com.tamsor.private.brockel.finegrained-set", common::Array{"NULL/TimeZone"}}};
    Served served(store_, &platform_, kConnLocal, rights);
    for (const char* zone : {"Mars/Olympus", "../../etc/passwd", "Europe.Paris", ""})
        EXPECT_EQ(*served.host().request(set("TimeZone", zone))->stringAt("Error"), "SetProhibited") << zone;
    EXPECT_EQ(platform_.time_zone, "Europe/Paris");
    EXPECT_EQ(served.host().request(set("TimeZone", "America/New_York"))->find("Error"), nullptr);
    EXPECT_EQ(platform_.time_zone, "America/New_York");
}

TEST_F(BrockeldTest, UntrustedHostIdWithoutSession) {
    Served served(store_, &platform_, kConnUSB);
    EXPECT_EQ(served.host().request(set("UntrustedHostBUID", std::string(50, 'h')))->find("Error"), nullptr);
    EXPECT_EQ(*served.host().request(set("UntrustedHostBUID", std::string(51, 'h')))->stringAt("Error"), "SetProhibited");
    EXPECT_EQ(*served.host().request(set("Other", 1))->stringAt("Error"), "SetProhibited");
    EXPECT_EQ(*served.host().request(get(std::nullopt, "UntrustedHostBUID"))->stringAt("Value"), std::string(50, 'h'));
}

TEST_F(BrockeldTest, ValuesPersistAcrossRestartWithoutUnsavedOnes) {
    {
        Served served(store_, &platform_, kConnUSB, std::nullopt, true);
        served.host().request(set("Color", "blue"));
        served.host().request(set("UntrustedHostBUID", "host"));
        served.finish();
    }
    const auto file = *common::plist::readFile(common::fs::hostPath(kDataArkPath));
    EXPECT_TRUE(file.contains("-Color"));
    EXPECT_FALSE(file.contains("-UntrustedHostBUID"));
    EXPECT_FALSE(file.contains("-ProductType"));
    restart();
    EXPECT_EQ(data_ark_copy(store_, std::nullopt, "Color"), Value("blue"));
    EXPECT_TRUE(data_ark_has_attr(store_, std::nullopt, "UntrustedHostBUID", kAttrSettableWithoutSession));
}

TEST_F(BrockeldTest, SaveValueSavesAtOnceOnlyWithTheHandshake) {
    common::Dictionary rights{{"com.tamsor.private.brockel.finegrained-set", common::Array{"NULL/A"}},
                              {"com.tamsor.brockeld.allow-save-value", true}};
    Served served(store_, &platform_, kConnLocal, rights);
    auto reply = served.host().request(dict({{"Request", "SaveValue"}, {"Key", "A"}, {"Value", 1}}));
    EXPECT_EQ(reply->find("Error"), nullptr);
    // The save follows the reply; the next reply comes after it.
    served.host().request(get(std::nullopt, "A"));
    EXPECT_FALSE(data_ark_dirty(store_));
    EXPECT_TRUE(common::plist::readFile(common::fs::hostPath(kDataArkPath))->contains("-A"));
}

TEST_F(BrockeldTest, MalformedValueRequests) {
    Served served(store_, &platform_, kConnUSB, std::nullopt, true);
    EXPECT_EQ(*served.host().request(dict({{"Request", "SetValue"}, {"Key", "A"}}))->stringAt("Error"), "MissingKey");
    EXPECT_EQ(*served.host().request(dict({{"Request", "SetValue"}, {"Value", 1}}))->stringAt("Error"), "MissingKey");
    EXPECT_EQ(*served.host().request(dict({{"Request", "RemoveValue"}}))->stringAt("Error"), "MissingValue");
    EXPECT_EQ(*served.host().request(get(std::nullopt, "Nothing"))->stringAt("Error"), "MissingValue");
    EXPECT_EQ(*served.host().request(set("ProductType", "x"))->stringAt("Error"), "SetProhibited");
}

}  // namespace
}  // namespace brockeld

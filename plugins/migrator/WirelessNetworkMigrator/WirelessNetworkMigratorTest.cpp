#include "plugins/migrator/WirelessNetworkMigrator/WirelessNetworkMigrator.h"
#include "platform/device/DeviceModels.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Capture.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "platform/device/DeviceTestSupport.h"
#include "platform/netconfig/NetworkPreferences.h"

namespace {

namespace wifi = platform::wifi;
using common::Array;
using common::Dictionary;
using common::Value;

Dictionary network(const char* ssid, Dictionary extra = {}) {
    Dictionary record{{"SSID_STR", ssid}, {"Enabled", true}};
    for (auto& [key, value] : extra) record[key] = value;
    return record;
}

class WirelessNetworkMigratorTest : public platform::device::testing::InProcessDeviceTest {
protected:
    void writePlist(const std::string& devicePath, Dictionary contents) {
        const auto host = common::fs::hostPath(devicePath);
        ASSERT_TRUE(common::fs::makeDirectories(host.parent_path()));
        ASSERT_TRUE(common::fs::writeFileAtomically(host, common::plist::writeXml(Value(std::move(contents))).value()));
    }
    void writeState(std::optional<int> version, Array networks, Dictionary properties = {}) {
        if (version) properties[std::string(wifi::kPreferencesVersionKey)] = *version;
        writePlist(wifi::kStateFile, {{"Properties", std::move(properties)}, {"Networks", std::move(networks)}});
    }
    Dictionary state() { return wifi::WiFiManagerClient::storedState().value(); }
    Dictionary properties() { return *state().at("Properties").dictionary(); }
    Dictionary networkNamed(const char* ssid) {
        const Dictionary current = state();
        for (const Value& record : *current.at("Networks").array())
            if (record.dictionary()->at("SSID_STR") == Value(ssid)) return *record.dictionary();
        ADD_FAILURE() << "no network " << ssid;
        return {};
    }
    bool run() { return WirelessNetworkMigrator().performMigration(); }
    common::log::Capture capture;
};

TEST_F(WirelessNetworkMigratorTest, TheLadderRunsEveryRowFromTheStoredVersion) {
    struct Case {
        const char* name;
        std::optional<int> version;
        bool earlyRowsRan;  // rows 0 and 1: ad-hoc networks disabled, association mode 1
        bool lateRowsRan;   // rows 4 and 7: orphaned clean-up flag, home network enabled
        int versionAfter;
        const char* logged;
    };
    const Case cases[] = {
        {"no stored version", std::nullopt, true, true, 9, "updated preferences version from 0 to 9"},
        {"version 4", 4, false, true, 9, "updated preferences version from 4 to 9"},
        {"current", 9, false, false, 9, "updated preferences version from 9 to 9"},
        {"newer than this build", 12, false, false, 12, "updated preferences version from 12 to 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeState(c.version, {network("adhoc", {{"AdHoc", true}}),
                               network("home", {{"NetworkOfInterestType", 1}, {"Enabled", false}})});
        EXPECT_TRUE(run());
        EXPECT_EQ(networkNamed("adhoc").at("Enabled"), Value(!c.earlyRowsRan));
        EXPECT_EQ(state().count("AssociationMode"), c.earlyRowsRan ? 1u : 0u);
        EXPECT_EQ(properties().count(std::string(wifi::kPreferencesIsOrphanedSCCleanUpRequiredKey)), c.lateRowsRan ? 1u : 0u);
        EXPECT_EQ(networkNamed("home").at("Enabled"), Value(c.lateRowsRan));
        EXPECT_EQ(properties().at(std::string(wifi::kPreferencesVersionKey)), Value(c.versionAfter));
        EXPECT_TRUE(capture.contains(c.logged));
    }
}

TEST_F(WirelessNetworkMigratorTest, NetworkStepsChangeOnlyTheNetworksTheyConcern) {
    auto date = [](double s) { return Value(common::Date{s}); };
    const Value bss(Array{Value(Dictionary{{"BSSID", "a"}, {"LEAKY_AP_LEARNED_DATA", "x"}}), Value(Dictionary{{"BSSID", "b"}})});
    writeState(std::nullopt,
               {network("h1", {{"Directed", true}, {"LastUsed", date(10)}}), network("h2", {{"Directed", true}, {"LastUsed", date(50)}}),
                network("h3", {{"Directed", true}, {"LastUsed", date(30)}}), network("h4", {{"Directed", true}}),
                network("h5", {{"Directed", true}, {"LastUsed", date(40)}}),
                network("eap", {{"EAP", true}, {"AcceptEAPTypes", Array{13, 17, 25, 17}}}),
                network("eap-profile", {{"EAP", true}, {"ProfileBased", true}, {"AcceptEAPTypes", Array{17}}}),
                network("captive", {{std::string(wifi::kCaptiveBypassKey), true}, {"networkChannelListKey", Array{1, 6}}}),
                network("captive-carrier", {{"CarrierBundleBased", true}, {std::string(wifi::kCaptiveBypassKey), true}}),
                network("leaky", {{std::string(wifi::kKnownBSSListKey), bss}, {"LEAKY_AP_LEARNED_DATA", "y"}})});
    EXPECT_TRUE(run());

    // The three most recently used hidden networks stay directed.
    for (const char* kept : {"h2", "h5", "h3"}) EXPECT_EQ(networkNamed(kept).at("Directed"), Value(true)) << kept;
    for (const char* cleared : {"h1", "h4"}) EXPECT_EQ(networkNamed(cleared).at("Directed"), Value(false)) << cleared;
    EXPECT_TRUE(capture.contains("-[WirelessNetworkMigrator patchHiddenNetworks:] #5"));

    EXPECT_EQ(networkNamed("eap").at("AcceptEAPTypes"), Value(Array{13, 25, 17}));
    EXPECT_EQ(networkNamed("eap-profile").at("AcceptEAPTypes"), Value(Array{17}));
    EXPECT_EQ(networkNamed("captive").count(std::string(wifi::kCaptiveBypassKey)), 0u);
    EXPECT_EQ(networkNamed("captive").count("networkChannelListKey"), 0u);
    EXPECT_EQ(networkNamed("captive-carrier").count(std::string(wifi::kCaptiveBypassKey)), 1u);
    const Value cleanBss(Array{Value(Dictionary{{"BSSID", "a"}}), Value(Dictionary{{"BSSID", "b"}})});
    EXPECT_EQ(networkNamed("leaky").at(std::string(wifi::kKnownBSSListKey)), cleanBss);
    EXPECT_EQ(networkNamed("leaky").count("LEAKY_AP_LEARNED_DATA"), 0u);
}

TEST_F(WirelessNetworkMigratorTest, SettingsPreferencesMoveIntoTheWiFiManager) {
    auto settings = common::prefs::Preferences::forDomain("com.tamsor.preferences").value();
    ASSERT_TRUE(settings.setValue("WiFiSettingsLogging", true));
    ASSERT_TRUE(settings.setValue("WiFiATJPickerLogging", false));
    ASSERT_TRUE(settings.setValue("WiFiKnownNetworks", Array{}));
    writeState(3, {});
    EXPECT_TRUE(run());
    EXPECT_FALSE(settings.copyValue("WiFiSettingsLogging"));
    EXPECT_TRUE(settings.copyValue("WiFiATJPickerLogging"));  // false: left where it was
    EXPECT_FALSE(settings.copyValue("WiFiKnownNetworks"));
    // Set by the move, then cleared again on a customer build by the internal-settings reset.
    EXPECT_EQ(properties().count(std::string(wifi::kLoggingSettingsEnabledKey)), 0u);
    EXPECT_TRUE(capture.contains("-[WirelessNetworkMigrator migratePreferencesToWiFiDomain:]: successful"));
}

TEST_F(WirelessNetworkMigratorTest, InternalSettingsAreResetOnlyOnCustomerBuilds) {
    for (bool internal : {false, true}) {
        SCOPED_TRACE(internal ? "internal build" : "customer build");
        ASSERT_TRUE(device_->setProperties({{"InternalBuild", internal}}));
        writeState(9, {}, {{std::string(wifi::kLoggingEnabledKey), true}, {std::string(wifi::kShowKnownNetworksUIKey), true}});
        EXPECT_TRUE(run());
        EXPECT_EQ(properties().count(std::string(wifi::kLoggingEnabledKey)), internal ? 1u : 0u);
        EXPECT_EQ(properties().count(std::string(wifi::kShowKnownNetworksUIKey)), internal ? 1u : 0u);
    }
    EXPECT_TRUE(capture.contains("-[WirelessNetworkMigrator resetInternalSettings:]: skip it for internal builds..."));
}

TEST_F(WirelessNetworkMigratorTest, WAPIIsTurnedOffOnlyOnModelsWithoutIt) {
    for (std::string_view model : {platform::device::models::kWithoutWAPISupport.front(),
                                   platform::device::models::kSimulatedProductType}) {
        SCOPED_TRACE(model);
        ASSERT_TRUE(device_->setProperties({{"ProductType", std::string(model)}}));
        writeState(6, {}, {{"WAPIEnabled", true}});
        EXPECT_TRUE(run());
        EXPECT_EQ(properties().at("WAPIEnabled"), Value(!WirelessNetworkMigrator::lacksWAPISupport(model)));
    }
}

TEST_F(WirelessNetworkMigratorTest, PowerComesOnUnlessInAirplaneMode) {
    const std::string radios = std::string(platform::netconfig::kPreferencesDirectory) + "/com.tamsor.radios.plist";
    struct Case {
        const char* name;
        std::optional<Value> airplane;  // none: no radios file
        bool powered;
    };
    const Case cases[] = {{"no radios file", std::nullopt, true}, {"airplane mode off", Value(false), true},
                          {"airplane mode on", Value(true), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(common::fs::hostPath(radios));
        if (c.airplane) writePlist(radios, {{"AirplaneMode", *c.airplane}});
        writeState(9, {});
        EXPECT_TRUE(run());
        EXPECT_EQ(state().count("Power"), c.powered ? 1u : 0u);
    }
    EXPECT_TRUE(capture.contains("WirelessNetworkMigrator: in airplane mode, not turning WiFi on"));
}

TEST_F(WirelessNetworkMigratorTest, AManagerWithoutStateOrNetworksStillSucceeds) {
    EXPECT_TRUE(run());  // no state at all: every step finds nothing
    EXPECT_EQ(properties().at(std::string(wifi::kPreferencesVersionKey)), Value(9));

    const auto host = common::fs::hostPath(wifi::kStateFile);
    std::ofstream(host) << "garbage";
    EXPECT_TRUE(run());
    EXPECT_TRUE(capture.contains("failed to create wifi manager client"));
}

}  // namespace

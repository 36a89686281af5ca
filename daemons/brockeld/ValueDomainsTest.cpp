// The value domains that mirror device settings, switches and facts, through the request loop
// of a host in a session.

#include <gtest/gtest.h>
#include "platform/device/DeviceModels.h"

#include <filesystem>
#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelTestSupport.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/DebugSwitches.h"
#include "daemons/brockeld/ComponentDomains.h"
#include "daemons/brockeld/DeviceInfoValues.h"
#include "daemons/brockeld/DiskUsage.h"
#include "daemons/brockeld/InternationalValues.h"
#include "daemons/brockeld/Lockstart.h"
#include "common/fs/StateFile.h"
#include "platform/accessibility/AccessibilitySettings.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/checkpointvalues/CheckpointValues.h"
#include "platform/telephony/TelephonyClient.h"
#include "platform/testkit/Processes.h"
#include "platform/wifi/WiFiManagerClient.h"

namespace brockeld {
namespace {

using common::Value;
using testing::dict;
using testing::Served;

constexpr const char* kIntl = "com.tamsor.international";
constexpr const char* kDebug = "com.tamsor.mobile.debug";

Value get(std::optional<std::string> domain, std::optional<std::string> key) {
    auto m = dict({{"Request", "GetValue"}, {"ProtocolVersion", "2"}});
    if (domain) m.set("Domain", *domain);
    if (key) m.set("Key", *key);
    return m;
}

Value set(std::optional<std::string> domain, std::string key, Value value) {
    auto m = dict({{"Request", "SetValue"}, {"Key", key}, {"Value", value}, {"ProtocolVersion", "2"}});
    if (domain) m.set("Domain", *domain);
    return m;
}

std::filesystem::path host(std::string_view devicePath) { return common::fs::hostPath(devicePath); }

void touch(std::string_view devicePath) {
    std::filesystem::create_directories(host(devicePath).parent_path());
    std::ofstream(host(devicePath)) << "log";
}

class ValueDomainsTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform_.properties = {{"DeviceName", "Wrist"},
                                {"ProductType", std::string(platform::device::models::kSimulatedProductType)},
                                {"HasBaseband", true},
                                {"SupportedKeyboards", common::Array{"en_US", "fr_FR", "th_TH"}}};
        platform_.system_languages = common::Array{"en", "en-GB", "fr", "th", "de"};
        platform_.localizations[std::string(kSettingsBundlePath)] = common::Array{"en", "fr", "th"};
        platform_.preferences["/TamsorLanguages"] = common::Array{"en", "fr"};
        platform_.preferences["/TamsorKeyboards"] = common::Array{"en_US"};
        start();
    }
    void TearDown() override {
        served_.reset();
        wait_for_application_usage();  // a whole-domain read starts one too
        data_ark_free(store_);
        gExtendedLogging = true;
        gLogToDisk = true;
    }
    void start() {
        served_.reset();
        wait_for_application_usage();
        if (store_) data_ark_free(store_);
        store_ = lockstart_local(platform_);
        platform_.posted.clear();
        served_ = std::make_unique<Served>(store_, &platform_, kConnUSB, std::nullopt, true);
    }
    Value request(const Value& message) { return *served_->host().request(message); }
    std::optional<Value> pref(std::string_view domain, std::string_view key) {
        return platform_.copy_preference(key, domain.empty() ? std::nullopt : std::optional<std::string_view>(domain));
    }
    static std::optional<std::string> error(const Value& reply) {
        const std::string* e = reply.stringAt("Error");
        return e ? std::optional<std::string>(*e) : std::nullopt;
    }

    common::testing::TempDeviceRoot root_;
    testing::FakePlatform platform_;
    data_ark* store_ = nullptr;
    std::unique_ptr<Served> served_;
};

TEST_F(ValueDomainsTest, SupportedLanguagesAndLocalesAtStart) {
    // en-GB is shown the "en" localization and de none: neither is supported.
    EXPECT_EQ(data_ark_copy(store_, kIntl, "SupportedLanguages"), Value(common::Array{"en", "fr", "th"}));
    auto locales = data_ark_copy(store_, kIntl, "SupportedLocales");
    ASSERT_TRUE(locales && locales->array());
    const auto& list = *locales->array();
    for (const char* expected : {"en_US", "en_GB", "fr_FR", "fr_CA", "th_TH"})
        EXPECT_NE(std::find(list.begin(), list.end(), Value(expected)), list.end()) << expected;
    for (const char* absent : {"de_DE", "en", "ja_JP"})
        EXPECT_EQ(std::find(list.begin(), list.end(), Value(absent)), list.end()) << absent;
    EXPECT_EQ(data_ark_copy(store_, kIntl, "Language"), Value("en"));
    EXPECT_EQ(error(request(set(kIntl, "SupportedLanguages", common::Array{"de"}))), "SetProhibited");
}

TEST_F(ValueDomainsTest, InternationalWritesAreCheckedAgainstWhatIsSupported) {
    struct Case {
        const char* key;
        Value value;
        bool accepted;
    } cases[] = {
        {"Language", "de", false},       {"Language", "en-GB", false}, {"Locale", "de_DE", false},
        {"Locale", "xx", false},         {"Keyboard", "de_DE", false}, {"Locale", "fr_CA", true},
        {"Locale", "th_TH@calendar=buddhist", true},                   {"Keyboard", "fr_FR", true},
        {"Language", 7, true},  // not a string: stored without effect
    };
    for (const auto& c : cases) {
        auto reply = request(set(kIntl, c.key, c.value));
        EXPECT_EQ(!error(reply), c.accepted) << c.key << " " << c.value.description();
    }
    EXPECT_EQ(pref("", "TamsorLocale"), Value("th_TH"));  // the Thai rule applies before the effect
    EXPECT_EQ(pref("", "TamsorKeyboards"), Value(common::Array{"fr_FR", "en_US"}));
    EXPECT_EQ(pref("", "TamsorLanguages"), Value(common::Array{"en", "fr"}));
}

TEST_F(ValueDomainsTest, LanguageMovesToTheFrontAndSetsContactOrders) {
    EXPECT_FALSE(error(request(set(kIntl, "Language", "fr"))));
    EXPECT_EQ(pref("", "TamsorLanguages"), Value(common::Array{"fr", "en"}));
    EXPECT_EQ(pref("com.tamsor.oberinwelko", "BrockelSetLanguage"), Value(true));
    EXPECT_EQ(platform_.posted, (std::vector<std::string>{"com.tamsor.language.changed",
                                                          "TamsorLanguagePreferencesChangedNotification"}));
    EXPECT_FALSE(pref("com.tamsor.PeoplePicker", "contactsSortOrder"));
    EXPECT_FALSE(error(request(set(kIntl, "Language", "th"))));
    EXPECT_EQ(pref("com.tamsor.PeoplePicker", "contactsSortOrder"), Value(0));
    EXPECT_FALSE(pref("com.tamsor.PeoplePicker", "personNameOrdering"));
    EXPECT_EQ(*request(get(kIntl, "Language")).stringAt("Value"), "th");
}

TEST_F(ValueDomainsTest, KeyboardAlreadyFirstChangesNothing) {
    EXPECT_FALSE(error(request(set(kIntl, "Keyboard", "en_US"))));
    EXPECT_TRUE(platform_.posted.empty());
    EXPECT_FALSE(error(request(set(kIntl, "Keyboard", "th_TH"))));
    EXPECT_EQ(platform_.posted, std::vector<std::string>{"TamsorKeyboardsPreferencesChangedNotification"});
    EXPECT_EQ(*request(get(kIntl, "Keyboard")).stringAt("Value"), "th_TH");
}

TEST_F(ValueDomainsTest, VpnSwitchWritesTheComponentsConfiguration) {
    const auto file = host(std::string(kSystemConfigurationDirectory) + "/com.tamsor.ipsec.plist");
    EXPECT_EQ(request(get(kDebug, "EnableVPNLogs")).boolAt("Value"), false);
    EXPECT_FALSE(error(request(set(kDebug, "EnableVPNLogs", true))));
    const Value global = *common::plist::readFile(file)->find("Global");
    EXPECT_EQ(global, Value(common::Dictionary{{"DebugLevel", 2}, {"DebugLogfile", "/var/log/racoon.log"}}));
    EXPECT_EQ(request(get(kDebug, "EnableVPNLogs")).boolAt("Value"), true);

    EXPECT_FALSE(error(request(set(kDebug, "EnableVPNLogs", "yes"))));  // stored, nothing changed
    EXPECT_EQ(*common::plist::readFile(file)->find("Global"), global);

    request(set(kDebug, "EnableVPNLogs", false));
    EXPECT_EQ(common::plist::readFile(file)->find("Global")->find("DebugLevel")->asInt64(), 0);
    EXPECT_EQ(*common::plist::readFile(file)->find("Global")->stringAt("DebugLogfile"), "/var/log/racoon.log");
}

TEST_F(ValueDomainsTest, ThermalAndEapolSwitches) {
    const auto dir = std::string(kSystemConfigurationDirectory);
    request(set(kDebug, "EnableCLTMTGraphLogs", true));
    auto thermal = *common::plist::readFile(host(dir + "/OSThermalStatus.plist"));
    EXPECT_EQ(*thermal.stringAt("tGraphLogFile"), "/var/logs/tGraph.csv");
    // Both thermal switches read the one logging flag.
    EXPECT_EQ(request(get(kDebug, "EnableCLTMLogs")).boolAt("Value"), true);
    request(set(kDebug, "Enable8021XLogs", true));
    EXPECT_EQ(common::plist::readFile(host(dir + "/com.tamsor.eapolclient.plist"))->find("LogFlags")->asInt64(), -1);
    request(set(kDebug, "Enable8021XLogs", false));
    EXPECT_EQ(request(get(kDebug, "Enable8021XLogs")).boolAt("Value"), false);
}

TEST_F(ValueDomainsTest, MediaStreamSwitchWritesEveryTrace) {
    request(set(kDebug, "EnableMediaStreamLogs", true));
    EXPECT_EQ(pref("com.tamsor.rezizuzev", "playmon_trace"), Value(2));
    EXPECT_EQ(pref("com.tamsor.rezizuzev", "videomentor_trace"), Value(1));
    EXPECT_EQ(request(get(kDebug, "EnableMediaStreamLogs")).boolAt("Value"), true);
    request(set(kDebug, "EnableMediaStreamLogs", false));
    for (const char* trace : {"stream_trace", "fhttpchunk_alt_trace", "fhttpchunk_trace", "fp_trace", "crabs_trace",
                              "playmon_trace", "FormatReaderLoaderTrace", "DiskCacheRepository", "faq_trace",
                              "boss_trace", "videomentor_trace"})
        EXPECT_EQ(pref("com.tamsor.rezizuzev", trace), Value(0)) << trace;
}

TEST_F(ValueDomainsTest, RemoveSwitchesDeleteTheirFileWhateverTheValue) {
    touch("/var/log/wifimanager.log");
    touch("/Library/Logs/CrashReporter/*.thermstats");
    touch("/Library/Logs/CrashReporter/a.thermstats");
    EXPECT_FALSE(error(request(set(kDebug, "RemoveWiFiManagerLogs", "anything"))));
    EXPECT_FALSE(std::filesystem::exists(host("/var/log/wifimanager.log")));
    EXPECT_FALSE(error(request(set(kDebug, "RemoveWiFiManagerLogs", 1))));  // nothing left to delete
    request(set(kDebug, "RemoveCLTMThermstatLogs", true));
    EXPECT_FALSE(std::filesystem::exists(host("/Library/Logs/CrashReporter/*.thermstats")));
    EXPECT_TRUE(std::filesystem::exists(host("/Library/Logs/CrashReporter/a.thermstats")));
    EXPECT_EQ(remove_log_file("test", "/var/log/wifimanager.log"), 0);
}

TEST_F(ValueDomainsTest, SwitchesWithoutReaderAnswerTheLastValue) {
    EXPECT_EQ(error(request(get(kDebug, "EnableWiFiManagerLogs"))), "MissingValue");
    request(set(kDebug, "EnableWiFiManagerLogs", true));
    EXPECT_EQ(request(get(kDebug, "EnableWiFiManagerLogs")).boolAt("Value"), true);
}

TEST_F(ValueDomainsTest, WiFiManagerLogsAreSwitchedInTheManager) {
    request(set(kDebug, "EnableWiFiManagerLogs", true));
    auto client = platform::wifi::WiFiManagerClient::create();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->copyProperty(platform::wifi::kLoggingFileKey), Value("/var/log/wifimanager.log"));
    EXPECT_EQ(client->copyProperty(platform::wifi::kLoggingFileEnabledKey), Value(true));
    request(set(kDebug, "EnableWiFiManagerLogs", false));
    EXPECT_EQ(client->copyProperty(platform::wifi::kLoggingFileEnabledKey), Value(false));
    request(set(kDebug, "EnableWiFiManagerLogs", "yes"));  // not a boolean: nothing changes
    EXPECT_EQ(client->copyProperty(platform::wifi::kLoggingFileEnabledKey), Value(false));
}

TEST_F(ValueDomainsTest, DaemonLoggingSwitches) {
    request(set(kDebug, "EnableBrockelExtendedLogging", false));
    EXPECT_FALSE(gExtendedLogging.load());
    EXPECT_EQ(pref("com.tamsor.mobile.brockeld", "ExtendedLogging"), Value(false));
    request(set(kDebug, "EnableBrockelLogToDisk", "no"));
    EXPECT_TRUE(gLogToDisk.load());
    request(set(kDebug, "EnableBrockelLogToDisk", false));
    EXPECT_FALSE(gLogToDisk.load());
    EXPECT_EQ(request(get(kDebug, "EnableBrockelLogToDisk")).boolAt("Value"), false);
    // The preferences decide at the next start.
    gLogToDisk = true;
    start();
    EXPECT_FALSE(gLogToDisk.load());
}

TEST_F(ValueDomainsTest, DeviceInformation) {
    platform_.nvram = common::Dictionary{{"boot-args", "-v"}};
    platform_.properties["SIMStatus"] = "kCTSIMSupportSIMStatusReady";
    platform_.properties["PhoneNumber"] = "";
    platform_.services["TamsorUSBDeviceAudioDevice"] = common::Array{dict({{"Path", "/usb/audio"}})};
    EXPECT_EQ(*request(get(std::nullopt, "NonVolatileRAM")).dictionaryAt("Value"),
              (common::Dictionary{{"boot-args", "-v"}}));
    EXPECT_EQ(*request(get(std::nullopt, "SIMStatus")).stringAt("Value"), "kCTSIMSupportSIMStatusReady");
    EXPECT_EQ(error(request(get(std::nullopt, "PhoneNumber"))), "MissingValue");
    EXPECT_EQ(request(get(std::nullopt, "IDAMConfig")).boolAt("Value"), true);

    struct Lock {
        int state;
        bool passwordProtected;
    } locks[] = {{-1, true}, {0, false}, {1, true}, {2, true}, {kLockStateNoPasscode, false}};
    for (const auto& lock : locks) {
        platform_.lock = lock.state;
        EXPECT_EQ(request(get(std::nullopt, "PasswordProtected")).boolAt("Value"), lock.passwordProtected) << lock.state;
    }
}

TEST_F(ValueDomainsTest, PhoneNumberIsFormattedForTheRegionAndTheCarrierBundleComesFromTelephony) {
    platform_.properties["PhoneNumber"] = "+14155550123";
    platform_.preferences["/TamsorLocale"] = "en_US";
    EXPECT_EQ(*request(get(std::nullopt, "PhoneNumber")).stringAt("Value"), "(415) 555-0123");
    platform_.preferences["/TamsorLocale"] = "en_GB";
    EXPECT_EQ(*request(get(std::nullopt, "PhoneNumber")).stringAt("Value"), "00 1 415-555-0123");

    using platform::telephony::TelephonySimulator;
    EXPECT_EQ(error(request(get(std::nullopt, "CarrierBundleInfo"))), "MissingValue");
    TelephonySimulator::setSubscription({0, "", "", std::nullopt});
    TelephonySimulator::setSubscription({1, "+14155550123", "Primary", std::nullopt});
    TelephonySimulator::setSubscription({2, "+14155550124", "Travel", std::nullopt});
    // Slot 0 is skipped and the first slot without a bundle is passed by.
    TelephonySimulator::setCarrierBundleLocation(0, "/System/Library/Carrier Bundles/zero.bundle");
    TelephonySimulator::setCarrierBundleLocation(2, "/System/Library/Carrier Bundles/two.bundle");
    std::filesystem::create_directories(host("/System/Library/Carrier Bundles/two.bundle"));
    ASSERT_TRUE(common::fs::writeFileAtomically(host("/System/Library/Carrier Bundles/two.bundle/Info.plist"),
                                                *common::plist::writeXml(dict({{"CFBundleIdentifier", "carrier.two"}})), 0644));
    EXPECT_EQ(*request(get(std::nullopt, "CarrierBundleInfo")).dictionaryAt("Value"),
              (common::Dictionary{{"CFBundleIdentifier", "carrier.two"}}));
    TelephonySimulator::reset();
}

TEST_F(ValueDomainsTest, ComponentDomainsAnswerFromTheirComponents) {
    // The checkpoint library's values: read, listed, and never set over.
    ASSERT_TRUE(platform::checkpointvalues::setValueForTesting("Seed", "kept"));
    const char* kCheckpoint = "com.tamsor.mobile.Melodra";
    EXPECT_EQ(*request(get(kCheckpoint, "Seed")).stringAt("Value"), "kept");
    EXPECT_EQ(error(request(set(kCheckpoint, "Seed", "other"))), "SetProhibited");
    EXPECT_EQ(error(request(set(kCheckpoint, "Free", "mine"))), std::nullopt);
    const Value checkpoint = request(get(kCheckpoint, std::nullopt));
    EXPECT_EQ(*checkpoint.dictionaryAt("Value"), (common::Dictionary{{"Free", "mine"}, {"Seed", "kept"}}));

    // The store's key-value service keeps what is set there; the value store does not.
    for (const char* store : {"com.tamsor.mobile.Melodra.store", "com.tamsor.melodrastored"}) {
        EXPECT_EQ(error(request(set(store, "Rating", 4))), std::nullopt) << store;
        EXPECT_FALSE(data_ark_exists(store_, store, "Rating")) << store;
        EXPECT_EQ(request(get(store, "Rating")).int64At("Value"), 4) << store;
        EXPECT_EQ(copy_melodra_value(store, "Rating"), Value(4)) << store;
        EXPECT_EQ(error(request(dict({{"Request", "RemoveValue"}, {"Domain", store}, {"Key", "Rating"}, {"ProtocolVersion", "2"}}))), std::nullopt);
        EXPECT_FALSE(copy_melodra_value(store, "Rating")) << store;
    }

    // The accessibility runtime takes its settings and their preference; the store keeps neither.
    const char* kAccessibility = "com.tamsor.Accessibility";
    EXPECT_EQ(error(request(set(kAccessibility, "MonoAudioEnabledByMelodra", true))), std::nullopt);
    EXPECT_EQ(platform::accessibility::copyMelodraPreference("MonoAudioEnabledByMelodra"), Value(true));
    EXPECT_EQ(pref(kAccessibility, "MonoAudioEnabledByMelodra"), Value(true));
    EXPECT_FALSE(data_ark_exists(store_, kAccessibility, "MonoAudioEnabledByMelodra"));
    EXPECT_EQ(request(get(kAccessibility, "MonoAudioEnabledByMelodra")).boolAt("Value"), true);
    const Value accessibility = request(get(kAccessibility, std::nullopt));
    EXPECT_EQ(*accessibility.dictionaryAt("Value"), (common::Dictionary{{"MonoAudioEnabledByMelodra", true}}));

    // The device makes no escrow bag for a new pairing.
    EXPECT_EQ(error(request(get(std::nullopt, "EscrowBag"))), "MissingValue");
}

// The device type is worked out once for the process's platform, the baseband's class with it.
TEST(DeviceTypeTest, WorkedOutOnceWithTheBasebandClass) {
    common::testing::TempDeviceRoot root;
    testing::FakePlatform platform;
    platform.properties = {{"ProductType", "Wrist9,1"}, {"HasBaseband", true}};
    const std::int32_t seven = 7;
    platform.registry["/baseband"] = common::Dictionary{{"class", Value::bytes(&seven, sizeof seven)}};
    const device_type& type = get_device_type_internal(platform);
    EXPECT_EQ(type.product_type, std::optional<std::string>("Wrist9,1"));
    EXPECT_TRUE(type.has_telephony);
    EXPECT_EQ(type.baseband_class, 7);
    platform.properties["ProductType"] = "Other1,1";
    EXPECT_EQ(&get_device_type_internal(platform), &type);
    EXPECT_EQ(get_device_type_internal(platform).product_type, std::optional<std::string>("Wrist9,1"));

    testing::FakePlatform odd;
    odd.registry["/baseband"] = common::Dictionary{{"class", Value::bytes(&seven, 2)}};
    EXPECT_EQ(getDeviceTreeInt(odd, "/baseband", "class"), -1);
    EXPECT_EQ(getDeviceTreeInt(odd, "/missing", "class"), -1);
}

TEST_F(ValueDomainsTest, DeveloperTools) {
    EXPECT_EQ(*request(get("com.tamsor.mobile.internal", "DevToolsAvailable")).stringAt("Value"), "None");
    std::filesystem::create_directories(host("/Developer"));
    EXPECT_EQ(*request(get("com.tamsor.mobile.internal", "DevToolsAvailable")).stringAt("Value"), "None");
    touch("/Developer/tool");
    EXPECT_EQ(*request(get("com.tamsor.mobile.internal", "DevToolsAvailable")).stringAt("Value"), "Internal");
}

// The device type is worked out once, at the first start: the preference is there before it.
class FakedMachineTest : public ValueDomainsTest {
protected:
    void SetUp() override {
        platform_.preferences["com.tamsor.mobile.brockeld/MachineHack"] = "anything";
        ValueDomainsTest::SetUp();
    }
};

TEST_F(FakedMachineTest, FakedMachineHasNoTelephony) {
    EXPECT_EQ(*request(get(std::nullopt, "ProductType")).stringAt("Value"), "Pennok5,1");
    EXPECT_EQ(*request(get(std::nullopt, "DeviceClass")).stringAt("Value"), "Pennok");
    EXPECT_EQ(request(get(std::nullopt, "TelephonyCapability")).boolAt("Value"), false);
    platform_.properties["PhoneNumber"] = "+15550100";
    const Value reply = request(get(std::nullopt, std::nullopt));
    const auto* top = reply.dictionaryAt("Value");
    ASSERT_TRUE(top);
    EXPECT_FALSE(top->contains("PhoneNumber"));
    // Without telephony VoidWarranty is refused.
    EXPECT_EQ(error(request(set("com.tamsor.mobile.internal", "VoidWarranty", true))), "SetProhibited");
}

TEST_F(ValueDomainsTest, DiskUsage) {
    const std::uint8_t stats[] = {53, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0};
    platform_.services["ZUZStorage"] = common::Array{dict(
        {{"Path", "/nand"}, {"Properties", dict({{"ExportBuffers", dict({{"13", Value::bytes(stats, sizeof stats)}})}})}})};
    platform_.properties["DiskUsage"] = dict({{"TotalDiskCapacity", 64}, {"AmountDataAvailable", 8}});
    std::filesystem::create_directories(host("/var/mobile/Library/Notes"));
    std::ofstream(host("/var/mobile/Library/Notes/n")) << std::string(10000, 'x');

    EXPECT_EQ(*request(get("com.tamsor.disk_usage", "NANDInfo")).find("Value"), Value::bytes(stats, sizeof stats));
    EXPECT_EQ(request(get("com.tamsor.disk_usage", "TotalDiskCapacity")).find("Value")->asInt64(), 64);
    EXPECT_EQ(error(request(get("com.tamsor.disk_usage", "NotesUsage"))), "MissingValue");  // factory only
    EXPECT_GE(request(get("com.tamsor.disk_usage.factory", "NotesUsage")).find("Value")->asInt64(), 10000);

    const Value reply = request(get("com.tamsor.disk_usage", std::nullopt));
    const auto* whole = reply.dictionaryAt("Value");
    ASSERT_TRUE(whole) << reply.description();
    EXPECT_EQ(*whole->at("CalculateDiskUsage").string(), "OkilyDokily");
    EXPECT_EQ(whole->at("AmountDataAvailable").asInt64(), 8);
    EXPECT_FALSE(whole->contains("TotalSystemCapacity"));
    EXPECT_FALSE(whole->contains("NotesUsage"));

    platform_.services.clear();
    EXPECT_EQ(error(request(get("com.tamsor.disk_usage", "NANDInfo"))), "MissingValue");
}

// CalculateDiskUsage starts the apps' usage in the background; its static part is summed once
// until the app registry says an app came or went.
TEST_F(ValueDomainsTest, ApplicationUsageIsCalculatedInTheBackgroundAndItsStaticPartKept) {
    const auto app = testing::appUsing;
    reset_application_usage_cache();
    ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install({app("com.example.one", 1000, 20)}));
    auto calculated = [&](std::int64_t expected) {
        EXPECT_EQ(*request(get("com.tamsor.disk_usage", "CalculateDiskUsage")).stringAt("Value"), "OkilyDokily");
        return platform::testkit::waitUntil([&] {
            const Value factory = request(get("com.tamsor.disk_usage.factory", "MobileApplicationUsage"));
            return request(get("com.tamsor.disk_usage", "MobileApplicationUsage")).int64At("Value") == expected &&
                   factory.int64At("Value") == expected;
        });
    };
    EXPECT_TRUE(calculated(1020));
    // A second app's bundle is not counted until the cache is reset; its data is.
    ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install({app("com.example.two", 300, 4)}));
    EXPECT_TRUE(calculated(1024));
    reset_application_usage_cache();
    EXPECT_TRUE(calculated(1324));
    // Not part of a whole-domain read.
    const Value whole = request(get("com.tamsor.disk_usage", std::nullopt));
    EXPECT_FALSE(whole.dictionaryAt("Value")->contains("MobileApplicationUsage"));
}

TEST_F(ValueDomainsTest, PhotoAndCameraUsageAreThePhotoLibrarysSize) {
    std::filesystem::create_directories(host("/var/mobile/Media/DCIM/100APPLE"));
    std::ofstream(host("/var/mobile/Media/DCIM/100APPLE/IMG_0001.JPG")) << std::string(40000, 'p');
    for (const char* key : {"PhotoUsage", "CameraUsage"}) {
        EXPECT_GE(request(get("com.tamsor.disk_usage.factory", key)).int64At("Value").value_or(0), 40000) << key;
        EXPECT_EQ(error(request(get("com.tamsor.disk_usage", key))), "MissingValue") << key;  // factory only
    }
}

TEST_F(ValueDomainsTest, PreferenceDomainsTakeOverTheirValues) {
    struct Case {
        const char* domain;
        const char* key;
        Value value;
        const char* prefDomain;  // where the value lands; null when it stays only in the store
        bool leavesTheStore;
    } cases[] = {
        {"com.tamsor.oberinwelko", "SetupState", "Done", "com.tamsor.oberinwelko", true},
        {"com.tamsor.mobilepennok", "Face", "round", "com.tamsor.mobilepennok.mobile-preferences-proxy", true},
        {"com.tamsor.mobile.backup", "Cloud", true, "com.tamsor.mobile.bcbackup", true},
        {"com.tamsor.mobile.user_preferences", "Theme", "dark", "com.tamsor.mobile.user_preferences", true},
        {"com.tamsor.MobileDeviceCrashCopy", "Other", true, "com.tamsor.MobileDeviceCrashCopy", true},
        {"com.tamsor.mobile.demo", "EnableTetheredDisplayPortMode", true, "", false},
        {"com.tamsor.mobile.user_preferences", "FileSharingEnabled", false, "", false},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(error(request(set(c.domain, c.key, c.value)))) << c.domain;
        EXPECT_EQ(pref(c.prefDomain, c.key), c.value) << c.domain;
        EXPECT_EQ(data_ark_exists(store_, c.domain, c.key), !c.leavesTheStore) << c.domain;
        EXPECT_EQ(*request(get(c.domain, c.key)).find("Value"), c.value) << c.domain;
    }
    EXPECT_NE(std::find(platform_.posted.begin(), platform_.posted.end(), "com.tamsor.mobile.backup.domain_changed"),
              platform_.posted.end());
    EXPECT_NE(std::find(platform_.posted.begin(), platform_.posted.end(), "com.tamsor.mobile.demo_mode_changed"),
              platform_.posted.end());
    EXPECT_EQ(request(get("com.tamsor.vitalsd", "HDHealthInUse")).boolAt("Value"), false);
}

TEST_F(ValueDomainsTest, LoggingLevelsAndClock) {
    request(set("com.tamsor.Corvant", "com.tamsor.blue-LogLevel", 3));
    EXPECT_EQ(pref("", "Corvant-com.tamsor.blue-LogLevel"), Value(3));
    EXPECT_EQ(platform_.posted, std::vector<std::string>{"com.tamsor.Corvant.Logging.com.tamsor.blue"});
    request(set("com.tamsor.Corvant", "Level", 3));
    EXPECT_FALSE(pref("", "Corvant-Level"));
    EXPECT_FALSE(data_ark_exists(store_, "com.tamsor.Corvant", "Level"));

    platform_.posted.clear();
    EXPECT_FALSE(error(request(set(std::nullopt, "TimeIntervalSince1970", 1.7e9))));
    EXPECT_EQ(platform_.clock, 1.7e9);
    EXPECT_EQ(platform_.posted, std::vector<std::string>{"SignificantTimeChangeNotification"});
}

}  // namespace
}  // namespace brockeld

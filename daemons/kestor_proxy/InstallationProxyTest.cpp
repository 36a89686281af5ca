// kestor_proxy as a host meets it: started through brockeld's StartService for a paired host;
// packages reach the device through brdd, as a host uploads them.

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/plist/PropertyList.h"
#include "libs/codefixtures/RidarApps.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/testing/EffectiveSettings.h"
#include "platform/telephony/CarrierBundleInstaller.h"
#include "platform/testkit/tls/CodeSigningAuthorities.h"
#include "tests/peers/host/testing/HostLinkDevice.h"

namespace kestorproxy {
namespace {

namespace stdfs = std::filesystem;
using common::Value;
using peers::host::HostLinkConnection;
using peers::host::testing::dict;
using peers::host::testing::errorOf;
using platform::appregistry::ApplicationProxy;

constexpr const char* kService = "com.tamsor.kestor_proxy";
constexpr const char* kRootOnly = "kestord runs as _kestord and its helper switches user ids: root only";

Value strings(std::initializer_list<const char*> names) {
    common::Array out;
    for (const char* name : names) out.emplace_back(name);
    return Value(std::move(out));
}

class InstallationProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto booted = device_.boot();
        ASSERT_TRUE(booted) << booted.error().description();
        authorities_.installAnchors();
        auto host = device_.startService(kService);
        ASSERT_TRUE(host) << host.error().description();
        proxy_.emplace(std::move(*host));
    }
    // Replies to `request` up to the first that carries "Status" "Complete" or "Error".
    std::vector<Value> exchange(const Value& request) {
        auto replies = peers::host::testing::exchangeUntilDone(*proxy_, request);
        EXPECT_TRUE(replies) << replies.error().description();
        return replies ? *replies : std::vector<Value>{};
    }
    // Uploads a signed app zipped as "<name>.zip" into the Media folder at `into`, through brdd.
    void uploadPackage(const codefixtures::RidarApp& app, const std::string& into, const std::string& name) {
        const stdfs::path build = device_.host("/private/var/tmp/build-" + app.identifier);
        const stdfs::path staged = device_.host("/private/var/tmp/package-" + app.identifier);
        auto made = codefixtures::makeSignedRidarApp(build.string(), app, authorities_);
        ASSERT_TRUE(made) << made.error().description();
        stdfs::create_directories(staged);
        ASSERT_TRUE(codefixtures::zipRidarApp(*made, (staged / (name + ".zip")).string()));
        uploadFolder(staged, into);
    }
    // Uploads the files of `root` (a folder on this side) into the Media folder at `into`.
    void uploadFolder(const stdfs::path& root, const std::string& into) {
        auto uploaded = device_.uploadToMedia(root, into);
        ASSERT_TRUE(uploaded) << uploaded.error().description();
    }
    static ApplicationProxy registered(const std::string& identifier, const char* type = "User", bool placeholder = false) {
        ApplicationProxy proxy;
        proxy.bundleIdentifier = identifier;
        proxy.applicationType = type;
        proxy.isPlaceholder = placeholder;
        proxy.bundleVersion = "7";
        return proxy;
    }
    Value lookup(Value options) {
        auto replies = exchange(dict({{"Command", "Lookup"}, {"ClientOptions", std::move(options)}}));
        const Value* result = replies.empty() ? nullptr : replies.back().find("LookupResult");
        return result ? *result : Value();
    }

    // kestord with its helper and the container manager installs; "base" holds the system's
    // extension-point definitions.
    peers::host::testing::HostLinkDevice device_{{.components = {"kestor_proxy", "brdd", "base", "holletd", "KestorHelperService", "kestord"}}};
    platform::testkit::CodeSigningAuthorities authorities_;
    std::optional<HostLinkConnection> proxy_;
};

TEST_F(InstallationProxyTest, InstallsAPackageUploadedThroughTheFileServiceAndUninstallsIt) {
    if (::geteuid() != 0) GTEST_SKIP() << kRootOnly;
    codefixtures::RidarApp app;
    app.identifier = "com.example.demo";
    app.entitlements = {{"application-identifier", "TEAM.com.example.demo"}};
    app.version = "3.1";
    app.extraInfo = {{"MinimumOSVersion", Value("3.1")}};
    uploadPackage(app, "PublicStaging", "demo");
    auto installing = exchange(dict({{"Command", "Install"}, {"PackagePath", "PublicStaging/demo.zip"}, {"ClientOptions", Value(common::Dictionary{})}}));
    ASSERT_FALSE(installing.empty());
    EXPECT_EQ(installing.back(), dict({{"Status", "Complete"}})) << installing.back().description();
    EXPECT_GT(installing.size(), 1u) << "progress is forwarded";
    EXPECT_EQ(installing.front().stringAt("Status") ? *installing.front().stringAt("Status") : "", "CreatingStagingDirectory");
    auto installed = platform::appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier("com.example.demo");
    ASSERT_TRUE(installed && installed->bundleURL);
    EXPECT_TRUE(stdfs::exists(device_.host(*installed->bundleURL + "/Ridar")));

    Value found = lookup(dict({{"BundleIDs", "com.example.demo"}, {"ReturnAttributes", strings({"CFBundleVersion", "Path", "MinimumOSVersion"})}}));
    const Value* demo = found.find("com.example.demo");
    ASSERT_TRUE(demo) << found.description();
    EXPECT_EQ(demo->dictionary()->size(), 3u) << demo->description();
    EXPECT_EQ(*demo->stringAt("CFBundleVersion"), "3.1");
    EXPECT_EQ(*demo->stringAt("MinimumOSVersion"), "3.1");
    EXPECT_TRUE(demo->stringAt("Path"));

    auto removing = exchange(dict({{"Command", "Uninstall"}, {"ApplicationIdentifier", "com.example.demo"}}));
    EXPECT_EQ(removing.back(), dict({{"Status", "Complete"}}));
    EXPECT_FALSE(platform::appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier("com.example.demo"));
    EXPECT_FALSE(stdfs::exists(device_.host(*installed->bundleURL)));
}

// A carrier bundle goes to the telephony server, not the app installer; one it cannot read as a
// bundle fails the install.
TEST_F(InstallationProxyTest, CarrierBundlesAreHandedToTheTelephonyServer) {
    const stdfs::path fixture = stdfs::path(::testing::TempDir()) / ("carrier-" + std::to_string(::getpid()));
    stdfs::create_directories(fixture / "good.bundle");
    stdfs::create_directories(fixture / "bad.bundle");
    std::ofstream(fixture / "good.bundle" / "carrier.plist") << "settings";
    auto info = common::plist::writeXml(dict({{"CFBundleIdentifier", "com.example.carrier"}}));
    ASSERT_TRUE(info);
    std::ofstream(fixture / "good.bundle" / "Info.plist", std::ios::binary).write(reinterpret_cast<const char*>(info->data()), static_cast<std::streamsize>(info->size()));
    std::ofstream(fixture / "bad.bundle" / "carrier.plist") << "settings";
    uploadFolder(fixture, "Carrier");
    stdfs::remove_all(fixture);
    const Value carrier = dict({{"PackageType", "CarrierBundle"}});

    auto installing = exchange(dict({{"Command", "Install"}, {"PackagePath", "Carrier/good.bundle"}, {"ClientOptions", carrier}}));
    ASSERT_FALSE(installing.empty());
    EXPECT_EQ(installing.back(), dict({{"Status", "Complete"}})) << installing.back().description();
    auto installed = platform::telephony::installedCarrierBundles();
    ASSERT_TRUE(installed) << installed.error().description();
    ASSERT_EQ(installed->size(), 1u);
    EXPECT_EQ(installed->front().identifier, "com.example.carrier");
    EXPECT_EQ(installed->front().package, "/var/mobile/Media/Carrier/good.bundle");
    EXPECT_TRUE(stdfs::is_regular_file(device_.host(installed->front().location + "/carrier.plist")));
    EXPECT_FALSE(platform::appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier("com.example.carrier"));

    auto refused = exchange(dict({{"Command", "Install"}, {"PackagePath", "Carrier/bad.bundle"}, {"ClientOptions", carrier}}));
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(errorOf(refused.back()), "APIInternalError");
    EXPECT_EQ(platform::telephony::installedCarrierBundles()->size(), 1u);
}

TEST_F(InstallationProxyTest, RequestErrors) {
    if (::geteuid() != 0) GTEST_SKIP() << kRootOnly;
    struct Case {
        const char* what;
        Value request;
        const char* error;
    } cases[] = {
        {"no command", dict({{"PackagePath", "x"}}), "MissingCommand"},
        {"unknown command", dict({{"Command", "Defragment"}}), "UnknownCommand"},
        {"install without a package", dict({{"Command", "Install"}}), "MissingPackagePath"},
        {"a package above the Media folder", dict({{"Command", "Upgrade"}, {"PackagePath", "../../containers/x"}}), "PathCreationFailed"},
        // kestord's own failure status is forwarded, and no second error follows it (the next
        // case would read it).
        {"a package that is none", dict({{"Command", "Install"}, {"PackagePath", "nothing-here"}}), "PackageInspectionFailed"},
        {"no command after a forwarded failure", dict({{"PackagePath", "x"}}), "MissingCommand"},
        {"uninstall without an app", dict({{"Command", "Uninstall"}}), "MissingApplicationIdentifier"},
        {"restore without an app", dict({{"Command", "Restore"}}), "MissingApplicationIdentifier"},
        {"restore", dict({{"Command", "Restore"}, {"ApplicationIdentifier", "com.example.a"}}), "APIInternalError"},
        {"capabilities missing", dict({{"Command", "CheckCapabilitiesMatch"}}), "MissingCapabilities"},
    };
    for (const auto& c : cases) {
        auto replies = exchange(c.request);
        ASSERT_FALSE(replies.empty()) << c.what;
        EXPECT_EQ(errorOf(replies.back()), c.error) << c.what;
    }
    ASSERT_TRUE(platform::profiles::testing::writeEffectiveBool(platform::profiles::kFeatureAppInstallationAllowed, false));
    EXPECT_EQ(errorOf(exchange(dict({{"Command", "Install"}, {"PackagePath", "x"}})).back()), "InstallProhibited");
    ASSERT_TRUE(platform::profiles::testing::writeEffectiveBool(platform::profiles::kFeatureAppRemovalAllowed, false));
    EXPECT_EQ(errorOf(exchange(dict({{"Command", "Uninstall"}, {"ApplicationIdentifier", "com.example.a"}})).back()), "UninstallProhibited");

    auto capabilities = exchange(dict({{"Command", "CheckCapabilitiesMatch"}, {"Capabilities", strings({"armv7"})}}));
    EXPECT_EQ(*capabilities.back().stringAt("Status"), "Complete");
    EXPECT_TRUE(capabilities.back().find("LookupResult") && capabilities.back().find("LookupResult")->contains("CapabilitiesMatch"));
}

TEST_F(InstallationProxyTest, RequestThatIsNoDictionaryEndsTheConnection) {
    ASSERT_TRUE(proxy_->sendMessage(Value(common::Array{Value("Command")})));
    EXPECT_FALSE(proxy_->receiveMessage());
}

// 25 apps browse as batches of 10, 10 and 5 with indexes 0, 10 and 20.
TEST_F(InstallationProxyTest, BrowseDeliversBatchesOfTen) {
    platform::appregistry::ApplicationProxies apps;
    for (int i = 0; i < 25; ++i) apps.push_back(registered("com.example.app" + std::to_string(100 + i)));
    ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install(apps));
    auto replies = exchange(dict({{"Command", "Browse"}, {"ClientOptions", dict({{"ApplicationType", "User"}})}}));
    ASSERT_EQ(replies.size(), 4u);
    const std::int64_t indexes[] = {0, 10, 20}, amounts[] = {10, 10, 5};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(*replies[i].stringAt("Status"), "BrowsingApplications");
        EXPECT_EQ(replies[i].int64At("CurrentIndex"), indexes[i]);
        EXPECT_EQ(replies[i].int64At("CurrentAmount"), amounts[i]);
        EXPECT_EQ(replies[i].arrayAt("CurrentList")->size(), static_cast<std::size_t>(amounts[i]));
    }
    EXPECT_EQ(replies[3], dict({{"Status", "Complete"}}));
}

TEST_F(InstallationProxyTest, LookupOptionsFilter) {
    ApplicationProxy system = registered("com.example.system", "System");
    ApplicationProxy placeholder = registered("com.example.coming", "User", true);
    // The placeholder rule is the applications': a plug-in placeholder is listed without asking.
    ApplicationProxy vpn = registered("com.example.vpn", "VPNPlugin", true);
    ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install({registered("com.example.user"), system, placeholder, vpn}));
    auto names = [](const Value& result) {
        std::vector<std::string> out;
        if (result.dictionary())
            for (const auto& [key, value] : *result.dictionary()) out.push_back(key);
        return out;
    };
    using Names = std::vector<std::string>;
    struct Case {
        const char* what;
        Value options;
        Names expected;
    } cases[] = {
        {"users", dict({{"ApplicationType", "User"}}), Names{"com.example.user"}},
        {"any, placeholders hidden", dict({{"ApplicationType", "Any"}}), Names{"com.example.system", "com.example.user"}},
        {"placeholders shown whatever the value", dict({{"ShowPlaceholders", false}}), Names{"com.example.coming", "com.example.system", "com.example.user"}},
        {"an unknown type lists nothing", dict({{"ApplicationType", "Gadget"}}), Names{}},
        {"plug-ins only", dict({{"ApplicationType", "VPNPlugin"}}), Names{"com.example.vpn"}},
        {"no plug-ins among the applications", dict({{"BundleIDs", "com.example.vpn"}}), Names{}},
        {"only the identity", dict({{"com.tamsor.kestor.metadata", true}}), Names{"com.tamsor.kestor.metadata"}},
        {"only the identity, asked with a number", dict({{"com.tamsor.kestor.metadata", 1}}), Names{"com.tamsor.kestor.metadata"}},
        {"a number 0 asks for no identity", dict({{"com.tamsor.kestor.metadata", 0}}), Names{"com.example.system", "com.example.user"}},
        {"by identifier", dict({{"BundleIDs", strings({"com.example.system"})}}), Names{"com.example.system"}},
        {"a rejected identifier list counts as absent", dict({{"BundleIDs", Value(common::Array{Value(3)})}}), Names{"com.example.system", "com.example.user"}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(lookup(c.options)), c.expected) << c.what;

    Value identity = lookup(dict({{"com.tamsor.kestor.metadata", true}}));
    EXPECT_TRUE(identity.find("com.tamsor.kestor.metadata")->stringAt("CacheGUID"));
    // "Attribute" filters without "ReturnAttributes", and the descriptions stay whole.
    Value withVersion = lookup(dict({{"Attribute", "CFBundleVersion"}, {"ApplicationType", "User"}}));
    ASSERT_TRUE(withVersion.find("com.example.user"));
    EXPECT_TRUE(withVersion.find("com.example.user")->contains("IsUpgradeable"));
    EXPECT_EQ(names(lookup(dict({{"Attribute", "NoSuchKey"}}))), Names{});
    const Value plugins = lookup(dict({{"ApplicationType", "VPNPlugin"}}));
    ASSERT_TRUE(plugins.find("com.example.vpn")) << plugins.description();
    EXPECT_EQ(plugins.find("com.example.vpn")->boolAt("IsUpgradeable"), true);
}

// The store account and the hidden flag of removed system apps; the videos app counts as hidden
// only while the TV app is removed too.
TEST_F(InstallationProxyTest, LookupStoreAccountAndHiddenSystemApps) {
    using platform::appregistry::AppRegistrySimulator;
    ApplicationProxy bought = registered("com.example.bought");
    bought.applicationDSID = 0x8000000000000001;  // above the signed range
    bought.localizedName = "Bought App";
    bought.localizedShortName = "Bought";
    ApplicationProxy removed = registered("com.example.removed", "System");
    removed.isRemovedSystemApp = true;
    ApplicationProxy videos = registered("com.tamsor.videos", "System");
    videos.isRemovedSystemApp = true;
    // A system app is upgradeable when its entitlement is a true number, a bool among them.
    auto upgradeable = [](const char* identifier, Value entitlement) {
        ApplicationProxy app = registered(identifier, "System");
        app.entitlements = Value(common::Dictionary{{"com.tamsor.private.kestor.upgrade-enabled", std::move(entitlement)}});
        return app;
    };
    ASSERT_TRUE(AppRegistrySimulator::install({bought, removed, videos, registered("com.example.plain"),
                                               upgradeable("com.example.up-bool", Value(true)), upgradeable("com.example.up-one", Value(1)),
                                               upgradeable("com.example.up-zero", Value(0)), upgradeable("com.example.up-text", Value("1"))}));
    ApplicationProxy tv = registered("com.tamsor.tv", "System");
    ApplicationProxy removedTv = tv;
    removedTv.isRemovedSystemApp = true;

    enum class TV { Absent, Present, Removed };
    struct Case {
        const char* what;
        TV tv;
        const char* app;
        const char* key;
        std::optional<Value> expected;  // none: left out
    } cases[] = {
        {"a store account", TV::Absent, "com.example.bought", "ApplicationDSID", Value::uint64(0x8000000000000001)},
        {"no store account is left out", TV::Absent, "com.example.plain", "ApplicationDSID", std::nullopt},
        {"a removed system app is hidden", TV::Absent, "com.example.removed", "IsHiddenSystemApp", Value(true)},
        {"not removed: left out, never false", TV::Absent, "com.example.plain", "IsHiddenSystemApp", std::nullopt},
        {"videos without the TV app", TV::Absent, "com.tamsor.videos", "IsHiddenSystemApp", Value(false)},
        {"videos beside the TV app", TV::Present, "com.tamsor.videos", "IsHiddenSystemApp", Value(false)},
        {"videos and the TV app removed", TV::Removed, "com.tamsor.videos", "IsHiddenSystemApp", Value(true)},
        {"the rule is the videos app's only", TV::Present, "com.example.removed", "IsHiddenSystemApp", Value(true)},
        {"the display name is the full localized name", TV::Absent, "com.example.bought", "CFBundleDisplayName", Value("Bought App")},
        {"so is the bundle name", TV::Absent, "com.example.bought", "CFBundleName", Value("Bought App")},
        {"upgradeable by a true entitlement", TV::Absent, "com.example.up-bool", "IsUpgradeable", Value(true)},
        {"upgradeable by an entitlement 1", TV::Absent, "com.example.up-one", "IsUpgradeable", Value(true)},
        {"not by an entitlement 0", TV::Absent, "com.example.up-zero", "IsUpgradeable", Value(false)},
        {"nor by text", TV::Absent, "com.example.up-text", "IsUpgradeable", Value(false)},
        {"nor without it", TV::Absent, "com.example.removed", "IsUpgradeable", Value(false)},
    };
    for (const auto& c : cases) {
        if (c.tv == TV::Absent)
            ASSERT_TRUE(AppRegistrySimulator::uninstall({tv}));
        else
            ASSERT_TRUE(AppRegistrySimulator::install({c.tv == TV::Removed ? removedTv : tv}));
        Value found = lookup(dict({{"BundleIDs", c.app}, {"ReturnAttributes", c.key}}));
        const Value* description = found.find(c.app);
        ASSERT_TRUE(description) << c.what << ": " << found.description();
        const Value* value = description->find(c.key);
        if (!c.expected) {
            EXPECT_FALSE(value) << c.what << ": " << description->description();
        } else if (c.expected->isBool()) {
            EXPECT_EQ(value ? value->asBool() : std::nullopt, c.expected->asBool()) << c.what;
        } else {
            EXPECT_EQ(value ? value->asUInt64() : std::nullopt, c.expected->asUInt64()) << c.what;
        }
    }
}

}  // namespace
}  // namespace kestorproxy

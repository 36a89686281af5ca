// The app registry of the device ./run boots, as a paired host meets it through the
// installation proxy: the built-in apps registered at boot from kestord's inventory, an app the
// host installs listed until it uninstalls it, and the registry built again at a later boot only
// once the system's build changed.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/plist/PropertyList.h"
#include "libs/codefixtures/RidarApps.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/tls/CodeSigningAuthorities.h"
#include "tests/peers/host/testing/HostLinkDevice.h"

namespace {

namespace stdfs = std::filesystem;
using common::Value;
using peers::host::testing::dict;

constexpr const char* kInstallationProxy = "com.tamsor.kestor_proxy";
constexpr const char* kBuildJob = "com.tamsor.platform.appregistry.build";
constexpr const char* kBuildJobFile = "/System/Library/ZideveDaemons/com.tamsor.platform.appregistry.build.plist";
constexpr std::chrono::seconds kBuildWait{60};

struct BuiltInApp {
    std::string path;  // device path
    std::string type;  // the registry's application type
    common::Dictionary info;
};

// Every app bundle the install laid out in the system's app folders, by identifier.
std::map<std::string, BuiltInApp> builtInApps(const peers::host::testing::HostLinkDevice& device) {
    std::map<std::string, BuiltInApp> apps;
    for (const auto& [folder, type] : {std::pair{"/Applications", "System"}, std::pair{"/TamsorInternal/Applications", "Internal"}}) {
        std::error_code ec;
        for (const auto& entry : stdfs::directory_iterator(device.host(folder), ec)) {
            if (entry.path().extension() != ".app") continue;
            auto info = common::plist::readFile(entry.path() / "Info.plist");
            if (!info || !info->stringAt("CFBundleIdentifier")) continue;
            apps[*info->stringAt("CFBundleIdentifier")] =
                BuiltInApp{std::string(folder) + "/" + entry.path().filename().string(), type, *info->dictionary()};
        }
    }
    return apps;
}

class AppRegistryTest : public ::testing::Test {
protected:
    // Boots, pairs, and waits for the boot's build of the registry.
    void boot() {
        auto booted = device_.boot();
        ASSERT_TRUE(booted) << booted.error().description();
        ASSERT_TRUE(buildLogShows("Built the app registry's database")) << buildLog();
        auto proxy = device_.startService(kInstallationProxy);
        ASSERT_TRUE(proxy) << proxy.error().description();
        proxy_.emplace(std::move(*proxy));
    }

    std::vector<Value> exchange(const Value& request) {
        auto replies = peers::host::testing::exchangeUntilDone(*proxy_, request);
        EXPECT_TRUE(replies) << replies.error().description();
        return replies ? *replies : std::vector<Value>{};
    }
    // The descriptions of every batch a "Browse" delivers, by identifier.
    std::map<std::string, Value> browse(const Value& options) {
        std::map<std::string, Value> found;
        const auto replies = exchange(dict({{"Command", "Browse"}, {"ClientOptions", options}}));
        EXPECT_FALSE(replies.empty());
        for (std::size_t i = 0; i + 1 < replies.size(); ++i) {
            EXPECT_EQ(replies[i].stringAt("Status") ? *replies[i].stringAt("Status") : "", "BrowsingApplications");
            if (const common::Array* list = replies[i].arrayAt("CurrentList"))
                for (const Value& app : *list)
                    if (const std::string* id = app.stringAt("CFBundleIdentifier")) found[*id] = app;
        }
        if (!replies.empty()) {
            EXPECT_EQ(replies.back(), dict({{"Status", "Complete"}})) << replies.back().description();
        }
        return found;
    }
    Value lookup(const Value& options) {
        const auto replies = exchange(dict({{"Command", "Lookup"}, {"ClientOptions", options}}));
        const Value* result = replies.empty() ? nullptr : replies.back().find("LookupResult");
        return result ? *result : Value();
    }
    // The registry's identity as the host reads it; a build of the database makes a new one.
    std::string registryIdentity() {
        const Value identity = lookup(dict({{"com.tamsor.kestor.metadata", true}}));
        const Value* entry = identity.find("com.tamsor.kestor.metadata");
        return entry && entry->stringAt("CacheGUID") ? *entry->stringAt("CacheGUID") : "";
    }

    std::filesystem::path buildLogFile() { return device_.device().jobLog(kBuildJob); }
    std::string buildLog() { return platform::testkit::readText(buildLogFile()); }
    bool buildLogShows(std::string_view text) { return device_.device().waitForLogLine(buildLogFile(), text, kBuildWait); }
    // The registry's boot job started as the next boot starts it.
    void runBuildJobAgain() {
        auto loaded = device_.device().zidevectl({"load", kBuildJobFile});
        ASSERT_EQ(loaded.status, 0) << loaded.output;
    }

    peers::host::testing::HostLinkDevice device_{{.wholeInstall = true}};
    platform::testkit::CodeSigningAuthorities authorities_;
    std::optional<peers::host::HostLinkConnection> proxy_;
};

// Every built-in app is listed with the attributes the registry records of it; an app the host
// installs is listed as the user's, and gone once uninstalled.
TEST_F(AppRegistryTest, BuiltInAppsAreListedFromBootAndInstalledAppsUntilTheirUninstall) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const auto expected = builtInApps(device_);
    ASSERT_TRUE(expected.count("com.tamsor.tiklowelko")) << "the setup app is built in";

    const auto listed = browse(dict({{"ApplicationType", "Any"}}));
    for (const auto& [identifier, app] : expected) {
        SCOPED_TRACE(identifier);
        const auto found = listed.find(identifier);
        ASSERT_NE(found, listed.end());
        const Value& description = found->second;
        EXPECT_EQ(description.stringAt("Path") ? *description.stringAt("Path") : "", app.path);
        EXPECT_EQ(description.stringAt("ApplicationType") ? *description.stringAt("ApplicationType") : "", app.type);
        EXPECT_EQ(description.boolAt("IsUpgradeable"), false);
        EXPECT_EQ(description.boolAt("LSRequiresHalvikOS"), true);
        EXPECT_GT(description.uint64At("SequenceNumber").value_or(0), 0u);
        EXPECT_TRUE(description.stringAt("CFBundleName")) << description.description();
        for (const char* key : {"CFBundleExecutable", "CFBundleVersion"})
            if (const auto it = app.info.find(key); it != app.info.end()) {
                EXPECT_EQ(description.find(key) ? *description.find(key) : Value(), it->second) << key;
            }
        EXPECT_FALSE(description.contains("IsPlaceholder"));
    }

    const Value one = lookup(dict({{"BundleIDs", "com.tamsor.tiklowelko"}, {"ReturnAttributes", Value(common::Array{Value("Path")})}}));
    EXPECT_EQ(one, dict({{"com.tamsor.tiklowelko", dict({{"Path", "/Applications/TikloWelko.app"}})}})) << one.description();

    authorities_.installAnchors();
    codefixtures::RidarApp app;
    app.identifier = "com.example.registered";
    app.entitlements = {{"application-identifier", "TEAM.com.example.registered"}};
    app.version = "4.2";
    const stdfs::path staged = device_.host("/private/var/tmp/package-registered");
    auto made = codefixtures::makeSignedRidarApp(device_.host("/private/var/tmp/build-registered").string(), app, authorities_);
    ASSERT_TRUE(made) << made.error().description();
    stdfs::create_directories(staged);
    ASSERT_TRUE(codefixtures::zipRidarApp(*made, (staged / "registered.zip").string()));
    auto uploaded = device_.uploadToMedia(staged, "PublicStaging");
    ASSERT_TRUE(uploaded) << uploaded.error().description();
    const auto installed = exchange(dict({{"Command", "Install"}, {"PackagePath", "PublicStaging/registered.zip"}}));
    ASSERT_FALSE(installed.empty());
    ASSERT_EQ(installed.back(), dict({{"Status", "Complete"}})) << installed.back().description();

    const auto users = browse(dict({{"ApplicationType", "User"}}));
    ASSERT_EQ(users.size(), 1u);
    const Value& user = users.begin()->second;
    EXPECT_EQ(users.begin()->first, "com.example.registered");
    EXPECT_EQ(user.stringAt("CFBundleVersion") ? *user.stringAt("CFBundleVersion") : "", "4.2");
    EXPECT_EQ(user.boolAt("IsUpgradeable"), true);
    EXPECT_TRUE(user.stringAt("Container")) << user.description();
    EXPECT_TRUE(user.stringAt("SignerIdentity")) << user.description();
    EXPECT_TRUE(user.dictionaryAt("EnvironmentVariables")) << user.description();
    EXPECT_EQ(browse(dict({{"ApplicationType", "Any"}})).size(), expected.size() + 1);

    const auto removed = exchange(dict({{"Command", "Uninstall"}, {"ApplicationIdentifier", "com.example.registered"}}));
    ASSERT_FALSE(removed.empty());
    EXPECT_EQ(removed.back(), dict({{"Status", "Complete"}})) << removed.back().description();
    EXPECT_TRUE(browse(dict({{"ApplicationType", "User"}})).empty());
    EXPECT_EQ(lookup(dict({{"BundleIDs", "com.example.registered"}})), Value(common::Dictionary{}));
    EXPECT_EQ(browse(dict({{"ApplicationType", "Any"}})).size(), expected.size());
}

// The registry's boot job leaves a database built for the running build as it is, and builds it
// again from kestord's inventory once the system's build changed.
TEST_F(AppRegistryTest, TheBootBuildRunsAgainOnlyAfterTheSystemsBuildChanged) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const std::string first = registryIdentity();
    ASSERT_FALSE(first.empty());

    ASSERT_NO_FATAL_FAILURE(runBuildJobAgain());
    ASSERT_TRUE(buildLogShows("The app registry's database is current for build")) << buildLog();
    EXPECT_EQ(registryIdentity(), first);

    auto changed = device_.device().deviceTool({"set-property", "BuildVersion", "9Z999"});
    ASSERT_EQ(changed.status, 0) << changed.output;
    ASSERT_NO_FATAL_FAILURE(runBuildJobAgain());
    ASSERT_TRUE(buildLogShows("the system is now 9Z999")) << buildLog();
    EXPECT_NE(registryIdentity(), first);
    const auto listed = browse(dict({{"ApplicationType", "Any"}}));
    for (const auto& [identifier, app] : builtInApps(device_)) EXPECT_TRUE(listed.count(identifier)) << identifier;
}

}  // namespace

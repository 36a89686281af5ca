// Installs through kestord as its clients make them: a signed ridar app packed as a zip, the
// progress and the receipt, what lands on disk, and the refusals.

#include <sys/stat.h>

#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "daemons/kestord/KestordTestSupport.h"
#include "libs/codefixtures/AppBundles.h"
#include "platform/codesigning/CodeSigner.h"
#include "platform/install/TransactionLog.h"
#include "platform/testkit/tls/CodeSigningAuthorities.h"
#include "platform/zipextract/testing/ZipBuilder.h"

namespace kestor::testing {
namespace {

namespace cs = platform::codesigning;
using platform::testkit::SigningAuthority;

constexpr const char* kPackages = "/private/var/tmp/packages";

class KestordInstallTest : public KestordDeviceTest {
protected:
    void SetUp() override {
        KestordDeviceTest::SetUp();
        if (IsSkipped()) return;
        // "base" holds the system's extension-point definitions.
        boot({"base", "holletd", "KestorHelperService", "kestord"});
        common::fs::setDeviceRootForProcess(device_->root());
        authorities_.installAnchors();
        stdfs::create_directories(host(kPackages));
        ASSERT_EQ(::chown(host(kPackages).c_str(), 33, 33), 0);
        installer_ = probeAllowed(Value(common::Array{Value("InstallForAppRegistry"), Value("UninstallForAppRegistry")}));
    }

    // A generation-2 ridar app: the reference stub as its executable and as "_WristelStub/WK"
    // (platform-signed), an extension naming it, developer-signed with `entitlements`.
    std::string ridarApp(const std::string& identifier, common::Dictionary entitlements, common::Dictionary extraInfo = {},
                         const std::string& version = "1") {
        const std::string folder = std::string(kPackages) + "/build-" + identifier;
        stdfs::remove_all(host(folder));
        stdfs::create_directories(host(folder));
        common::Dictionary info{{"WKWristelApp", true},
                                {"WKCompanionAppBundleIdentifier", "com.example.phone"},
                                {"UIDeviceFamily", Value(common::Array{Value::int64(4)})},
                                {"CFBundleName", "Ridar"},
                                {"CFBundleDisplayName", "Ridar"},
                                {"CFBundleVersion", version},
                                {"CFBundleShortVersionString", version + ".0"},
                                {"MinimumOSVersion", "3.0"}};
        for (auto& [k, v] : extraInfo) info.insert_or_assign(k, v);
        common::Dictionary extension{
            {"Name", "Extension.appex"},
            {"Identifier", identifier + ".extension"},
            {"Executable", "Extension"},
            {"Info", Value(common::Dictionary{
                         {"UIDeviceFamily", Value(common::Array{Value::int64(4)})},
                         {"CFBundleName", "Extension"},
                         {"CFBundleDisplayName", "Extension"},
                         {"CFBundleVersion", version},
                         {"CFBundleShortVersionString", version + ".0"},
                         {"MinimumOSVersion", "3.0"},
                         {"NSExtension", Value(common::Dictionary{
                                             {"NSExtensionPointIdentifier", "com.tamsor.wristel"},
                                             {"NSExtensionPrincipalClass", "ExtensionDelegate"},
                                             {"NSExtensionAttributes", Value(common::Dictionary{{"WKAppBundleIdentifier", identifier}})}})}})}};
        common::Dictionary spec{{"Name", "Ridar.app"},          {"Identifier", identifier},
                                {"Executable", "Ridar"},        {"ExecutableSource", WRIST_WRISTEL_STUB_V2},
                                {"WristelStub", WRIST_WRISTEL_STUB_V2}, {"Info", Value(info)},
                                {"PlugIns", Value(common::Array{Value(extension)})}};
        auto made = codefixtures::makeAppBundle(host(folder).string(), spec);
        EXPECT_TRUE(made) << made.error().description();
        const std::string app = folder + "/Ridar.app";
        const auto sign = [&](const std::string& bundle, const std::string& id, common::Dictionary e) {
            cs::SigningRequest r{id, std::move(e), std::nullopt, std::nullopt};
            r.identity = authorities_.signer(SigningAuthority::Developer, "Example Developer", {"Example Corp"});
            auto signedOK = cs::signBundle(host(bundle).string(), r, true);
            EXPECT_TRUE(signedOK) << signedOK.error().description();
        };
        cs::SigningRequest stub{"com.tamsor.WK", {}, std::nullopt, std::nullopt};
        stub.identity = authorities_.signer(SigningAuthority::Platform, "Platform", {"Tamsor"});
        EXPECT_TRUE(cs::signExecutable(host(app + "/_WristelStub/WK").string(), stub));
        sign(app + "/PlugIns/Extension.appex", identifier + ".extension",
             {{"application-identifier", Value("TEAM." + identifier + ".extension")}});
        sign(app, identifier, std::move(entitlements));
        return app;
    }

    // The app packed as "<name>.zip" with "Payload/", owned by kestord's user.
    std::string zip(const std::string& app, const std::string& name) {
        auto entries = platform::zipextract::testing::entriesOfFolder(host(app));
        for (auto& e : entries) e.path = "Payload/Ridar.app/" + e.path;
        const common::Bytes bytes = platform::zipextract::testing::buildZip(entries);
        const std::string path = std::string(kPackages) + "/" + name + ".zip";
        std::ofstream(host(path), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        EXPECT_EQ(::chown(host(path).c_str(), 33, 33), 0);
        return path;
    }

    struct Installed {
        std::vector<Value> progress;
        Value reply;
        bool deliveryBeforeReply = false;
    };
    Installed install(const std::string& path, common::Dictionary options = {}) {
        Installed out;
        bool delivered = false;
        for (const Value& line : run(installer_, {{pi::kInstallURL, {Value(path), Value(std::move(options))}}})) {
            if (const Value* p = line.find("Progress")) out.progress.push_back(*p);
            if (line.find("DeliveryComplete")) delivered = true;
            if (const Value* r = line.find("Reply")) {
                out.reply = *r;
                out.deliveryBeforeReply = delivered;
            }
        }
        return out;
    }
    static std::string legacy(const Value& reply) {
        const Value* error = reply.find(pi::kReplyErrorKey);
        auto e = error ? common::Error::fromValue(*error) : std::nullopt;
        if (!e) return "";
        const auto it = e->details().find("LegacyErrorString");
        return it == e->details().end() ? "" : std::string(it->second.stringOr(""));
    }
    bool stagingEmpty() const {
        if (!stdfs::exists(host(kStagingRoot))) return true;
        return stdfs::directory_iterator(host(kStagingRoot)) == stdfs::directory_iterator();
    }

    platform::testkit::CodeSigningAuthorities authorities_;
    std::string installer_;
};

TEST_F(KestordInstallTest, ASignedRidarAppInstallsWithProgressReceiptAndContainers) {
    const std::string app = ridarApp("com.example.ridar", {{"application-identifier", "TEAM.com.example.ridar"}});
    const Installed result = install(zip(app, "Ridar"));
    ASSERT_EQ(errorCode(result.reply), 0) << json(result.reply) << "\n" << daemonLog();
    EXPECT_TRUE(result.deliveryBeforeReply);

    const std::vector<std::pair<std::string, std::int64_t>> expected{
        {"CreatingStagingDirectory", 5}, {"ExtractingPackage", 15},        {"InspectingPackage", 20},
        {"TakingInstallLock", 20},       {"PreflightingApplication", 30},  {"VerifyingApplication", 40},
        {"CreatingContainer", 50},       {"InstallingApplication", 60},    {"PostflightingApplication", 70},
        {"SandboxingApplication", 80},   {"GeneratingApplicationMap", 90}};
    ASSERT_EQ(result.progress.size(), expected.size()) << json(Value(common::Array(result.progress.begin(), result.progress.end())));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(result.progress[i].find("Status")->stringOr(""), expected[i].first);
        EXPECT_EQ(result.progress[i].find("PercentComplete")->asInt64(), expected[i].second) << expected[i].first;
    }

    const Value* receipt = result.reply.find(pi::kReplyResultKey);
    ASSERT_TRUE(receipt);
    const Value* entries = receipt->find("InstalledAppInfoArray");
    ASSERT_TRUE(entries && entries->array()) << json(*receipt);
    ASSERT_EQ(entries->array()->size(), 2u);
    const Value& appEntry = (*entries->array())[0];
    const Value& pluginEntry = (*entries->array())[1];
    EXPECT_EQ(appEntry.find("CFBundleIdentifier")->stringOr(""), "com.example.ridar");
    EXPECT_EQ(appEntry.find("ApplicationType")->stringOr(""), "User");
    EXPECT_EQ(appEntry.find("WristelVersion")->stringOr(""), "2.0");
    EXPECT_EQ(appEntry.find("WristelAppExBundleID")->stringOr(""), "com.example.ridar.extension");
    EXPECT_TRUE(appEntry.find("EmbeddedWristelAppExecutableHash"));
    EXPECT_EQ(pluginEntry.find("PluginOwnerBundleID")->stringOr(""), "com.example.ridar");
    EXPECT_EQ(pluginEntry.find("ApplicationType")->stringOr(""), "FennixPlugin");

    const std::string bundleContainer(appEntry.find("BundleContainer")->stringOr(""));
    EXPECT_TRUE(stdfs::exists(host(std::string(appEntry.find("Path")->stringOr("")) + "/Ridar")));
    EXPECT_TRUE(stdfs::exists(host(bundleContainer + "/BundleMetadata.plist")));
    EXPECT_TRUE(stdfs::exists(host(std::string(appEntry.find("Container")->stringOr("")))));
    EXPECT_TRUE(stdfs::exists(host(std::string(pluginEntry.find("Container")->stringOr("")))));
    EXPECT_TRUE(stagingEmpty());

    auto steps = platform::install::TransactionLog::steps();
    ASSERT_TRUE(steps);
    ASSERT_EQ(steps->size(), 2u);
    EXPECT_EQ((*steps)[0].description, "Start : Install (New)");
    EXPECT_EQ((*steps)[1].description, "Success (End) : Install (New)");
    EXPECT_EQ((*steps)[1].party, 7u);
}

TEST_F(KestordInstallTest, RefusedPackagesLeaveNoContainerNorStaging) {
    struct Case {
        const char* name;
        std::function<std::string()> package;
        std::int64_t code;
        const char* legacyString;
    };
    const common::Dictionary entitled{{"application-identifier", "TEAM.com.example.bad"}};
    const Case cases[] = {
        {"no application-identifier", [&] { return zip(ridarApp("com.example.bad", {}), "noid"); }, 63, "ApplicationVerificationFailed"},
        {"no WKWristelApp", [&] { return zip(ridarApp("com.example.bad", entitled, {{"WKWristelApp", false}}), "notridar"); }, 92,
         "InvalidWristelApp"},
        {"a blocked identifier",
         [&] { return zip(ridarApp("com.tamsor.Ulvo6Updater", {{"application-identifier", "TEAM.com.tamsor.Ulvo6Updater"}}), "blocked"); }, 7,
         "AppBlacklisted"},
        {"an empty file",
         [&] {
             const std::string path = std::string(kPackages) + "/empty.zip";
             std::ofstream(host(path)).close();
             EXPECT_EQ(::chown(host(path).c_str(), 33, 33), 0);
             return path;
         },
         3, "PackageExtractionFailed"},
        {"an escaping entry",
         [&] {
             const common::Bytes bytes = platform::zipextract::testing::buildZip(
                 {platform::zipextract::testing::ZipItem::file("../escaped", common::Bytes{'x'})});
             const std::string path = std::string(kPackages) + "/escape.zip";
             std::ofstream(host(path), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
             EXPECT_EQ(::chown(host(path).c_str(), 33, 33), 0);
             return path;
         },
         5, "PackageExtractionFailed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Installed result = install(c.package());
        EXPECT_EQ(errorCode(result.reply), c.code) << json(result.reply);
        EXPECT_EQ(legacy(result.reply), c.legacyString) << json(result.reply);
        EXPECT_TRUE(stagingEmpty()) << [&] {
            std::string listing;
            for (const auto& e : stdfs::recursive_directory_iterator(host(kStagingRoot))) listing += e.path().string() + "\n";
            return listing;
        }();
    }
    EXPECT_FALSE(stdfs::exists(host(std::string(kStagingRoot) + "/escaped")));
    EXPECT_FALSE(stdfs::exists(host("/private/var/kestord/Library/Caches/escaped")));
    auto steps = platform::install::TransactionLog::steps();
    ASSERT_TRUE(steps);
    for (const auto& step : *steps) {
        if (step.phase == 2) {
            EXPECT_FALSE(step.success) << step.bundleID;
        }
    }
}

}  // namespace
}  // namespace kestor::testing

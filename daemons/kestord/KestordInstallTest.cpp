// Installs through kestord as its clients make them: a signed ridar app packed as a zip, the
// progress and the receipt, what lands on disk, and the refusals.

#include <sys/stat.h>

#include <fstream>
#include <csignal>
#include <sstream>

#include "common/fs/DeviceRoot.h"
#include "common/prefs/Preferences.h"
#include "common/fs/FileTree.h"
#include "common/fs/StateFile.h"
#include "libs/codefixtures/Signatures.h"
#include "daemons/kestord/KestordTestSupport.h"
#include "libs/codefixtures/AppBundles.h"
#include "libs/codefixtures/RidarApps.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/codesigning/CodeSigner.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/install/TransactionLog.h"
#include "platform/notecenter/NoteCenter.h"
#include "libs/kestorinstall/KXContainer.h"
#include "platform/parallelpatch/testing/ParallelPatchBuilder.h"
#include "platform/shell/TerminationAssertion.h"
#include "platform/telemetry/TelemetryReader.h"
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

    // A generation-2 ridar app (codefixtures::RidarApp) built in "<packages>/build-<identifier>".
    using Variant = codefixtures::RidarApp;
    std::string ridarApp(const std::string& identifier, common::Dictionary entitlements, common::Dictionary extraInfo = {},
                         const std::string& version = "1") {
        Variant v;
        v.extraInfo = std::move(extraInfo);
        v.version = version;
        return ridarApp(identifier, std::move(entitlements), v);
    }
    std::string ridarApp(const std::string& identifier, common::Dictionary entitlements, Variant variant) {
        variant.identifier = identifier;
        variant.entitlements = std::move(entitlements);
        const std::string folder = std::string(kPackages) + "/build-" + identifier;
        auto made = codefixtures::makeSignedRidarApp(host(folder).string(), variant, authorities_);
        EXPECT_TRUE(made) << made.error().description();
        return folder + "/Ridar.app";
    }

    // The app packed as "<name>.zip" with "Payload/", owned by kestord's user.
    std::string zip(const std::string& app, const std::string& name) {
        const std::string path = std::string(kPackages) + "/" + name + ".zip";
        auto packed = codefixtures::zipRidarApp(host(app).string(), host(path).string());
        EXPECT_TRUE(packed) << packed.error().description();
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
    std::string deltaPackage(const std::string& from, const std::string& to, const std::string& identifier, const std::string& sourceLine,
                             const std::string& name);
    std::string parallelPackage(const std::string& from, const std::string& to, const std::string& identifier, const std::string& name);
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
    auto installs = platform::telemetry::scalarValue("InstallCount.com.example.ridar", platform::telemetry::currentDay());
    ASSERT_TRUE(installs);
    EXPECT_EQ(*installs, 1);
}

TEST_F(KestordInstallTest, RefusedPackagesLeaveNoContainerNorStaging) {
    struct Case {
        const char* name;
        std::function<std::string()> package;
        std::int64_t code;
        const char* legacyString;
        bool evaluationNumber = false;  // the error names the signature evaluation's own number
    };
    const common::Dictionary entitled{{"application-identifier", "TEAM.com.example.bad"}};
    const Case cases[] = {
        {"a downgrade of a system app",
         [&] {
             // Built-in apps are read when kestord starts: this case comes first.
             stdfs::create_directories(host("/Applications/Builtin.app"));
             EXPECT_TRUE(common::fs::writeFileAtomically(
                 host("/Applications/Builtin.app/Info.plist"),
                 *common::plist::write(Value(common::Dictionary{{"CFBundleIdentifier", "com.example.builtin"}, {"CFBundleVersion", "5"}}),
                                       common::plist::Format::Xml),
                 0644));
             return zip(ridarApp("com.example.builtin", {{"application-identifier", "TEAM.com.example.builtin"}}), "downgrade");
         },
         34, "ApplicationAlreadyInstalled"},
        {"no application-identifier", [&] { return zip(ridarApp("com.example.bad", {}), "noid"); }, 63, "ApplicationVerificationFailed"},
        {"no WKWristelApp", [&] { return zip(ridarApp("com.example.bad", entitled, {{"WKWristelApp", false}}), "notridar"); }, 92,
         "InvalidWristelApp"},
        {"a blocked identifier",
         [&] { return zip(ridarApp("com.tamsor.Ulvo6Updater", {{"application-identifier", "TEAM.com.tamsor.Ulvo6Updater"}}), "blocked"); }, 7,
         "AppBlacklisted"},
        {"a changed code byte",
         [&] {
             const std::string a = ridarApp("com.example.bad", entitled);
             EXPECT_TRUE(codefixtures::tamper(host(a + "/Ridar").string(), codefixtures::Tamper::Code));
             return zip(a, "code");
         },
         13, "ApplicationVerificationFailed", true},
        {"an edited resource",
         [&] {
             const std::string a = ridarApp("com.example.bad", entitled);
             EXPECT_TRUE(codefixtures::tamper(host(a).string(), codefixtures::Tamper::Resource, "Assets/picture.png"));
             return zip(a, "resource");
         },
         13, "ApplicationVerificationFailed"},
        {"an unsealed file",
         [&] {
             const std::string a = ridarApp("com.example.bad", entitled);
             EXPECT_TRUE(codefixtures::tamper(host(a).string(), codefixtures::Tamper::Unsealed, "extra.dat"));
             return zip(a, "unsealed");
         },
         13, "ApplicationVerificationFailed"},
        {"a signing identifier of another app",
         [&] {
             Variant v;
             v.signingIdentifier = "com.example.other";
             return zip(ridarApp("com.example.bad", entitled, v), "mismatch");
         },
         77, "MismatchedBundleIDSigningIdentifier"},
        {"an executable that is not the stub",
         [&] {
             Variant v;
             v.executableSource = "";
             return zip(ridarApp("com.example.bad", entitled, v), "nostub");
         },
         72, "InvalidStubExecutable"},
        {"two extensions with one identifier",
         [&] {
             Variant v;
             v.secondExtension = true;
             return zip(ridarApp("com.example.bad", entitled, v), "twins");
         },
         57, "DuplicateIdentifier"},
        {"the incomplete-download attribute",
         [&] {
             const std::string path = zip(ridarApp("com.example.bad", entitled), "incomplete");
             const std::uint8_t one = 1;
             EXPECT_TRUE(common::fs::setExtendedAttribute(path, "com.tamsor.flumex.incomplete_extraction", std::span(&one, 1)));
             return path;
         },
         3, "PackageInspectionFailed"},
        {"an empty file",
         [&] {
             const std::string path = std::string(kPackages) + "/empty.zip";
             std::ofstream(host(path)).close();
             EXPECT_EQ(::chown(host(path).c_str(), 33, 33), 0);
             return path;
         },
         3, "PackageExtractionFailed"},
        {"four alternative names",
         [&] {
             const common::Dictionary name{{"INAlternativeAppName", "Other"}};
             common::Dictionary extra{{"INAlternativeAppNames", Value(common::Array{Value(name), Value(name), Value(name), Value(name)})}};
             return zip(ridarApp("com.example.bad", entitled, std::move(extra)), "names");
         },
         132, "TooManyAlternativeAppNames"},
        {"a disallowed Info.plist key",
         [&] { return zip(ridarApp("com.example.bad", entitled, {{"ExampleDisallowedKey", true}}), "illegalkey"); }, 99,
         "WristelAppIllegalInfoPlistKey"},
        {"an escaping symlink in a directory package",
         [&] {
             const std::string app = ridarApp("com.example.bad", entitled);
             const std::string package = std::string(kPackages) + "/linked";
             stdfs::create_directories(host(package + "/Payload"));
             stdfs::rename(host(app), host(package + "/Payload/Ridar.app"));
             stdfs::create_symlink("/private/var/root", host(package + "/Payload/Ridar.app/escape"));
             for (const auto& e : stdfs::recursive_directory_iterator(host(package))) EXPECT_EQ(::lchown(e.path().c_str(), 33, 33), 0);
             EXPECT_EQ(::chown(host(package).c_str(), 33, 33), 0);
             return package;
         },
         70, "InvalidSymlink"},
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
        if (c.evaluationNumber) {
            const Value* error = result.reply.find(pi::kReplyErrorKey);
            auto e = error ? common::Error::fromValue(*error) : std::nullopt;
            ASSERT_TRUE(e);
            EXPECT_TRUE(e->details().count("LibTTRErrorNumber")) << json(result.reply);
        }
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


TEST_F(KestordInstallTest, UninstallRemovesTheAppAndItsContainersButNotABuiltInApp) {
    stdfs::create_directories(host("/Applications/Builtin.app"));
    ASSERT_TRUE(common::fs::writeFileAtomically(host("/Applications/Builtin.app/Info.plist"),
                                                *common::plist::write(Value(common::Dictionary{{"CFBundleIdentifier", "com.example.builtin"},
                                                                                               {"CFBundleVersion", "1"}}),
                                                                      common::plist::Format::Xml),
                                                0644));
    const std::string app = ridarApp("com.example.gone", {{"application-identifier", "TEAM.com.example.gone"}});
    const Installed installed = install(zip(app, "Gone"));
    ASSERT_EQ(errorCode(installed.reply), 0) << json(installed.reply);
    const Value& entry = (*installed.reply.find(pi::kReplyResultKey)->find("InstalledAppInfoArray")->array())[0];
    const std::string bundleContainer(entry.find("BundleContainer")->stringOr(""));
    const std::string dataContainer(entry.find("Container")->stringOr(""));
    std::vector<Value> progress;
    Value answer;
    for (const Value& line : run(installer_, {{pi::kUninstallIdentifiers,
                                               {Value(common::Array{Value("com.example.gone"), Value("com.example.builtin")}),
                                                Value(common::Dictionary{{"WaitForStorageDeletion", true}})}}})) {
        if (const Value* p = line.find("Progress")) progress.push_back(*p);
        if (const Value* r = line.find("Reply")) answer = *r;
    }
    ASSERT_EQ(errorCode(answer), 0) << json(answer) << daemonLog();
    const Value* removed = answer.find(pi::kReplyResultKey)->find("UninstalledAppInfoArray");
    ASSERT_TRUE(removed && removed->array()) << json(answer);
    ASSERT_EQ(removed->array()->size(), 1u) << "the built-in app is not removed";
    EXPECT_EQ((*removed->array())[0].find("CFBundleIdentifier")->stringOr(""), "com.example.gone");
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].find("PercentComplete")->asInt64(), 50);
    EXPECT_EQ(progress[1].find("PercentComplete")->asInt64(), 90);
    EXPECT_FALSE(stdfs::exists(host(bundleContainer)));
    EXPECT_FALSE(stdfs::exists(host(dataContainer)));
    EXPECT_EQ(logCount("Posting the notification com.tamsor.mobile.application_deletion_complete"), 1u);
    EXPECT_EQ(logCount("com.example.builtin is a built in app and cannot be uninstalled."), 1u);

    auto assertions = platform::shell::terminationAssertions();
    ASSERT_TRUE(assertions);
    std::vector<std::string> asserted;
    for (const auto& a : *assertions) asserted.push_back(a.bundleIdentifier);
    EXPECT_EQ(std::count(asserted.begin(), asserted.end(), "com.example.builtin"), 0);
    EXPECT_GE(std::count(asserted.begin(), asserted.end(), "com.example.gone"), 2) << "the install's and the uninstall's";
    for (const auto& a : *assertions) EXPECT_FALSE(a.held) << a.bundleIdentifier;

    auto steps = platform::install::TransactionLog::steps();
    ASSERT_TRUE(steps);
    std::vector<std::string> descriptions;
    for (const auto& s : *steps)
        if (s.operationType == 11) descriptions.push_back(s.bundleID + " " + s.description);
    EXPECT_EQ(descriptions, (std::vector<std::string>{"com.example.gone Start : Uninstall (Application)",
                                                      "com.example.gone Success (End) : Uninstall (Application)",
                                                      "com.example.builtin Start : Uninstall (Application)",
                                                      "com.example.builtin Fail (End) : Uninstall (Application)"}));

    const Value refused = reply(installer_, {pi::kUninstallIdentifiers,
                                             {Value(common::Array{Value("com.example.gone")}),
                                              Value(common::Dictionary{{"UserDataOnly", true}, {"Placeholder", true}})}});
    EXPECT_EQ(errorCode(refused), 25);
    EXPECT_EQ(errorDescription(refused),
              "Illegal option combination passed to KestorUninstall. Can't uninstall user stuff only and uninstall placeholders.");
}

// The app registry's install and uninstall calls, as its clients make them: forwarded to
// kestord with the registry's option names, the receipt recorded and announced.
TEST_F(KestordInstallTest, TheRegistrysCallsGoThroughKestordAndRecordItsReceipt) {
    auto& workspace = platform::appregistry::ApplicationWorkspace::defaultWorkspace();
    const auto registry = [&](const std::string& client, const char* command, const std::string& item, common::Dictionary options) {
        auto ran = platform::testkit::runTool({host(client).string(), "--as", "33", command, item, json(Value(std::move(options)))},
                                              device_->root() / "probe.out");
        EXPECT_EQ(ran.status, 0) << ran.output;
        std::vector<Value> lines;
        std::istringstream text(ran.output);
        for (std::string line; std::getline(text, line);)
            if (auto v = common::plist::readJson(line)) lines.push_back(*v);
        return lines;
    };
    const common::Dictionary entitlements{{"application-identifier", "TEAM.com.example.listed"}};

    // A placeholder first: the registry's package type reaches kestord as its own.
    auto registered = device_->notification(platform::appregistry::kApplicationRegisteredNotice);
    auto lines = registry(installer_, "registry-install", zip(ridarApp("com.example.listed", entitlements), "placeholder"),
                          {{"LSPackageTypeKey", "LSPackageTypePlaceholder"}, {"LSInstallTypeKey", Value::int64(2)}});
    ASSERT_FALSE(lines.empty());
    ASSERT_TRUE(lines.back().find("Registered")) << json(lines.back()) << daemonLog();
    EXPECT_THAT(registered.get(), platform::testkit::Succeeded());
    auto placeholder = workspace.applicationProxyForIdentifier("com.example.listed");
    ASSERT_TRUE(placeholder);
    EXPECT_TRUE(placeholder->isPlaceholder);
    EXPECT_EQ(placeholder->installType, 2u);

    lines = registry(installer_, "registry-install", zip(ridarApp("com.example.listed", entitlements), "full"),
                     {{"LSPackageTypeKey", "LSPackageTypeCustomer"}});
    ASSERT_EQ(json(lines.back()), json(Value(common::Dictionary{{"Registered", Value(common::Array{Value("com.example.listed")})}})))
        << daemonLog();
    EXPECT_GE(std::count_if(lines.begin(), lines.end(), [](const Value& l) { return l.find("Progress"); }), 10);
    auto app = workspace.applicationProxyForIdentifier("com.example.listed");
    ASSERT_TRUE(app);
    EXPECT_FALSE(app->isPlaceholder);
    EXPECT_EQ(app->applicationType, "User");
    EXPECT_EQ(app->bundleVersion, "1");
    EXPECT_EQ(app->wristelVersion, "2.0");
    EXPECT_EQ(app->companionApplicationIdentifier, "com.example.phone");
    ASSERT_TRUE(app->bundleURL && app->dataContainerURL);
    EXPECT_TRUE(stdfs::exists(host(*app->bundleURL + "/Ridar")));
    EXPECT_TRUE(stdfs::is_directory(host(*app->dataContainerURL)));
    ASSERT_EQ(app->fennixPlugins.size(), 1u);
    EXPECT_EQ(app->fennixPlugins[0].bundleIdentifier, "com.example.listed.extension");
    EXPECT_EQ(app->fennixPlugins[0].protocol, "com.tamsor.wristel");

    // Refused by kestord: its error as it came, nothing recorded.
    const std::string unentitled = probeAllowed(Value("GetAppMetadata"));
    lines = registry(unentitled, "registry-uninstall", "com.example.listed", {});
    ASSERT_FALSE(lines.empty());
    const Value* refusal = lines.back().find("Error");
    ASSERT_TRUE(refusal && refusal->isDictionary()) << json(lines.back());
    EXPECT_EQ(refusal->find("Code")->asInt64(), 2);
    EXPECT_TRUE(workspace.applicationProxyForIdentifier("com.example.listed"));

    // Only the user data: the app stays registered.
    stdfs::create_directories(host(*app->dataContainerURL + "/Documents"));
    ASSERT_TRUE(common::fs::writeFileAtomically(host(*app->dataContainerURL + "/Documents/notes.txt"), std::string_view("x"), 0644));
    lines = registry(installer_, "registry-uninstall", "com.example.listed", {{"LSUninstallUserDataOnly", true}});
    ASSERT_EQ(json(lines.back()), "{}") << daemonLog();
    EXPECT_FALSE(stdfs::exists(host(*app->dataContainerURL + "/Documents/notes.txt")));
    EXPECT_TRUE(stdfs::exists(host(*app->bundleURL + "/Ridar")));
    EXPECT_TRUE(workspace.applicationProxyForIdentifier("com.example.listed"));

    auto unregistered = device_->notification(platform::appregistry::kApplicationUnregisteredNotice);
    lines = registry(installer_, "registry-uninstall", "com.example.listed", {});
    ASSERT_EQ(json(lines.back()), "{}") << daemonLog();
    EXPECT_THAT(unregistered.get(), platform::testkit::Succeeded());
    EXPECT_FALSE(workspace.applicationProxyForIdentifier("com.example.listed"));
    EXPECT_FALSE(stdfs::exists(host(*app->bundleURL)));
}

TEST_F(KestordInstallTest, AnUpdateKeepsTheDataMovesItsDirectoryAndDropsARemovedPluginsContainer) {
    Variant v1;
    v1.secondPlugin = true;
    const common::Dictionary entitlements{{"application-identifier", "TEAM.com.example.update"}};
    const Installed first = install(zip(ridarApp("com.example.update", entitlements, v1), "v1"));
    ASSERT_EQ(errorCode(first.reply), 0) << json(first.reply);
    const auto entriesOf = [](const Installed& i) { return *i.reply.find(pi::kReplyResultKey)->find("InstalledAppInfoArray")->array(); };
    const common::Array before = entriesOf(first);
    ASSERT_EQ(before.size(), 3u);
    const std::string oldData(before[0].find("Container")->stringOr(""));
    ASSERT_TRUE(common::fs::writeFileAtomically(host(oldData + "/Documents/kept.txt"), std::string_view("user data"), 0644));
    std::string keptPlugin, droppedPlugin;
    for (const Value& e : before) {
        if (e.find("CFBundleIdentifier")->stringOr("") == "com.example.update.extension") keptPlugin = e.find("Container")->stringOr("");
        if (e.find("CFBundleIdentifier")->stringOr("") == "com.example.update.second") droppedPlugin = e.find("Container")->stringOr("");
    }
    ASSERT_FALSE(keptPlugin.empty());
    ASSERT_FALSE(droppedPlugin.empty());
    ASSERT_TRUE(common::fs::writeFileAtomically(host(keptPlugin + "/Documents/kept.txt"), std::string_view("plug-in data"), 0644));

    Variant v2;
    v2.version = "2";
    const Installed second = install(zip(ridarApp("com.example.update", entitlements, v2), "v2"));
    ASSERT_EQ(errorCode(second.reply), 0) << json(second.reply) << daemonLog();
    const common::Array after = entriesOf(second);
    ASSERT_EQ(after.size(), 2u);
    const std::string newData(after[0].find("Container")->stringOr(""));
    EXPECT_NE(newData, oldData) << "the data container moves to a fresh directory";
    EXPECT_EQ(platform::testkit::readText(host(newData + "/Documents/kept.txt")), "user data");
    // A kept plug-in keeps its container (and, like the app's, it moves to a fresh directory).
    EXPECT_EQ(platform::testkit::readText(host(std::string(after[1].find("Container")->stringOr("")) + "/Documents/kept.txt")), "plug-in data");
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return !stdfs::exists(host(droppedPlugin)); })) << "the dropped plug-in's container goes";
    auto updates = platform::telemetry::scalarValue("UpdateCount.com.example.update", platform::telemetry::currentDay());
    ASSERT_TRUE(updates);
    EXPECT_EQ(*updates, 1);

    // Another application identifier: refused unless it names the old one as a previous one.
    Variant v3;
    v3.version = "3";
    const Installed other = install(zip(ridarApp("com.example.update", {{"application-identifier", "OTHER.com.example.update"}}, v3), "v3"));
    EXPECT_EQ(errorCode(other.reply), 64) << json(other.reply);
    EXPECT_EQ(legacy(other.reply), "MismatchedApplicationIdentifierEntitlement");
    const Installed previous = install(zip(ridarApp("com.example.update",
                                                    {{"application-identifier", "OTHER.com.example.update"},
                                                     {"previous-application-identifiers", Value(common::Array{Value("TEAM.com.example.update")})}},
                                                    v3),
                                           "v3b"));
    EXPECT_EQ(errorCode(previous.reply), 0) << json(previous.reply);
}

// A delta package turning the installed `from` bundle into `to` (host folders): every file of
// `to` that differs from `from` or is new is staged whole ("+" for one that replaces a file),
// removed ones are "-", and the rest is left for kestord to link from the installed bundle.
std::string KestordInstallTest::deltaPackage(const std::string& from, const std::string& to, const std::string& identifier,
                                            const std::string& sourceLine, const std::string& name) {
    std::string commands;
    std::vector<platform::zipextract::testing::ZipItem> staged;
    const stdfs::path fromRoot = host(from), toRoot = host(to);
    std::function<void(const stdfs::path&)> walk = [&](const stdfs::path& relative) {
        std::vector<std::string> names;
        for (const auto& e : stdfs::directory_iterator(fromRoot / relative)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            const stdfs::path rel = relative / n;
            const stdfs::path a = fromRoot / rel, b = toRoot / rel;
            if (!stdfs::exists(stdfs::symlink_status(b))) {
                commands += "-" + rel.string() + "\n";
            } else if (stdfs::is_directory(stdfs::symlink_status(a))) {
                walk(rel);
            } else if (platform::testkit::readText(a) != platform::testkit::readText(b) || stdfs::is_symlink(a) != stdfs::is_symlink(b)) {
                commands += "+" + rel.string() + "\n";
            }
        }
    };
    walk("");
    for (const auto& item : platform::zipextract::testing::entriesOfFolder(toRoot)) {
        const stdfs::path a = fromRoot / item.path;
        const bool same = stdfs::exists(stdfs::symlink_status(a)) && !item.directory && item.linkTarget.empty() &&
                          !stdfs::is_directory(a) && platform::testkit::readText(a) == platform::testkit::readText(toRoot / item.path);
        if (same) continue;
        auto copy = item;
        copy.path = "Payload/Ridar.app/" + item.path;
        staged.push_back(std::move(copy));
    }
    const std::string manifest = "zelD\n1\n" + sourceLine + "\n" + commands + "xEOF\n";
    staged.push_back(platform::zipextract::testing::ZipItem::file("com.tamsor.deltainstallcommands." + identifier,
                                                                  common::Bytes(manifest.begin(), manifest.end())));
    const common::Bytes bytes = platform::zipextract::testing::buildZip(staged);
    const std::string path = std::string(kPackages) + "/" + name + ".zip";
    std::ofstream(host(path), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(::chown(host(path).c_str(), 33, 33), 0);
    return path;
}

TEST_F(KestordInstallTest, ADeltaPatchBuildsTheSameBundleAsAFullUpdate) {
    const common::Dictionary entitlements{{"application-identifier", "TEAM.com.example.delta"}};
    const std::string v1 = ridarApp("com.example.delta", entitlements);
    stdfs::rename(host(v1), host(std::string(kPackages) + "/v1.app"));
    const std::string from = std::string(kPackages) + "/v1.app";
    ASSERT_EQ(errorCode(install(zip(from, "full-v1")).reply), 0);
    Variant next;
    next.version = "2";
    const std::string to = ridarApp("com.example.delta", entitlements, next);

    const Installed wrong = install(deltaPackage(from, to, "com.example.delta", "7 7.0", "wrong"));
    EXPECT_EQ(errorCode(wrong.reply), 8) << json(wrong.reply);
    EXPECT_NE(errorDescription(wrong.reply).find("Could not hardlink copy"), std::string::npos) << errorDescription(wrong.reply);
    auto failures = platform::telemetry::scalarValue("com.tamsor.Kestor.PatchFailCount.Delta.com.example.delta_[1]_[2]",
                                                     platform::telemetry::currentDay());
    ASSERT_TRUE(failures);
    EXPECT_EQ(*failures, 1);

    const Installed patched = install(deltaPackage(from, to, "com.example.delta", "1 1.0", "delta"));
    ASSERT_EQ(errorCode(patched.reply), 0) << json(patched.reply) << daemonLog();
    std::vector<std::string> statuses;
    for (const Value& p : patched.progress) statuses.emplace_back(p.find("Status")->stringOr(""));
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "PatchingApplication"), statuses.end());
    const std::string installed((*patched.reply.find(pi::kReplyResultKey)->find("InstalledAppInfoArray")->array())[0].find("Path")->stringOr(""));
    std::vector<std::string> differences;
    for (const auto& item : platform::zipextract::testing::entriesOfFolder(host(to))) {
        const stdfs::path a = host(installed) / item.path, b = host(to) / item.path;
        if (item.directory) continue;
        if (!item.linkTarget.empty() ? stdfs::read_symlink(a) != stdfs::read_symlink(b)
                                     : platform::testkit::readText(a) != platform::testkit::readText(b))
            differences.push_back(item.path);
    }
    EXPECT_TRUE(differences.empty()) << differences.front();
    EXPECT_GT(logCount("Hardlinking "), 0u) << "unchanged files are linked from the installed bundle";
    auto steps = platform::install::TransactionLog::steps();
    ASSERT_TRUE(steps);
    EXPECT_EQ(steps->back().description, "Success (End) : Install (Patch Update)");
}


// A parallel patch from v1 to v2: v2's Info.plist staged, the patch beside it; changed files
// as bsdiff 4 patches, new ones whole, removed ones listed.
std::string KestordInstallTest::parallelPackage(const std::string& from, const std::string& to, const std::string& identifier,
                                               const std::string& name) {
    platform::parallelpatch::testing::ParallelPatchBuilder patch;
    const stdfs::path fromRoot = host(from), toRoot = host(to);
    std::vector<std::string> removed;
    for (const auto& item : platform::zipextract::testing::entriesOfFolder(fromRoot))
        if (!stdfs::exists(stdfs::symlink_status(toRoot / item.path))) removed.push_back(item.path);
    patch.remove(removed);
    for (const auto& item : platform::zipextract::testing::entriesOfFolder(toRoot)) {
        const stdfs::path a = fromRoot / item.path, b = toRoot / item.path;
        const bool existed = stdfs::exists(stdfs::symlink_status(a));
        if (item.directory) {
            if (!existed) patch.directory(item.path);
        } else if (!item.linkTarget.empty()) {
            patch.link(item.path, item.linkTarget);
        } else if (!existed || !stdfs::is_regular_file(stdfs::symlink_status(a))) {
            patch.file(item.path, platform::testkit::readText(b), static_cast<mode_t>(stdfs::status(b).permissions()) & 0777);
        } else if (platform::testkit::readText(a) != platform::testkit::readText(b)) {
            auto ran = platform::testkit::runTool({"/usr/bin/bsdiff", a.string(), b.string(), (device_->root() / "member.bsdiff").string()},
                                                  device_->root() / "bsdiff.out");
            EXPECT_EQ(ran.status, 0) << ran.output;
            patch.patch(item.path, *common::fs::readFile(device_->root() / "member.bsdiff"));
        }
    }
    const common::Bytes pax = patch.build();
    std::vector<platform::zipextract::testing::ZipItem> staged{
        platform::zipextract::testing::ZipItem::file("Payload/Ridar.app/Info.plist", *common::fs::readFile(toRoot / "Info.plist")),
        platform::zipextract::testing::ZipItem::file("com.tamsor.parallelpatchinfo." + identifier, pax)};
    const common::Bytes bytes = platform::zipextract::testing::buildZip(staged);
    const std::string path = std::string(kPackages) + "/" + name + ".zip";
    std::ofstream(host(path), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(::chown(host(path).c_str(), 33, 33), 0);
    return path;
}

TEST_F(KestordInstallTest, AParallelPatchBuildsTheSameBundleAsAFullUpdate) {
    if (!stdfs::exists("/usr/bin/bsdiff")) GTEST_SKIP() << "bsdiff is not installed";
    const common::Dictionary entitlements{{"application-identifier", "TEAM.com.example.parallel"}};
    const std::string v1 = ridarApp("com.example.parallel", entitlements);
    const std::string from = std::string(kPackages) + "/parallel-v1.app";
    stdfs::rename(host(v1), host(from));
    ASSERT_EQ(errorCode(install(zip(from, "parallel-full-v1")).reply), 0);
    Variant next;
    next.version = "2";
    const std::string to = ridarApp("com.example.parallel", entitlements, next);

    // A patch member for a file the installed bundle lacks fails the patch, and counts.
    {
        platform::parallelpatch::testing::ParallelPatchBuilder bad;
        bad.patch("NoSuchFile", {'B', 'S', 'D', 'I', 'F', 'F', '4', '0'});
        std::vector<platform::zipextract::testing::ZipItem> staged{
            platform::zipextract::testing::ZipItem::file("Payload/Ridar.app/Info.plist", *common::fs::readFile(host(to + "/Info.plist"))),
            platform::zipextract::testing::ZipItem::file("com.tamsor.parallelpatchinfo.com.example.parallel", bad.build())};
        const common::Bytes bytes = platform::zipextract::testing::buildZip(staged);
        const std::string path = std::string(kPackages) + "/parallel-bad.zip";
        std::ofstream(host(path), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_EQ(::chown(host(path).c_str(), 33, 33), 0);
        const Installed failed = install(path);
        EXPECT_EQ(errorCode(failed.reply), 8) << json(failed.reply);
        EXPECT_NE(errorDescription(failed.reply).find("DirectoryPatch failed for"), std::string::npos) << errorDescription(failed.reply);
        auto failures = platform::telemetry::scalarValue("com.tamsor.Kestor.PatchFailCount.Parallel.com.example.parallel_[1]_[2]",
                                                         platform::telemetry::currentDay());
        ASSERT_TRUE(failures);
        EXPECT_EQ(*failures, 1);
    }

    const Installed patched = install(parallelPackage(from, to, "com.example.parallel", "parallel"));
    ASSERT_EQ(errorCode(patched.reply), 0) << json(patched.reply) << daemonLog();
    const std::string installed((*patched.reply.find(pi::kReplyResultKey)->find("InstalledAppInfoArray")->array())[0].find("Path")->stringOr(""));
    std::vector<std::string> differences;
    for (const auto& item : platform::zipextract::testing::entriesOfFolder(host(to))) {
        const stdfs::path a = host(installed) / item.path, b = host(to) / item.path;
        if (item.directory) continue;
        if (!item.linkTarget.empty() ? stdfs::read_symlink(a) != stdfs::read_symlink(b)
                                     : platform::testkit::readText(a) != platform::testkit::readText(b))
            differences.push_back(item.path);
    }
    EXPECT_TRUE(differences.empty()) << differences.front();
    EXPECT_EQ(logCount("Attempting Parallel patch update of com.example.parallel from 1 (1.0) to 2 (2.0)"), 2u) << "the failed patch and this one";
    EXPECT_EQ(logCount("Failed to remove the parallel patch file"), 0u);
    auto steps = platform::install::TransactionLog::steps();
    ASSERT_TRUE(steps);
    EXPECT_EQ(steps->back().description, "Success (End) : Install (Patch Update)");
}

TEST_F(KestordInstallTest, APlaceholderOverAnInstalledAppGoesBesideItAndAnUninstallOptionRemovesOnlyIt) {
    const common::Dictionary entitlements{{"application-identifier", "TEAM.com.example.beside"}};
    const Installed full = install(zip(ridarApp("com.example.beside", entitlements), "full"));
    ASSERT_EQ(errorCode(full.reply), 0) << json(full.reply);
    const Value& before = (*full.reply.find(pi::kReplyResultKey)->find("InstalledAppInfoArray")->array())[0];
    const std::string container(before.find("BundleContainer")->stringOr(""));
    const std::string data(before.find("Container")->stringOr(""));

    const Installed placeholder = install(zip(ridarApp("com.example.beside", entitlements), "placeholder"), {{"PackageType", "Placeholder"}});
    ASSERT_EQ(errorCode(placeholder.reply), 0) << json(placeholder.reply) << daemonLog();
    const Value& after = (*placeholder.reply.find(pi::kReplyResultKey)->find("InstalledAppInfoArray")->array())[0];
    EXPECT_EQ(std::string(after.find("Container")->stringOr("")), data) << "the app's data container keeps its directory";
    EXPECT_EQ(std::string(after.find("ParallelPlaceholderPath")->stringOr("")), container + "/com.tamsor.kestor.placeholder");
    EXPECT_TRUE(stdfs::exists(host(container + "/com.tamsor.kestor.placeholder/Ridar")));
    EXPECT_TRUE(stdfs::exists(host(std::string(before.find("Path")->stringOr("")) + "/Ridar")));
    auto steps = platform::install::TransactionLog::steps();
    ASSERT_TRUE(steps);
    EXPECT_EQ(steps->back().description, "Success (End) : Install (Parallel Placeholder)");

    const Value removed = reply(installer_, {pi::kUninstallIdentifiers,
                                             {Value(common::Array{Value("com.example.beside")}),
                                              Value(common::Dictionary{{"UninstallParallelPlaceholder", true}})}});
    ASSERT_EQ(errorCode(removed), 0) << json(removed);
    EXPECT_EQ(removed.find(pi::kReplyResultKey)->find("UninstalledAppInfoArray")->array()->size(), 1u);
    EXPECT_FALSE(stdfs::exists(host(container + "/com.tamsor.kestor.placeholder")));
    EXPECT_TRUE(stdfs::exists(host(std::string(before.find("Path")->stringOr("")) + "/Ridar"))) << "the app stays";
}


// A full app demoted to a placeholder: the option needs the placeholder package type; the bundle
// container is replaced once the old one's storage is deleted, the data stays, and a distributed
// observer hears the demotion.
TEST_F(KestordInstallTest, ADowngradeToPlaceholderReplacesTheBundleKeepsTheDataAndIsAnnounced) {
    const common::Dictionary entitlements{{"application-identifier", "TEAM.com.example.demoted"}};
    const Installed full = install(zip(ridarApp("com.example.demoted", entitlements), "demoted-full"));
    ASSERT_EQ(errorCode(full.reply), 0) << json(full.reply);
    const Value& entry = (*full.reply.find(pi::kReplyResultKey)->find("InstalledAppInfoArray")->array())[0];
    const std::string data(entry.find("Container")->stringOr(""));
    const std::string bundle(entry.find("BundleContainer")->stringOr(""));
    stdfs::create_directories(host(data + "/Documents"));
    ASSERT_TRUE(common::fs::writeFileAtomically(host(data + "/Documents/notes.txt"), std::string_view("kept"), 0644));

    const Installed customer = install(zip(ridarApp("com.example.demoted", entitlements), "demoted-customer"),
                                       {{"PackageType", "Customer"}, {"DowngradeToPlaceholder", true}});
    EXPECT_EQ(errorCode(customer.reply), 25) << json(customer.reply);
    EXPECT_TRUE(stdfs::exists(host(bundle)));

    auto& notes = platform::notecenter::NoteCenter::distributed();
    ASSERT_TRUE(notes.hearOtherProcesses());
    auto demotions = std::make_shared<std::vector<common::Dictionary>>();
    auto heard = std::make_shared<platform::Semaphore>();
    notes.addObserver(this, std::string(kKXDemotionCompleteNotification), std::nullopt, [demotions, heard](const platform::notecenter::Note& note) {
        demotions->push_back(note.userInfo.value_or(common::Dictionary{}));
        heard->signal();
    });
    const Installed demoted = install(zip(ridarApp("com.example.demoted", entitlements), "demoted-placeholder"),
                                      {{"PackageType", "Placeholder"}, {"DowngradeToPlaceholder", true}});
    ASSERT_EQ(errorCode(demoted.reply), 0) << json(demoted.reply) << daemonLog();
    EXPECT_FALSE(stdfs::exists(host(bundle))) << "the reply waits for the old bundle's deletion";
    EXPECT_TRUE(heard->waitFor(std::chrono::seconds(20)));
    notes.removeEveryObserver(this);
    ASSERT_EQ(demotions->size(), 1u);
    EXPECT_EQ(Value(demotions->front()),
              Value(common::Dictionary{{"CFBundleIdentifier", "com.example.demoted"}, {std::string(kKXDemotionCompleteErrorOccurredKey), false}}));
    const Value& placeholder = (*demoted.reply.find(pi::kReplyResultKey)->find("InstalledAppInfoArray")->array())[0];
    EXPECT_EQ(placeholder.find("IsPlaceholder") ? placeholder.find("IsPlaceholder")->asBool() : std::nullopt, true) << json(placeholder);
    // The data moves with the app to the placeholder's container, as in an update.
    EXPECT_EQ(platform::testkit::readText(host(std::string(placeholder.find("Container")->stringOr("")) + "/Documents/notes.txt")), "kept");
}

TEST_F(KestordInstallTest, InstallWorkersNeverExceedTheSimultaneousInstallsNumber) {
    auto prefs = common::prefs::domainPath("com.tamsor.kestor", common::prefs::User::Root);
    ASSERT_TRUE(prefs);
    stdfs::create_directories(host(*prefs).parent_path());
    ASSERT_TRUE(common::fs::writeFileAtomically(host(*prefs), *common::plist::write(Value(common::Dictionary{{"SimultaneousInstallsNumber", Value::int64(2)}}),
                                                                                   common::plist::Format::Binary),
                                                0644));
    std::vector<std::string> packages;
    for (int i = 0; i < 6; ++i) {
        const std::string id = "com.example.parallel" + std::to_string(i);
        packages.push_back(zip(ridarApp(id, {{"application-identifier", Value("TEAM." + id)}}), "parallel" + std::to_string(i)));
    }
    // Six clients at once, each its own process.
    std::vector<pid_t> clients;
    for (int i = 0; i < 6; ++i) {
        const std::string client = probeAllowed(Value("InstallForAppRegistry"));
        const std::string arguments = json(Value(common::Array{Value(packages[i]), Value(common::Dictionary{})}));
        clients.push_back(platform::testkit::spawn({host(client).string(), "--as", "33", "call", std::string(pi::kInstallURL), arguments},
                                                   {.output = device_->root() / ("probe" + std::to_string(i) + ".out")}));
    }
    for (int i = 0; i < 6; ++i) {
        const int status = platform::testkit::waitForExit(clients[i], std::chrono::seconds(120));
        if (status == -1) ::kill(clients[i], SIGKILL);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << i;
        std::int64_t code = -1;
        std::istringstream lines(platform::testkit::readText(device_->root() / ("probe" + std::to_string(i) + ".out")));
        for (std::string line; std::getline(lines, line);)
            if (auto v = common::plist::readJson(line); v && v->find("Reply")) code = errorCode(*v->find("Reply"));
        EXPECT_EQ(code, 0) << i;
    }
    // The workers report how many run as each starts.
    std::size_t most = 0, starts = 0;
    std::istringstream log(daemonLog());
    for (std::string line; std::getline(log, line);) {
        const auto at = line.find("Install workers running: ");
        if (at == std::string::npos) continue;
        ++starts;
        most = std::max<std::size_t>(most, std::stoul(line.substr(at + 25)));
    }
    EXPECT_EQ(starts, 6u);
    EXPECT_LE(most, 2u);
}


// Two clients installing one identifier at once: both pass the install lock in turn, so the
// second install starts only once the first has ended, and both succeed.
TEST_F(KestordInstallTest, TwoInstallsOfOneIdentifierSerialiseBehindTheInstallLock) {
    const common::Dictionary entitlements{{"application-identifier", "TEAM.com.example.twice"}};
    std::vector<std::string> packages;
    for (const char* version : {"1", "2"}) {
        Variant v;
        v.version = version;
        packages.push_back(zip(ridarApp("com.example.twice", entitlements, v), std::string("twice-") + version));
    }
    std::vector<pid_t> clients;
    for (std::size_t i = 0; i < packages.size(); ++i) {
        const std::string arguments = json(Value(common::Array{Value(packages[i]), Value(common::Dictionary{})}));
        clients.push_back(platform::testkit::spawn({host(installer_).string(), "--as", "33", "call", std::string(pi::kInstallURL), arguments},
                                                   {.output = device_->root() / ("twice" + std::to_string(i) + ".out")}));
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const int status = platform::testkit::waitForExit(clients[i], std::chrono::seconds(120));
        if (status == -1) ::kill(clients[i], SIGKILL);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << i;
        std::int64_t code = -1;
        bool tookLock = false;
        std::istringstream lines(platform::testkit::readText(device_->root() / ("twice" + std::to_string(i) + ".out")));
        for (std::string line; std::getline(lines, line);) {
            auto v = common::plist::readJson(line);
            if (!v) continue;
            if (const Value* p = v->find("Progress"); p && p->find("Status") && p->find("Status")->stringOr("") == "TakingInstallLock") tookLock = true;
            if (const Value* r = v->find("Reply")) code = errorCode(*r);
        }
        EXPECT_EQ(code, 0) << i;
        EXPECT_TRUE(tookLock) << i;
    }
    auto steps = platform::install::TransactionLog::steps();
    ASSERT_TRUE(steps);
    std::vector<std::uint64_t> phases;
    for (const auto& step : *steps)
        if (step.bundleID == "com.example.twice") phases.push_back(step.phase);
    ASSERT_EQ(phases.size(), 4u);
    EXPECT_EQ(phases[0], phases[2]) << "start, end, start, end";
    EXPECT_EQ(phases[1], phases[3]);
    EXPECT_NE(phases[0], phases[1]);
}

TEST_F(KestordInstallTest, TheHelperStagesOnlyWhatTheClientCouldMoveWhateverCredentialsItNames) {
    const std::string app = ridarApp("com.example.deputy", {{"application-identifier", "TEAM.com.example.deputy"}});
    const std::string package = zip(app, "deputy");
    // Root's file in root's folder: kestord itself could take it, the client could not.
    const std::string rootFolder = "/private/var/tmp/rootonly";
    stdfs::create_directories(host(rootFolder));
    ::chmod(host(rootFolder).c_str(), 0755);
    stdfs::rename(host(package), host(rootFolder + "/deputy.zip"));
    ASSERT_EQ(::chown(host(rootFolder + "/deputy.zip").c_str(), 0, 0), 0);
    const Installed refused = install(rootFolder + "/deputy.zip",
                                      {{"KestorClientCredentials", Value(common::Dictionary{{"UID", Value::int64(0)}, {"GID", Value::int64(0)}})}});
    EXPECT_NE(errorCode(refused.reply), 0) << json(refused.reply);
    EXPECT_TRUE(stdfs::exists(host(rootFolder + "/deputy.zip"))) << "the offered file stays where it was";
    EXPECT_TRUE(stagingEmpty());
}


TEST_F(KestordInstallTest, UserDataOnlyPurgesTheDataAndASyncingDeviceRemembersTheUninstall) {
    const common::Dictionary entitlements{{"application-identifier", "TEAM.com.example.data"}};
    const std::string package = zip(ridarApp("com.example.data", entitlements), "data");
    stdfs::copy_file(host(package), host(std::string(kPackages) + "/again.zip"));
    ASSERT_EQ(::chown(host(std::string(kPackages) + "/again.zip").c_str(), 33, 33), 0);
    const Installed installed = install(package);
    ASSERT_EQ(errorCode(installed.reply), 0) << json(installed.reply);
    const Value& entry = (*installed.reply.find(pi::kReplyResultKey)->find("InstalledAppInfoArray")->array())[0];
    const std::string data(entry.find("Container")->stringOr(""));
    const std::string app(entry.find("Path")->stringOr(""));
    ASSERT_TRUE(common::fs::writeFileAtomically(host(data + "/Documents/notes.txt"), std::string_view("notes"), 0644));

    const Value purged = reply(installer_, {pi::kUninstallIdentifiers,
                                            {Value(common::Array{Value("com.example.data")}), Value(common::Dictionary{{"UserDataOnly", true}})}});
    ASSERT_EQ(errorCode(purged), 0) << json(purged);
    EXPECT_FALSE(stdfs::exists(host(data + "/Documents/notes.txt")));
    EXPECT_TRUE(stdfs::exists(host(app + "/Ridar"))) << "the app stays";

    // A computer syncs apps with this device: the uninstall is remembered with its date.
    const std::string marker = "/private/var/mobile/Library/ApplicationSync";
    stdfs::create_directories(host(marker).parent_path());
    std::ofstream(host(marker)).close();
    const Value removed = reply(installer_, {pi::kUninstallIdentifiers, {Value(common::Array{Value("com.example.data")}), Value()}});
    ASSERT_EQ(errorCode(removed), 0) << json(removed);
    const std::string list = std::string(kDataDirectory) + "/UninstalledApplications.plist";
    auto remembered = plistAt(list);
    ASSERT_TRUE(remembered);
    ASSERT_TRUE(remembered->find("com.example.data") != remembered->end());
    EXPECT_TRUE(remembered->at("com.example.data").isDate());
    ASSERT_EQ(errorCode(install(std::string(kPackages) + "/again.zip").reply), 0);
    EXPECT_FALSE(stdfs::exists(host(list))) << "a reinstall takes the identifier off the list";
}

}  // namespace
}  // namespace kestor::testing

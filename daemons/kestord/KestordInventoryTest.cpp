// kestord's inventory for the app registry, as the registry's side asks for it: the fetched
// receipt filed by application type and the enumerated stream, disk usage, restored containers,
// the clean-up of obsolete containerized copies at an upgrade boot and the apps of developer
// disk-image directories.

#include <utime.h>

#include "daemons/kestord/KestordInstallTestSupport.h"
#include "libs/codefixtures/ExecutableImages.h"
#include "platform/appregistry/AppRegistryControl.h"
#include "platform/diskimages/DiskImages.h"
#include "platform/testhooks/TestHooks.h"

namespace kestor::testing {
namespace {

constexpr const char* kLastAppRegistryMap = "/private/var/kestord/Library/Kestor/LastAppRegistryMap.plist";
constexpr const char* kDiskImagesInfo = "/private/var/kestord/Library/Kestor/DiskImagesInfo.plist";
constexpr const char* kLastBuildInfoFile = "/private/var/kestord/Library/Kestor/LastBuildInfo.plist";
constexpr const char* kDeveloperApps = "/Developer/Applications";

class KestordInventoryTest : public KestordInstallTest {
protected:
    void SetUp() override {
        KestordInstallTest::SetUp();
        if (IsSkipped()) return;
        registry_ = probeAllowed(Value(common::Array{Value("CopyInstalledAppsForAppRegistry"), Value("EnumerateInstalledAppsForAppRegistry"),
                                                     Value("CopyDiskUsageForAppRegistry"), Value("ProcessRestoredContainer"),
                                                     Value("CopyInstalledDeveloperAppsForAppRegistry")}));
    }
    // A bundle outside containers: its Info.plist and, unless `executable` is empty, a program.
    void builtInBundle(const std::string& path, common::Dictionary info, const std::string& executable) {
        stdfs::create_directories(host(path));
        if (!executable.empty()) {
            info.insert_or_assign("CFBundleExecutable", executable);
            ASSERT_TRUE(common::fs::writeFileAtomically(host(path + "/" + executable), codefixtures::hostElfImage(), 0755));
        }
        ASSERT_TRUE(common::fs::writeFileAtomically(host(path + "/Info.plist"), *common::plist::write(Value(info), common::plist::Format::Xml), 0644));
    }
    std::string installed(const std::string& identifier, const std::string& version = "1") {
        Variant v;
        v.version = version;
        const Installed result = install(zip(ridarApp(identifier, {{"application-identifier", Value("TEAM." + identifier)}}, v), identifier + version));
        EXPECT_EQ(errorCode(result.reply), 0) << json(result.reply) << daemonLog();
        return errorCode(result.reply) == 0 ? std::string(entries(result)[0].find("BundleContainer")->stringOr("")) : std::string();
    }
    Value fetch() { return reply(registry_, {pi::kFetchInstalledApps, {Value(common::Dictionary{})}}); }
    // Any call starts the daemon; the capability check needs no entitlement.
    Value ping() { return reply(registry_, {pi::kCheckCapabilities, {Value(common::Array{}), Value()}}); }
    static const Value* entryOf(const Value& receipt, const char* type, const char* identifier) {
        const Value* group = receipt.find(type);
        return group ? group->find(identifier) : nullptr;
    }

    std::string registry_;
};

TEST_F(KestordInventoryTest, TheReceiptFilesEveryBundleByTypeAndTheEnumerationStreamsTheSameEntries) {
    builtInBundle("/Applications/Builtin.app", {{"CFBundleIdentifier", "com.example.builtin"}, {"CFBundleVersion", "1"}}, "Builtin");
    builtInBundle("/Applications/NoProgram.app", {{"CFBundleIdentifier", "com.example.noprogram"}, {"CFBundleExecutable", "Missing"}}, "");
    builtInBundle("/System/Library/Frameworks/Example.framework",
                  {{"CFBundleIdentifier", "com.example.framework"}, {"CFBundlePackageType", "FMWK"}}, "Example");
    builtInBundle("/System/Library/AppPlaceholders/Holder.app", {{"CFBundleIdentifier", "com.example.holder"}, {"CFBundleVersion", "1"}}, "Holder");
    const std::string container = installed("com.example.inventory");
    ASSERT_FALSE(container.empty());

    const Value answer = fetch();
    ASSERT_EQ(errorCode(answer), 0) << json(answer) << daemonLog();
    const Value& receipt = *answer.find(pi::kReplyResultKey);
    std::vector<std::string> keys;
    for (const auto& [key, value] : *receipt.dictionary()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"FennixPlugin", "Framework", "Internal", "PartialResultReturned", "System", "SystemAppPlaceholder",
                                              "User", "VPNPlugin", "ZeveDevazode"}));
    EXPECT_EQ(receipt.find("PartialResultReturned")->asBool(), false);
    const Value* app = entryOf(receipt, "User", "com.example.inventory");
    ASSERT_TRUE(app) << json(receipt);
    EXPECT_EQ(app->find("BundleContainer")->stringOr(""), container);
    for (const char* key : {"Path", "Container", "ApplicationType", "CFBundleIdentifier", "IsContainerized", "EnvironmentVariables"})
        EXPECT_TRUE(app->find(key)) << key;
    const Value* plugin = entryOf(receipt, "FennixPlugin", "com.example.inventory.extension");
    ASSERT_TRUE(plugin) << json(receipt);
    EXPECT_EQ(plugin->find("PluginOwnerBundleID")->stringOr(""), "com.example.inventory");
    EXPECT_TRUE(entryOf(receipt, "System", "com.example.builtin")) << json(receipt);
    EXPECT_FALSE(entryOf(receipt, "System", "com.example.noprogram")) << "no executable, no entry";
    EXPECT_TRUE(entryOf(receipt, "Framework", "com.example.framework")) << json(receipt);
    EXPECT_TRUE(entryOf(receipt, "SystemAppPlaceholder", "com.example.holder")) << json(receipt);
    auto stored = plistAt(kLastAppRegistryMap);
    ASSERT_TRUE(stored);
    EXPECT_EQ(json(Value(*stored)), json(receipt));
    // What the registry was told of each disk-image directory: nothing of one without apps.
    auto images = plistAt(kDiskImagesInfo);
    ASSERT_TRUE(images && images->count(kDeveloperApps)) << daemonLog();
    EXPECT_EQ(json(*images->at(kDeveloperApps).find("IDToPathMap")), json(Value(common::Dictionary{})));

    // The same entries, one callback each, all before the delivery-complete message and the reply.
    std::size_t fetched = 0;
    for (const auto& [type, group] : *receipt.dictionary())
        if (group.dictionary()) fetched += group.dictionary()->size();
    const std::string enumerator = probeAllowed(Value("EnumerateInstalledAppsForAppRegistry"));
    std::vector<std::string> order;
    std::set<std::string> identifiers;
    for (const Value& line : run(enumerator, {{pi::kEnumerateInstalledApps, {Value(common::Dictionary{})}}})) {
        if (const Value* e = line.find("Enumerated")) {
            order.emplace_back("entry");
            if (const Value* id = e->find("CFBundleIdentifier")) identifiers.insert(std::string(id->stringOr("")));
        }
        if (line.find("DeliveryComplete")) order.emplace_back("delivered");
        if (const Value* r = line.find("Reply")) {
            order.emplace_back("reply");
            EXPECT_EQ(errorCode(*r), 0) << json(*r);
        }
    }
    ASSERT_EQ(order.size(), fetched + 2);
    EXPECT_EQ(order[fetched], "delivered");
    EXPECT_EQ(order[fetched + 1], "reply");
    EXPECT_EQ(identifiers.size(), fetched);
    EXPECT_TRUE(identifiers.count("com.example.inventory.extension"));
    EXPECT_FALSE(stdfs::exists(host(kLastAppRegistryMap))) << "an enumeration drops the last fetched map";

    // The registry rebuilt from the enumeration holds kestord's apps and only them.
    auto& workspace = platform::appregistry::ApplicationWorkspace::defaultWorkspace();
    platform::appregistry::FakeBundle stale;
    stale.proxy.bundleIdentifier = "com.example.stale";
    ASSERT_TRUE(platform::appregistry::AppRegistryControl::installBundle(stale));
    auto rebuilt = platform::testkit::runTool({host(enumerator).string(), "--as", "33", "registry-rebuild"}, device_->root() / "rebuild.out");
    EXPECT_EQ(rebuilt.output, "{}\n") << daemonLog();
    for (const char* id : {"com.example.inventory", "com.example.builtin"}) EXPECT_TRUE(workspace.applicationProxyForIdentifier(id)) << id;
    auto rebuiltApp = workspace.applicationProxyForIdentifier("com.example.inventory");
    ASSERT_TRUE(rebuiltApp);
    ASSERT_EQ(rebuiltApp->fennixPlugins.size(), 1u);
    EXPECT_EQ(rebuiltApp->fennixPlugins[0].bundleIdentifier, "com.example.inventory.extension");
    EXPECT_FALSE(workspace.applicationProxyForIdentifier("com.example.stale"));
    EXPECT_FALSE(workspace.applicationProxyForIdentifier("com.example.framework"));
    EXPECT_TRUE(workspace.applicationProxyForSystemPlaceholder("com.example.holder"));

    // A bundle container that lost its bundle: the receipt says it is partial.
    for (const auto& item : stdfs::directory_iterator(host(container)))
        if (item.path().extension() == ".app") stdfs::remove_all(item.path());
    const Value partial = fetch();
    ASSERT_EQ(errorCode(partial), 0) << json(partial);
    EXPECT_EQ(partial.find(pi::kReplyResultKey)->find("PartialResultReturned")->asBool(), true);
    EXPECT_FALSE(entryOf(*partial.find(pi::kReplyResultKey), "User", "com.example.inventory"));
}

// A built-in deliverable as the system ships it (signed ad hoc into the static trust cache):
// filed as a system app with what its signature says, its signature accepted.
TEST_F(KestordInventoryTest, ABuiltInDeliverableIsFiledWithItsSigningInformation) {
    ASSERT_THAT(device_->install("UISample"), platform::testkit::Succeeded());
    const Value answer = fetch();
    ASSERT_EQ(errorCode(answer), 0) << json(answer) << daemonLog();
    const Value* app = entryOf(*answer.find(pi::kReplyResultKey), "System", "com.tamsor.platform.uisample");
    ASSERT_TRUE(app) << json(answer);
    EXPECT_EQ(app->find("Path")->stringOr(""), "/Applications/UISample.app");
    for (const char* key : {"IsContainerized", "HasAppGroupContainers", "HasSystemContainer", "HasSystemGroupContainers"})
        EXPECT_TRUE(app->find(key)) << key << " comes from the validated signature: " << json(*app);
    EXPECT_EQ(logCount("Failed to validate binary at /Applications/UISample.app"), 0u) << daemonLog();
}

// The scan behind a fetch runs only between installs: asked for while an install holds its
// identifier (the container manager stopped as it takes the request that makes the new bundle
// container live), the fetch takes the all-identifiers lock only once the install let go, and
// lists the app.
TEST_F(KestordInventoryTest, AFetchAskedForDuringAnInstallScansOnlyAfterItAndListsTheApp) {
    constexpr const char* kPauseFile = "/private/var/tmp/hollet-test-point";
    restartWith(kContainerManagerLabel, {{platform::testhooks::kTestPointVariable, kPauseFile}});
    const std::string package = zip(ridarApp("com.example.held", {{"application-identifier", "TEAM.com.example.held"}}), "held");
    std::ofstream(host(kPauseFile)) << "command-2 stop\n";
    const pid_t install = spawnCall(installer_, pi::kInstallURL, {Value(package), Value(common::Dictionary{})}, "held");
    struct Resume {
        platform::testkit::Device& device;
        ~Resume() {
            if (const pid_t pid = device.listedPid(kContainerManagerLabel); pid > 0) ::kill(pid, SIGCONT);
        }
    } resume{*device_};
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return jobStopped(kContainerManagerLabel); }, std::chrono::seconds(60))) << daemonLog();
    const std::size_t scansBefore = logCount("Locked all identifiers for writing");
    const pid_t fetching = spawnCall(registry_, pi::kFetchInstalledApps, {Value(common::Dictionary{})}, "fetch");
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return logCount("Waiting to lock all identifiers for writing") > scansBefore; })) << daemonLog();
    EXPECT_EQ(logCount("Locked all identifiers for writing"), scansBefore) << "the scan went ahead of the install";
    ASSERT_EQ(::kill(device_->listedPid(kContainerManagerLabel), SIGCONT), 0);

    EXPECT_EQ(replyCode(finished(install, "held")), 0) << daemonLog();
    const std::vector<Value> lines = finished(fetching, "fetch");
    ASSERT_EQ(replyCode(lines), 0) << daemonLog();
    const Value* receipt = lines.back().find("Reply")->find(pi::kReplyResultKey);
    ASSERT_TRUE(receipt);
    EXPECT_TRUE(entryOf(*receipt, "User", "com.example.held")) << json(*receipt);
    const std::string log = daemonLog();
    const auto unlocked = log.find("Unlocked identifier com.example.held");
    ASSERT_NE(unlocked, std::string::npos) << log;
    EXPECT_NE(log.find("Locked all identifiers for writing", unlocked), std::string::npos) << "the scan waited for the install";
}

TEST_F(KestordInventoryTest, DiskUsageAddsUpTheContainersOfEachKindAskedFor) {
    const std::string vpnFolder = std::string(kPackages) + "/build-usage-vpn";
    auto vpn = codefixtures::makeSignedVpnPlugin(host(vpnFolder).string(), "com.example.usage.vpn", "1", authorities_,
                                                 common::Dictionary{{"application-identifier", "TEAM.com.example.usage.vpn"},
                                                                    {"com.tamsor.networking.vpn.configuration", true},
                                                                    {"com.tamsor.private.security.system-application", true}});
    ASSERT_TRUE(vpn) << vpn.error().description();
    const std::string app = ridarApp("com.example.usage",
                                     {{"application-identifier", "TEAM.com.example.usage"},
                                      {"com.tamsor.private.security.system-application", true},
                                      {"com.tamsor.security.application-groups", Value(common::Array{Value("group.com.example.usage")})}},
                                     {{"VPNPlugin", "com.example.usage.vpn"}});
    const Installed result = install(payload({app, vpnFolder + "/Tunnel.vpnplugin"}, "usage"), {{"PackageType", "System"}});
    ASSERT_EQ(errorCode(result.reply), 0) << json(result.reply) << daemonLog();
    std::string data, group;
    for (const Value& entry : entries(result)) {
        const std::string id(entry.find("CFBundleIdentifier")->stringOr(""));
        if (id == "com.example.usage") {
            data = entry.find("Container")->stringOr("");
            group = entry.find("GroupContainers")->find("group.com.example.usage")->stringOr("");
        }
    }
    ASSERT_FALSE(data.empty() || group.empty()) << json(result.reply);

    const auto usage = [&](common::Dictionary options) {
        const Value answer = reply(registry_, {pi::kFetchDiskUsage, {Value(common::Array{Value("com.example.usage")}), Value(std::move(options))}});
        EXPECT_EQ(errorCode(answer), 0) << json(answer);
        const Value* found = answer.find(pi::kReplyResultKey) ? answer.find(pi::kReplyResultKey)->find("com.example.usage") : nullptr;
        return found ? *found : Value();
    };
    const auto kind = [](const Value& u, const char* key) { return u.find(key) ? u.find(key)->asUInt64().value_or(0) : 0; };
    const common::Dictionary all{{"StaticDiskUsage", true}, {"DynamicDiskUsage", true}, {"SharedDiskUsage", true}};
    // Static: the app's and its VPN plug-in's bundle containers, as each was measured (once, by
    // the container manager) for its receipt entry.
    std::uint64_t receiptStatic = 0;
    for (const Value& entry : entries(result))
        if (const Value* u = entry.find("StaticDiskUsage")) receiptStatic += u->asUInt64().value_or(0);
    const Value before = usage(all);
    ASSERT_TRUE(before.isDictionary()) << json(before);
    EXPECT_EQ(kind(before, "StaticDiskUsage"), receiptStatic) << json(result.reply);
    const std::string chunk(1 << 20, 'x');

    // 1 MiB more in the data and the group container, and a hard link beside the data file,
    // counted once.
    for (const std::string& at : {data + "/Documents/ballast", group + "/ballast"})
        ASSERT_TRUE(common::fs::writeFileAtomically(host(at), std::string_view(chunk), 0644));
    stdfs::create_hard_link(host(data + "/Documents/ballast"), host(data + "/Documents/linked"));
    const Value after = usage(all);
    for (const char* key : {"DynamicDiskUsage", "SharedDiskUsage"}) {
        EXPECT_GE(kind(after, key), kind(before, key) + (1u << 20)) << key << json(after);
        EXPECT_LT(kind(after, key), kind(before, key) + (2u << 20)) << key << json(after);
    }
    EXPECT_EQ(kind(after, "StaticDiskUsage"), kind(before, "StaticDiskUsage"));

    EXPECT_EQ(json(usage({{"SharedDiskUsage", true}})), json(Value(common::Dictionary{{"SharedDiskUsage", Value::uint64(kind(after, "SharedDiskUsage"))}})));
    // An identifier the container manager refuses is left out, one without containers counts 0,
    // and the others are measured all the same.
    const Value several = reply(registry_, {pi::kFetchDiskUsage, {Value(common::Array{Value("com.example/refused"), Value("com.example.nothing"),
                                                                                      Value("com.example.usage")}),
                                                                  Value(all)}});
    ASSERT_EQ(errorCode(several), 0) << json(several);
    const Value zero = Value::uint64(0);
    EXPECT_EQ(json(*several.find(pi::kReplyResultKey)),
              json(Value(common::Dictionary{{"com.example.nothing", Value(common::Dictionary{{"DynamicDiskUsage", zero}, {"SharedDiskUsage", zero},
                                                                                             {"StaticDiskUsage", zero}})},
                                            {"com.example.usage", after}})));
    EXPECT_EQ(logCount("Failed to get all containers for identifier com.example/refused"), 1u) << daemonLog();
    const Value none = reply(registry_, {pi::kFetchDiskUsage, {Value(common::Array{Value("com.example.usage")}), Value(common::Dictionary{{"StaticDiskUsage", "yes"}})}});
    EXPECT_EQ(errorCode(none), 25);
    EXPECT_EQ(errorDescription(none), "No usage type to fetch specified.");
}

TEST_F(KestordInventoryTest, ARestoredContainerGetsItsDefaultStructureBack) {
    const Installed result = install(zip(ridarApp("com.example.restored", {{"application-identifier", "TEAM.com.example.restored"}}), "restored"));
    ASSERT_EQ(errorCode(result.reply), 0) << json(result.reply);
    const std::string data(entries(result)[0].find("Container")->stringOr(""));
    stdfs::remove_all(host(data + "/Library"));
    stdfs::remove_all(host(data + "/tmp"));
    const Value restored = reply(registry_, {pi::kProcessRestoredContainer, {Value("com.example.restored"), Value::int64(2), Value(common::Dictionary{})}});
    EXPECT_EQ(errorCode(restored), 0) << json(restored) << daemonLog();
    EXPECT_TRUE(stdfs::is_directory(host(data + "/Library")));
    EXPECT_TRUE(stdfs::is_directory(host(data + "/tmp")));

    // A container the container manager cannot refresh (its folder made immutable): 56.
    stdfs::remove_all(host(data + "/Library"));
    const std::string folder = host(data).string();
    if (platform::testkit::runTool({"/usr/bin/chattr", "+i", folder}, device_->root() / "chattr.out").status == 0) {
        struct Unfreeze {
            std::string folder;
            stdfs::path output;
            ~Unfreeze() { platform::testkit::runTool({"/usr/bin/chattr", "-i", folder}, output); }
        } unfreeze{folder, device_->root() / "chattr.out"};
        const Value refused = reply(registry_, {pi::kProcessRestoredContainer, {Value("com.example.restored"), Value::int64(2), Value(common::Dictionary{})}});
        EXPECT_EQ(errorCode(refused), 56) << json(refused) << daemonLog();
        EXPECT_EQ(legacy(refused), "ContainerCreationFailed");
    }

    const Value missing = reply(registry_, {pi::kProcessRestoredContainer, {Value("com.example.nowhere"), Value::int64(2), Value(common::Dictionary{})}});
    EXPECT_EQ(errorCode(missing), 26) << json(missing);
    EXPECT_EQ(errorDescription(missing), "Failed to get container with identifier com.example.nowhere of type 2");
}

TEST_F(KestordInventoryTest, AnUpgradeBootRemovesContainerizedCopiesThatTheBuiltInCopyCaughtUpWith) {
    const std::string caught = installed("com.example.caught", "1");
    const std::string ahead = installed("com.example.ahead", "3");
    ASSERT_FALSE(caught.empty() || ahead.empty());
    builtInBundle("/Applications/Caught.app", {{"CFBundleIdentifier", "com.example.caught"}, {"CFBundleVersion", "1"}}, "Caught");
    builtInBundle("/Applications/Ahead.app", {{"CFBundleIdentifier", "com.example.ahead"}, {"CFBundleVersion", "2"}}, "Ahead");
    builtInBundle("/Applications/Ahead.app/PlugIns/Builtin.appex",
                  {{"CFBundleIdentifier", "com.example.ahead.builtin"}, {"CFBundleVersion", "1"}, {"CFBundlePackageType", "XPC!"},
                   {"CFBundleName", "Builtin"}, {"CFBundleDisplayName", "Builtin"},
                   {"NSExtension", Value(common::Dictionary{{"NSExtensionPointIdentifier", "com.tamsor.fileprovider-nonui"},
                                                            {"NSExtensionPrincipalClass", "FileProvider"}})}},
                  "Builtin");
    stdfs::remove(host(kLastBuildInfoFile));
    reboot();
    const Value answer = fetch();
    ASSERT_EQ(errorCode(answer), 0) << daemonLog();
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return !stdfs::exists(host(caught)); })) << daemonLog();
    EXPECT_EQ(logCount("Container for com.example.caught had version 1 while bundled version was 1; removing containerized version."), 1u);
    EXPECT_TRUE(stdfs::exists(host(ahead)));
    EXPECT_EQ(logCount("Preserving containerized version of com.example.ahead because it has a higher version that what's built in"), 1u);

    // The updated copy in its container wins over the built-in one, whose plug-ins are not walked.
    const Value& receipt = *answer.find(pi::kReplyResultKey);
    std::vector<std::string> found;
    for (const auto& [type, group] : *receipt.dictionary())
        if (const Value* entry = group.find("com.example.ahead")) found.emplace_back(entry->find("Path")->stringOr(""));
    ASSERT_EQ(found.size(), 1u) << json(receipt);
    EXPECT_TRUE(found[0].starts_with(ahead)) << found[0];
    EXPECT_EQ(logCount("Already have entry for app com.example.ahead; keeping it instead of /Applications/Ahead.app"), 1u) << daemonLog();
    EXPECT_TRUE(entryOf(receipt, "FennixPlugin", "com.example.ahead.extension")) << json(receipt);
    EXPECT_FALSE(entryOf(receipt, "FennixPlugin", "com.example.ahead.builtin")) << json(receipt);
}

TEST_F(KestordInventoryTest, DeveloperDirectoryAppsAreRegisteredWhileThereAndUnregisteredOnceGone) {
    auto& workspace = platform::appregistry::ApplicationWorkspace::defaultWorkspace();
    const std::string tool = std::string(kDeveloperApps) + "/Tool.app";
    builtInBundle(tool, {{"CFBundleIdentifier", "com.example.devtool"}, {"CFBundleVersion", "1"}}, "Tool");
    // A plug-in goes with its app: both registered, and unregistered without a failure.
    builtInBundle(tool + "/PlugIns/Early.appex",
                  {{"CFBundleIdentifier", "com.example.devtool.early"}, {"CFBundleVersion", "1"}, {"CFBundlePackageType", "XPC!"},
                   {"CFBundleName", "Early"}, {"CFBundleDisplayName", "Early"},
                   {"NSExtension", Value(common::Dictionary{{"NSExtensionPointIdentifier", "com.tamsor.fileprovider-nonui"},
                                                            {"NSExtensionPrincipalClass", "FileProvider"}})}},
                  "Early");
    reboot();  // the first start of a boot checks every developer directory
    ASSERT_EQ(errorCode(fetch()), 0) << daemonLog();
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        auto app = workspace.applicationProxyForIdentifier("com.example.devtool");
        return app && !app->fennixPlugins.empty();
    })) << daemonLog();
    EXPECT_EQ(workspace.applicationProxyForIdentifier("com.example.devtool")->fennixPlugins[0].bundleIdentifier, "com.example.devtool.early");
    EXPECT_EQ(logCount("LS failed to register application"), 0u) << daemonLog();
    EXPECT_EQ(logCount(std::string(kDeveloperApps) + " has appeared; scanning"), 1u);
    auto info = plistAt(kDiskImagesInfo);
    ASSERT_TRUE(info);
    const Value record = info->count(kDeveloperApps) ? info->at(kDeveloperApps) : Value();
    // The gather's record: its "System" apps.
    EXPECT_EQ(json(*record.find("IDToPathMap")), json(Value(common::Dictionary{{"com.example.devtool", tool}})));
    EXPECT_TRUE(record.find("Time"));

    const Value listed = reply(registry_, {pi::kFetchInstalledDeveloperApps, {Value("/Developer")}});
    ASSERT_EQ(errorCode(listed), 0) << json(listed);
    EXPECT_TRUE(listed.find(pi::kReplyResultKey)->find("com.example.devtool"));
    const Value refused = reply(registry_, {pi::kFetchInstalledDeveloperApps, {Value("/private/var/mobile")}});
    EXPECT_EQ(errorCode(refused), 25) << json(refused);

    // An enumeration records the entries it found on disk images, as a fetch does.
    stdfs::remove(host(kDiskImagesInfo));
    for (const Value& line : run(probeAllowed(Value("EnumerateInstalledAppsForAppRegistry")), {{pi::kEnumerateInstalledApps, {Value(common::Dictionary{})}}}))
        if (const Value* r = line.find("Reply")) {
            EXPECT_EQ(errorCode(*r), 0) << json(*r);
        }
    info = plistAt(kDiskImagesInfo);
    ASSERT_TRUE(info && info->count(kDeveloperApps)) << daemonLog();
    const Value enumerated = info->at(kDeveloperApps);
    EXPECT_EQ(json(*enumerated.find("IDToPathMap")), json(Value(common::Dictionary{{"com.example.devtool", tool}})));
    EXPECT_TRUE(enumerated.find("Time"));

    // A later modification time: rescanned; the directory gone while the daemon was down: its
    // apps are unregistered at the next start and its record alone goes.
    const stdfs::path directory = host(kDeveloperApps);
    struct utimbuf later {};
    later.actime = later.modtime = ::time(nullptr) + 100;
    ASSERT_EQ(::utime(directory.c_str(), &later), 0);
    reboot();
    ASSERT_EQ(errorCode(ping()), 0);
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return logCount("has changed") > 0; })) << daemonLog();
    // The rescan's record: every entry it registered, the plug-in too.
    const std::string both =
        json(Value(common::Dictionary{{"com.example.devtool.early", tool + "/PlugIns/Early.appex"}, {"com.example.devtool", tool}}));
    EXPECT_TRUE(platform::testkit::waitUntil([&] {
        auto now = plistAt(kDiskImagesInfo);
        return now && now->count(kDeveloperApps) && json(*now->at(kDeveloperApps).find("IDToPathMap")) == both;
    })) << json(plistAt(kDiskImagesInfo) ? Value(*plistAt(kDiskImagesInfo)) : Value());
    // Registration runs after the record is written: the next boot must not cut it short.
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return logCount("LS registered app {\"ApplicationType\": \"FennixPlugin\"") == 2; }))
        << daemonLog();
    stdfs::remove_all(directory);
    reboot();
    ASSERT_EQ(errorCode(ping()), 0);  // a start without a gather, which would record the directory again
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return !workspace.applicationProxyForIdentifier("com.example.devtool").has_value(); }))
        << daemonLog();
    EXPECT_EQ(logCount(std::string(kDeveloperApps) + " disappeared; unregistering apps"), 1u);
    // The plug-in went before its app took it away.
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return logCount("LS unregistered app com.example.devtool (") == 1; })) << daemonLog();
    EXPECT_EQ(logCount("LS unregistered app com.example.devtool.early ("), 1u) << daemonLog();
    EXPECT_EQ(logCount("LS failed to unregister application"), 0u) << daemonLog();
    auto after = plistAt(kDiskImagesInfo);
    EXPECT_TRUE(!after || !after->count(kDeveloperApps));
}

// An image mounted through the mounting service's stand-in (its list entry, registry nodes and
// mount-table line) before kestord's first start of the boot: its apps are registered beside the
// developer directory's; gone while kestord was down, only its record and its apps go.
TEST_F(KestordInventoryTest, AMountedImagesAppsAreRegisteredAndOnlyItsRecordGoesWithIt) {
    auto& workspace = platform::appregistry::ApplicationWorkspace::defaultWorkspace();
    const std::string mount = "/private/var/mnt/devimage";
    const std::string imageApps = mount + "/Applications";
    builtInBundle(imageApps + "/Imaged.app", {{"CFBundleIdentifier", "com.example.imaged"}, {"CFBundleVersion", "1"}}, "Imaged");
    builtInBundle(std::string(kDeveloperApps) + "/Tool.app", {{"CFBundleIdentifier", "com.example.devtool"}, {"CFBundleVersion", "1"}}, "Tool");
    ASSERT_THAT(platform::diskimages::mountImage(mount), platform::testkit::Succeeded());
    ASSERT_EQ(errorCode(ping()), 0);
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        return workspace.applicationProxyForIdentifier("com.example.imaged").has_value() &&
               workspace.applicationProxyForIdentifier("com.example.devtool").has_value();
    })) << daemonLog();
    EXPECT_EQ(logCount(imageApps + " has appeared; scanning"), 1u);
    auto info = plistAt(kDiskImagesInfo);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->count(imageApps) && info->count(kDeveloperApps)) << json(Value(*info));
    const Value listed = reply(registry_, {pi::kFetchInstalledDeveloperApps, {Value(mount)}});
    ASSERT_EQ(errorCode(listed), 0) << json(listed);
    EXPECT_TRUE(listed.find(pi::kReplyResultKey)->find("com.example.imaged"));

    stopDaemon();
    ASSERT_THAT(platform::diskimages::unmountImage(mount), platform::testkit::Succeeded());
    stdfs::remove_all(host(mount));
    reboot();
    ASSERT_EQ(errorCode(ping()), 0);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !workspace.applicationProxyForIdentifier("com.example.imaged").has_value(); }))
        << daemonLog();
    EXPECT_EQ(logCount(imageApps + " disappeared; unregistering apps"), 1u);
    EXPECT_TRUE(workspace.applicationProxyForIdentifier("com.example.devtool").has_value());
    info = plistAt(kDiskImagesInfo);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->count(imageApps));
    EXPECT_TRUE(info->count(kDeveloperApps)) << "the records of directories still there stay";
}

// With the event agent and its notification matcher running: an image mounted while kestord is
// stopped starts it through its launch event, and the event's mount path reaches the tracker,
// which registers the image's apps; a later event rescans a touched directory, and an unmount
// while kestord is down is noticed at its next start.
class KestordDiskImageEventTest : public KestordInventoryTest {
protected:
    std::vector<std::string> components() const override {
        return {"base", "holletd", "KestorHelperService", "kestord", "Occurrel", "notematcher"};
    }
};

TEST_F(KestordDiskImageEventTest, AMountEventStartsKestordAndItsTrackerRegistersTheImagesApps) {
    auto& workspace = platform::appregistry::ApplicationWorkspace::defaultWorkspace();
    const std::string mount = "/private/var/mnt/eventimage";
    const std::string imageApps = mount + "/Applications";
    ASSERT_EQ(errorCode(ping()), 0);  // the boot's first start, before the image is there
    stopDaemon();
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_->listedPid(kLabel) <= 0; }));
    builtInBundle(imageApps + "/Evented.app", {{"CFBundleIdentifier", "com.example.evented"}, {"CFBundleVersion", "1"}}, "Evented");
    ASSERT_THAT(platform::diskimages::mountImage(mount), platform::testkit::Succeeded());
    // The matcher takes up kestord's subscription some time after boot: the announcement is made
    // again, as the mounter would for another image, until kestord heard one.
    const platform::notecenter::Note announcement{std::string(platform::diskimages::kMountNotification), std::nullopt,
                                                  common::Dictionary{{"DiskImageMountPath", Value(mount)}, {"DiskImageType", "Developer"}}};
    int polls = 0;
    ASSERT_TRUE(platform::testkit::waitUntil(
        [&] {
            if (logCount("received notification: " + imageApps) > 0) return true;
            if (++polls % 20 == 0) {
                EXPECT_TRUE(platform::notecenter::postToDevice("distributed", announcement));
            }
            return false;
        },
        std::chrono::seconds(60)))
        << daemonLog();
    EXPECT_GT(device_->listedPid(kLabel), 0) << "the event started kestord";
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return workspace.applicationProxyForIdentifier("com.example.evented").has_value(); }))
        << daemonLog();
    auto info = plistAt(kDiskImagesInfo);
    ASSERT_TRUE(info);
    const Value* record = info->count(imageApps) ? &info->at(imageApps) : nullptr;
    ASSERT_TRUE(record) << json(Value(*info));
    EXPECT_TRUE(record->find("IDToPathMap") && record->find("IDToPathMap")->find("com.example.evented")) << json(*record);
    EXPECT_TRUE(record->find("Time"));

    // Touched (a new modification time), the next event rescans it.
    const stdfs::path applications = host(imageApps);
    struct stat before {};
    ASSERT_EQ(::stat(applications.c_str(), &before), 0);
    const struct utimbuf later{before.st_atime + 60, before.st_mtime + 60};
    ASSERT_EQ(::utime(applications.c_str(), &later), 0);
    ASSERT_TRUE(platform::notecenter::postToDevice("distributed", announcement));
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return logCount(imageApps + " has changed (new=") > 0; })) << daemonLog();

    // A path the mounted images do not list is logged and ignored.
    const platform::notecenter::Note unlisted{std::string(platform::diskimages::kMountNotification), std::nullopt,
                                              common::Dictionary{{"DiskImageMountPath", Value("/private/var/mnt/unlisted")}}};
    ASSERT_TRUE(platform::notecenter::postToDevice("distributed", unlisted));
    EXPECT_TRUE(platform::testkit::waitUntil(
        [&] { return logCount("ignoring a mount path the mounted images do not list: /private/var/mnt/unlisted") > 0; }))
        << daemonLog();
    EXPECT_EQ(logCount("received notification: /private/var/mnt/unlisted"), 0u);

    // Unmounted while kestord is not running: its next start in the same boot unregisters the
    // image's apps.
    stopDaemon();
    ASSERT_THAT(platform::diskimages::unmountImage(mount), platform::testkit::Succeeded());
    stdfs::remove_all(host(mount));
    ASSERT_EQ(errorCode(ping()), 0);
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return !workspace.applicationProxyForIdentifier("com.example.evented").has_value(); }))
        << daemonLog();
    EXPECT_EQ(logCount(imageApps + " disappeared; unregistering apps"), 1u) << daemonLog();
}

}  // namespace
}  // namespace kestor::testing

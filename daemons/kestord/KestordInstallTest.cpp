// Installs through kestord as its clients make them: a signed ridar app packed as a zip, the
// progress and the receipt, what lands on disk, and the refusals.

#include <elf.h>
#include <sys/xattr.h>

#include "common/fs/Protection.h"
#include "daemons/kestord/KestordInstallTestSupport.h"
#include "libs/codefixtures/ExecutableImages.h"
#include "platform/install/KXBundleMetadata.h"
#include "platform/netconfig/VPNSessions.h"
#include "platform/testhooks/TestHooks.h"
#include "platform/shell/AppScenes.h"
#include "platform/shell/ShellControl.h"

namespace kestor::testing {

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
    return writePackage(platform::zipextract::testing::buildZip(staged), name);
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
    return writePackage(platform::zipextract::testing::buildZip(staged), name);
}

namespace {

TEST_F(KestordInstallTest, ASignedRidarAppInstallsWithProgressReceiptAndContainers) {
    // The app's and its extension's entitlements name the classes of their data containers.
    Variant variant;
    variant.extensionEntitlements = {{"data-protection-class", "NSFileProtectionCompleteUntilFirstUserAuthentication"}};
    const std::string app = ridarApp(
        "com.example.ridar", {{"application-identifier", "TEAM.com.example.ridar"}, {"data-protection-class", "NSFileProtectionComplete"}},
        variant);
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

    // The bundle as kestord keeps it: its own user's, executables executable, files unprotected.
    const stdfs::path bundle = host(std::string(appEntry.find("Path")->stringOr("")));
    for (const auto& e : stdfs::recursive_directory_iterator(bundle)) {
        struct stat st{};
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 33u) << e.path();
        EXPECT_EQ(st.st_gid, 33u) << e.path();
        if (!S_ISREG(st.st_mode)) continue;
        auto protection = common::fs::protectionClass(e.path());
        ASSERT_TRUE(protection) << e.path();
        EXPECT_EQ(*protection, common::fs::ProtectionClass::None) << e.path();
    }
    for (const char* executable : {"Ridar", "PlugIns/Extension.appex/Extension"})
        EXPECT_EQ(stdfs::status(bundle / executable).permissions() & stdfs::perms::owner_exec, stdfs::perms::owner_exec) << executable;
    auto metadata = platform::install::KXBundleMetadata::metadataFromURL(bundleContainer + "/BundleMetadata.plist");
    ASSERT_TRUE(metadata) << metadata.error().description();
    EXPECT_TRUE(metadata->installDate);
    EXPECT_FALSE(metadata->installBuildVersion.value_or("").empty());
    // The data containers get their entitled classes once the container manager has set them.
    const auto classOf = [&](const Value& entry) {
        auto c = common::fs::protectionClass(host(std::string(entry.find("Container")->stringOr("")) + "/Documents"));
        return c && *c ? static_cast<int>(**c) : -1;
    };
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return classOf(appEntry) == 1; })) << classOf(appEntry);
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return classOf(pluginEntry) == 3; })) << classOf(pluginEntry);

    auto steps = platform::install::TransactionLog::steps();
    ASSERT_TRUE(steps);
    ASSERT_EQ(steps->size(), 2u);
    EXPECT_EQ((*steps)[0].description, "Start : Install (New)");
    EXPECT_EQ((*steps)[1].description, "Success (End) : Install (New)");
    EXPECT_EQ((*steps)[1].party, 7u);
    auto installs = platform::telemetry::scalarValueSince("InstallCount.com.example.ridar", firstDay_);
    ASSERT_TRUE(installs);
    EXPECT_EQ(*installs, 1);
}

// The store's metadata given with an install: checked against the bundle's versions (trimmed),
// written unchanged beside the bundle when it matches, refused with its code otherwise; an
// update of it through its own call replaces the file.
TEST_F(KestordInstallTest, StoreMetadataIsCheckedAgainstTheBundleAndWrittenBesideIt) {
    const auto metadata = [](common::Dictionary d) { return Value(*common::plist::write(Value(std::move(d)), common::plist::Format::Xml)); };
    struct Case {
        const char* name;
        Value data;
        std::int64_t code;
        std::string message;
    };
    const std::vector<Case> cases{
        {"not a property list", Value(common::Bytes{'n', 'o', 'p', 'e'}), 78, "Unable to deserialize MelodraMetadata.plist data"},
        {"not a dictionary", Value(*common::plist::write(Value(common::Array{Value("1")}), common::plist::Format::Binary)), 78,
         "Unable to deserialize MelodraMetadata.plist data"},
        {"another version", metadata({{"bundleVersion", "2"}}), 79,
         "MelodraMetadata.plist content supplied to install command specified bundleVersion (2) that did not match app's "
         "CFBundleVersion (1)."},
        {"another short version", metadata({{"bundleVersion", "1"}, {"bundleShortVersionString", "1.5"}}), 79,
         "MelodraMetadata.plist content supplied to install command specified bundleShortVersionString (1.5) that did not match "
         "app's CFBundleShortVersionString (1.0)."},
    };
    // An install takes its package: each gets its own.
    const std::string app = ridarApp("com.example.store", {{"application-identifier", "TEAM.com.example.store"}});
    int packages = 0;
    const auto package = [&] { return zip(app, "store" + std::to_string(++packages)); };
    for (const Case& c : cases) {
        const Installed refused = install(package(), {{"MelodraMetadata", c.data}});
        EXPECT_EQ(errorCode(refused.reply), c.code) << c.name << json(refused.reply);
        EXPECT_EQ(errorDescription(refused.reply), c.message) << c.name;
        EXPECT_EQ(legacy(refused.reply), c.code == 78 ? "InvalidMelodraMetadataPlist" : "BundleMelodraMetadataVersionMismatch") << c.name;
    }

    // Blanks and line breaks around the versions do not count.
    const Value matching = metadata({{"bundleVersion", " 1\n"}, {"bundleShortVersionString", "1.0 "}, {"itemName", "Store"}});
    const Installed installed = install(package(), {{"MelodraMetadata", matching}});
    ASSERT_EQ(errorCode(installed.reply), 0) << json(installed.reply) << daemonLog();
    const std::string written = std::string(entries(installed)[0].find("BundleContainer")->stringOr("")) + "/MelodraMetadata.plist";
    EXPECT_EQ(common::fs::readFile(host(written)).value_or(common::Bytes{}), *matching.data());

    const std::string updater = probeAllowed(Value("UpdateMelodraMetadataForAppRegistry"));
    const Value replacement = metadata({{"itemName", "Store 2"}});
    const Value updated = reply(updater, {pi::kUpdateMelodraMetadata, {Value("com.example.store"), Value(common::Dictionary{}), replacement}});
    EXPECT_EQ(errorCode(updated), 0) << json(updated) << daemonLog();
    EXPECT_EQ(common::fs::readFile(host(written)).value_or(common::Bytes{}), *replacement.data());
    EXPECT_NE(errorCode(reply(updater, {pi::kUpdateMelodraMetadata, {Value("com.example.absent"), Value(), replacement}})), 0)
        << "no bundle container, nothing written";
}

TEST_F(KestordInstallTest, RefusedPackagesLeaveNoContainerNorStaging) {
    struct Case {
        const char* name;
        std::function<std::string()> package;
        std::int64_t code;
        const char* legacyString;
        bool evaluationNumber = false;  // the error names the signature evaluation's own number
        common::Dictionary options{};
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
        {"an extension built for another machine only",
         [&] {
             common::Bytes elf = codefixtures::hostElfImage();
             const std::uint16_t other = elf[18] == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
             std::memcpy(&elf[18], &other, sizeof other);
             const std::string foreign = host(std::string(kPackages) + "/foreign.elf").string();
             EXPECT_TRUE(common::fs::writeFileAtomically(foreign, elf, 0755));
             Variant v;
             v.extensionExecutableSource = foreign;
             return zip(ridarApp("com.example.bad", entitled, v), "foreign");
         },
         15, "IncorrectArchitecture"},
        {"a VPN plug-in without its entitlement",
         [&] {
             // A system package: the ridar-app rules, which refuse any VPN plug-in, do not apply.
             const std::string folder = std::string(kPackages) + "/build-vpn";
             auto made = codefixtures::makeSignedVpnPlugin(host(folder).string(), "com.example.tunnel", "1", authorities_,
                                                           common::Dictionary{{"application-identifier", "TEAM.com.example.tunnel"}});
             EXPECT_TRUE(made) << made.error().description();
             return payload({folder + "/Tunnel.vpnplugin"}, "unentitledvpn");
         },
         65, "ApplicationVerificationFailed", false, {{"PackageType", "System"}}},
        {"an escaping entry",
         [&] {
             return writePackage(platform::zipextract::testing::buildZip(
                                     {platform::zipextract::testing::ZipItem::file("../escaped", common::Bytes{'x'})}),
                                 "escape");
         },
         5, "PackageExtractionFailed"},
    };
    // Live containers (bundle ones shared, data ones the mobile user's); a temporary one lives
    // elsewhere, so any entry here is a refused app made live.
    const auto liveContainers = [&] {
        std::vector<std::string> found;
        for (const char* kind : {"Bundle/Application", "Bundle/FennixPlugin", "Bundle/VPNPlugin"})
            if (const stdfs::path dir = host("/private/var/containers/" + std::string(kind)); stdfs::is_directory(dir))
                for (const auto& e : stdfs::directory_iterator(dir)) found.push_back(e.path().string());
        for (const char* kind : {"Data/Application", "Data/FennixPlugin", "Data/VPNPlugin"})
            if (const stdfs::path dir = host("/private/var/mobile/Containers/" + std::string(kind)); stdfs::is_directory(dir))
                for (const auto& e : stdfs::directory_iterator(dir)) found.push_back(e.path().string());
        return found;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Installed result = install(c.package(), c.options);
        EXPECT_EQ(errorCode(result.reply), c.code) << json(result.reply);
        EXPECT_EQ(legacy(result.reply), c.legacyString) << json(result.reply);
        EXPECT_EQ(liveContainers(), std::vector<std::string>{}) << "a refused app has no live container";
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
    const Value& entry = entries(installed)[0];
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
    auto after = platform::shell::terminationAssertions();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->size(), assertions->size()) << "the refusal comes before any assertion is taken";
}

// With the shell running the app: an update's or an uninstall's termination assertion ends the
// app's process (SIGTERM) and keeps it from being opened again until the request let go.
class KestordRunningAppTest : public KestordInstallTest {
protected:
    static constexpr const char* kApp = "com.example.running";
    std::vector<std::string> components() const override { return {"base", "holletd", "KestorHelperService", "kestord", "wrist-shelld"}; }
    static std::optional<common::Error> open() {
        auto done = std::make_shared<platform::Semaphore>(0);
        auto result = std::make_shared<std::optional<common::Error>>();
        const common::Dictionary options{{std::string(platform::shell::kOpenApplicationOptionKeyDebuggingOptions),
                                          Value(common::Dictionary{{std::string(platform::shell::kDebugOptionKeyArguments), common::Array{"600"}}})}};
        platform::shell::SystemService::openApplication(kApp, options, platform::Queue::global(), [done, result](std::optional<common::Error> e) {
            *result = std::move(e);
            done->signal();
        });
        EXPECT_TRUE(done->waitFor(std::chrono::seconds(30)));
        return *result;
    }
    // The pid the shell lists for the app: 0 while it runs none.
    static pid_t runningPid() { return static_cast<pid_t>(platform::shell::ShellControl::runningScenePid(kApp).value_or(0)); }
    std::string package(const std::string& version) {
        Variant v;
        v.version = version;
        return zip(ridarApp(kApp, {{"application-identifier", Value("TEAM." + std::string(kApp))}}, v), "running" + version);
    }
    // Version 1 installed and running (its executable one that runs until it is ended); its pid.
    pid_t installedAndRunning() {
        const Installed installed = install(package("1"));
        EXPECT_EQ(errorCode(installed.reply), 0) << json(installed.reply) << daemonLog();
        if (errorCode(installed.reply) != 0) return 0;
        const std::string bundle(entries(installed)[0].find("Path")->stringOr(""));
        stdfs::remove(host(bundle + "/Ridar"));
        EXPECT_THAT(device_->installProgram("/bin/sleep", bundle + "/Ridar"), platform::testkit::Succeeded());
        platform::appregistry::ApplicationProxy proxy;
        proxy.bundleIdentifier = kApp;
        proxy.bundleURL = bundle;
        EXPECT_TRUE(platform::appregistry::AppRegistrySimulator::install({proxy}));
        EXPECT_FALSE(open());
        pid_t pid = 0;
        EXPECT_TRUE(platform::testkit::waitUntil([&] { return (pid = runningPid()) > 0; }))
            << json(platform::shell::ShellControl::list().value_or(Value())) << platform::testkit::readText(device_->launcherLog());
        return pid;
    }
    static bool held() {
        auto records = platform::shell::terminationAssertions();
        return records && std::any_of(records->begin(), records->end(), [](const auto& r) {
                   return r.bundleIdentifier == kApp && r.held && r.reason == "Critical";
               });
    }
    // While the request is held: the app ended, the assertion held, the app not opened again.
    void expectEndedAndKeptClosed(pid_t pid) {
        EXPECT_TRUE(platform::testkit::waitUntil([&] { return !platform::testkit::processAlive(pid); }, std::chrono::seconds(30)))
            << "the app's process got SIGTERM" << daemonLog();
        EXPECT_TRUE(held());
        auto refused = open();
        ASSERT_TRUE(refused) << "not opened again while the request runs";
        EXPECT_EQ(refused->code(), static_cast<std::int64_t>(platform::shell::OpenApplicationError::Busy));
        EXPECT_EQ(runningPid(), 0);
    }
};

TEST_F(KestordRunningAppTest, AnUninstallEndsTheRunningAppAndKeepsItClosedWhileItRuns) {
    const pid_t pid = installedAndRunning();
    ASSERT_GT(pid, 0);
    // The container manager held still keeps the uninstall past its assertion.
    const pid_t manager = device_->listedPid("com.tamsor.holletd");
    ASSERT_GT(manager, 0);
    ASSERT_EQ(::kill(manager, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{manager};
    const pid_t uninstall =
        spawnCall(installer_, pi::kUninstallIdentifiers, {Value(common::Array{Value(kApp)}), Value(common::Dictionary{})}, "uninstall");
    expectEndedAndKeptClosed(pid);
    ASSERT_EQ(::kill(manager, SIGCONT), 0);
    EXPECT_EQ(replyCode(finished(uninstall, "uninstall")), 0) << daemonLog();
    EXPECT_FALSE(held()) << "let go once the uninstall answered";
}

// The update is held where it makes its containers live, well after its assertion was taken.
TEST_F(KestordRunningAppTest, AnUpdateEndsTheRunningAppAndKeepsItClosedWhileItRuns) {
    constexpr const char* kPointFile = "/private/var/tmp/hollet-test-point";
    restartWith("com.tamsor.holletd", {{platform::testhooks::kTestPointVariable, kPointFile}});
    const pid_t pid = installedAndRunning();
    ASSERT_GT(pid, 0);
    const std::string update = package("2");
    std::ofstream(host(kPointFile)) << "command-2 stop\n";
    const pid_t installing = spawnCall(installer_, pi::kInstallURL, {Value(update), Value(common::Dictionary{})}, "update");
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !stdfs::exists(host(kPointFile)); }, std::chrono::seconds(60))) << daemonLog();
    const pid_t manager = device_->listedPid("com.tamsor.holletd");
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{manager};
    expectEndedAndKeptClosed(pid);
    ASSERT_EQ(::kill(manager, SIGCONT), 0);
    EXPECT_EQ(replyCode(finished(installing, "update")), 0) << daemonLog();
    EXPECT_FALSE(held()) << "let go once the update answered";
}

TEST_F(KestordInstallTest, AnInstalledAppCarriesItsInstallTypeAndUniqueInstallIDMarkers) {
    const std::string app = ridarApp("com.example.marked", {{"application-identifier", "TEAM.com.example.marked"}});
    const Installed installed = install(zip(app, "Marked"), {{"LSInstallType", Value::int64(3)}});
    ASSERT_EQ(errorCode(installed.reply), 0) << json(installed.reply) << daemonLog();
    const std::string bundle = host(std::string(entries(installed)[0].find("Path")->stringOr(""))).string();
    std::uint64_t installType = 0;
    EXPECT_EQ(::getxattr(bundle.c_str(), "user.com.tamsor.kestord.installType", &installType, sizeof installType),
              static_cast<ssize_t>(sizeof installType));
    EXPECT_EQ(installType, 3u);
    char uniqueID[256] = {};
    EXPECT_GT(::getxattr(bundle.c_str(), "user.com.tamsor.kestord.uniqueInstallID", uniqueID, sizeof uniqueID - 1), 0);
}

// An app installed with its VPN plug-in in one system package: the uninstall removes both, has
// the networking stack stop the plug-in's sessions first and leaves the app group's container,
// which another app still uses.
TEST_F(KestordInstallTest, UninstallingAnAppStopsItsVpnPluginAndKeepsItsGroupContainer) {
    const std::string vpnFolder = std::string(kPackages) + "/build-tunnel";
    auto vpn = codefixtures::makeSignedVpnPlugin(host(vpnFolder).string(), "com.example.tunnel", "1", authorities_,
                                                 common::Dictionary{{"application-identifier", "TEAM.com.example.tunnel"},
                                                                    {"com.tamsor.networking.vpn.configuration", true},
                                                                    {"com.tamsor.private.security.system-application", true}});
    ASSERT_TRUE(vpn) << vpn.error().description();
    const std::string app = ridarApp("com.example.vpnapp",
                                     {{"application-identifier", "TEAM.com.example.vpnapp"},
                                      {"com.tamsor.private.security.system-application", true},
                                      {"com.tamsor.security.application-groups", Value(common::Array{Value("group.com.example.shared")})}},
                                     {{"VPNPlugin", "com.example.tunnel"}});
    const Installed installed = install(payload({app, vpnFolder + "/Tunnel.vpnplugin"}, "withvpn"), {{"PackageType", "System"}});
    ASSERT_EQ(errorCode(installed.reply), 0) << json(installed.reply) << daemonLog();
    std::string group;
    for (const Value& entry : entries(installed))
        if (const Value* groups = entry.find("GroupContainers"); groups && groups->find("group.com.example.shared"))
            group = groups->find("group.com.example.shared")->stringOr("");
    ASSERT_FALSE(group.empty()) << json(installed.reply);
    const Installed mate = install(zip(ridarApp("com.example.groupmate",
                                                {{"application-identifier", "TEAM.com.example.groupmate"},
                                                 {"com.tamsor.security.application-groups", Value(common::Array{Value("group.com.example.shared")})}}),
                                       "groupmate"));
    ASSERT_EQ(errorCode(mate.reply), 0) << json(mate.reply);
    EXPECT_EQ(json(*entries(mate)[0].find("GroupContainers")), json(Value(common::Dictionary{{"group.com.example.shared", Value(group)}})));
    ASSERT_TRUE(common::fs::writeFileAtomically(host(group + "/shared.txt"), std::string_view("shared"), 0644));

    const Value removed = reply(installer_, {pi::kUninstallIdentifiers,
                                             {Value(common::Array{Value("com.example.vpnapp")}),
                                              Value(common::Dictionary{{"WaitForStorageDeletion", true}})}});
    ASSERT_EQ(errorCode(removed), 0) << json(removed) << daemonLog();
    std::vector<std::string> identifiers;
    for (const Value& entry : *removed.find(pi::kReplyResultKey)->find("UninstalledAppInfoArray")->array())
        identifiers.emplace_back(entry.find("CFBundleIdentifier")->stringOr(""));
    std::sort(identifiers.begin(), identifiers.end());
    EXPECT_EQ(identifiers, (std::vector<std::string>{"com.example.tunnel", "com.example.vpnapp"}));
    auto stopped = platform::netconfig::stoppedVPNPlugins();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, std::vector<std::string>{"com.example.tunnel"});
    EXPECT_EQ(logCount("Plugin com.example.tunnel was unloaded"), 1u);
    EXPECT_EQ(platform::testkit::readText(host(group + "/shared.txt")), "shared") << "group containers stay";
    EXPECT_EQ(logCount("Posting the notification com.tamsor.mobile.application_deletion_complete"), 1u);
    for (const Value& entry : entries(installed)) {
        const std::string bundleContainer(entry.find("BundleContainer") ? entry.find("BundleContainer")->stringOr("") : "");
        if (!bundleContainer.empty()) {
            EXPECT_FALSE(stdfs::exists(host(bundleContainer))) << bundleContainer;
        }
    }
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
    const common::Array before = entries(first);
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
    const common::Array after = entries(second);
    ASSERT_EQ(after.size(), 2u);
    const std::string newData(after[0].find("Container")->stringOr(""));
    EXPECT_NE(newData, oldData) << "the data container moves to a fresh directory";
    EXPECT_EQ(platform::testkit::readText(host(newData + "/Documents/kept.txt")), "user data");
    // A kept plug-in keeps its container (and, like the app's, it moves to a fresh directory).
    EXPECT_EQ(platform::testkit::readText(host(std::string(after[1].find("Container")->stringOr("")) + "/Documents/kept.txt")), "plug-in data");
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return !stdfs::exists(host(droppedPlugin)); })) << "the dropped plug-in's container goes";
    auto updates = platform::telemetry::scalarValueSince("UpdateCount.com.example.update", firstDay_);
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


TEST_F(KestordInstallTest, ADeltaPatchBuildsTheSameBundleAsAFullUpdate) {
    const common::Dictionary entitlements{{"application-identifier", "TEAM.com.example.delta"}};
    const std::string v1 = ridarApp("com.example.delta", entitlements);
    stdfs::rename(host(v1), host(std::string(kPackages) + "/v1.app"));
    const std::string from = std::string(kPackages) + "/v1.app";
    const Installed full = install(zip(from, "full-v1"));
    ASSERT_EQ(errorCode(full.reply), 0);
    Variant next;
    next.version = "2";
    const std::string to = ridarApp("com.example.delta", entitlements, next);

    // An installed Info.plist whose SupportedDevices holds a number cannot be matched by a patch.
    {
        const stdfs::path infoPlist = host(std::string(entries(full)[0].find("Path")->stringOr("")) + "/Info.plist");
        const auto original = common::fs::readFile(infoPlist);
        ASSERT_TRUE(original);
        auto info = common::plist::read(*original);
        ASSERT_TRUE(info && info->dictionary());
        common::Dictionary edited = *info->dictionary();
        edited.insert_or_assign("SupportedDevices", Value(common::Array{Value("watch1,1"), Value::int64(7)}));
        ASSERT_TRUE(common::fs::writeFileAtomically(infoPlist, *common::plist::write(Value(edited), common::plist::Format::Xml), 0644));
        const Installed numbered = install(deltaPackage(from, to, "com.example.delta", "1 1.0", "numbered"));
        EXPECT_EQ(errorCode(numbered.reply), 87) << json(numbered.reply);
        EXPECT_EQ(legacy(numbered.reply), "InvalidSupportedDevices");
        ASSERT_TRUE(common::fs::writeFileAtomically(infoPlist, *original, 0644));
        ASSERT_EQ(::chown(infoPlist.c_str(), 33, 33), 0);
    }

    const Installed wrong = install(deltaPackage(from, to, "com.example.delta", "7 7.0", "wrong"));
    EXPECT_EQ(errorCode(wrong.reply), 8) << json(wrong.reply);
    EXPECT_NE(errorDescription(wrong.reply).find("Could not hardlink copy"), std::string::npos) << errorDescription(wrong.reply);
    auto failures = platform::telemetry::scalarValueSince("com.tamsor.Kestor.PatchFailCount.Delta.com.example.delta_[1]_[2]", firstDay_);
    ASSERT_TRUE(failures);
    EXPECT_EQ(*failures, 2) << "the numbered SupportedDevices and the wrong source version";

    const Installed patched = install(deltaPackage(from, to, "com.example.delta", "1 1.0", "delta"));
    ASSERT_EQ(errorCode(patched.reply), 0) << json(patched.reply) << daemonLog();
    std::vector<std::string> statuses;
    for (const Value& p : patched.progress) statuses.emplace_back(p.find("Status")->stringOr(""));
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "PatchingApplication"), statuses.end());
    const std::string installed(entries(patched)[0].find("Path")->stringOr(""));
    const std::vector<std::string> differences = differencesFrom(installed, to);
    EXPECT_TRUE(differences.empty()) << differences.front();
    EXPECT_GT(logCount("Hardlinking "), 0u) << "unchanged files are linked from the installed bundle";
    auto steps = platform::install::TransactionLog::steps();
    ASSERT_TRUE(steps);
    EXPECT_EQ(steps->back().description, "Success (End) : Install (Patch Update)");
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
        const Installed failed = install(writePackage(platform::zipextract::testing::buildZip(staged), "parallel-bad"));
        EXPECT_EQ(errorCode(failed.reply), 8) << json(failed.reply);
        EXPECT_NE(errorDescription(failed.reply).find("DirectoryPatch failed for"), std::string::npos) << errorDescription(failed.reply);
        auto failures = platform::telemetry::scalarValueSince("com.tamsor.Kestor.PatchFailCount.Parallel.com.example.parallel_[1]_[2]", firstDay_);
        ASSERT_TRUE(failures);
        EXPECT_EQ(*failures, 1);
    }

    const Installed patched = install(parallelPackage(from, to, "com.example.parallel", "parallel"));
    ASSERT_EQ(errorCode(patched.reply), 0) << json(patched.reply) << daemonLog();
    const std::string installed(entries(patched)[0].find("Path")->stringOr(""));
    const std::vector<std::string> differences = differencesFrom(installed, to);
    EXPECT_TRUE(differences.empty()) << differences.front();
    EXPECT_EQ(logCount("Attempting Parallel patch update of com.example.parallel from 1 (1.0) to 2 (2.0)"), 2u) << "the failed patch and this one";
    EXPECT_EQ(logCount("Failed to remove the parallel patch file"), 0u);
    auto steps = platform::install::TransactionLog::steps();
    ASSERT_TRUE(steps);
    EXPECT_EQ(steps->back().description, "Success (End) : Install (Patch Update)");
}

// A placeholder where no app is installed is a placeholder install (type 4) and counts nothing;
// the full app over it is a new install (type 5), counted as an install, not an update.
TEST_F(KestordInstallTest, AFullAppOverAPlaceholderIsANewInstallAndCountsAsOne) {
    const common::Dictionary entitlements{{"application-identifier", "TEAM.com.example.promoted"}};
    const auto counted = [this](const char* key) {
        auto value = platform::telemetry::scalarValueSince(std::string(key) + ".com.example.promoted", firstDay_);
        return value && *value ? **value : std::int64_t{0};
    };
    const auto lastSteps = [] {
        std::vector<std::pair<std::uint64_t, std::string>> out;
        auto steps = platform::install::TransactionLog::steps();
        EXPECT_TRUE(steps);
        if (steps)
            for (const auto& step : *steps)
                if (step.bundleID == "com.example.promoted") out.emplace_back(step.operationType, step.description);
        return out;
    };
    const Installed placeholder = install(zip(ridarApp("com.example.promoted", entitlements), "promoted-placeholder"), {{"PackageType", "Placeholder"}});
    ASSERT_EQ(errorCode(placeholder.reply), 0) << json(placeholder.reply) << daemonLog();
    EXPECT_FALSE(entries(placeholder)[0].find("ParallelPlaceholderPath")) << "nothing to go beside";
    using Steps = std::vector<std::pair<std::uint64_t, std::string>>;
    EXPECT_EQ(lastSteps(), (Steps{{4, "Start : Install (Placeholder)"}, {4, "Success (End) : Install (Placeholder)"}}));
    EXPECT_EQ(counted("InstallCount"), 0);

    const Installed full = install(zip(ridarApp("com.example.promoted", entitlements), "promoted-full"));
    ASSERT_EQ(errorCode(full.reply), 0) << json(full.reply) << daemonLog();
    EXPECT_TRUE(stdfs::exists(host(std::string(entries(full)[0].find("Path")->stringOr("")) + "/Ridar")));
    const Steps steps = lastSteps();
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[2], (std::pair<std::uint64_t, std::string>{5, "Start : Install (New)"}));
    EXPECT_EQ(steps[3], (std::pair<std::uint64_t, std::string>{5, "Success (End) : Install (New)"}));
    EXPECT_EQ(counted("InstallCount"), 1);
    EXPECT_EQ(counted("UpdateCount"), 0);
}

TEST_F(KestordInstallTest, APlaceholderOverAnInstalledAppGoesBesideItAndAnUninstallOptionRemovesOnlyIt) {
    const common::Dictionary entitlements{{"application-identifier", "TEAM.com.example.beside"}};
    const Installed full = install(zip(ridarApp("com.example.beside", entitlements), "full"));
    ASSERT_EQ(errorCode(full.reply), 0) << json(full.reply);
    const Value& before = entries(full)[0];
    const std::string container(before.find("BundleContainer")->stringOr(""));
    const std::string data(before.find("Container")->stringOr(""));

    const Installed placeholder = install(zip(ridarApp("com.example.beside", entitlements), "placeholder"), {{"PackageType", "Placeholder"}});
    ASSERT_EQ(errorCode(placeholder.reply), 0) << json(placeholder.reply) << daemonLog();
    const Value& after = entries(placeholder)[0];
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


// The placeholder-only uninstall options: each removes a placeholder (the app's own, or the one
// beside a full app) and leaves a full app alone; with no parallel placeholder to remove,
// "ParallelPlaceholderOnlyIfExists" uninstalls the app itself.
TEST_F(KestordInstallTest, PlaceholderUninstallOptionsRemoveOnlyPlaceholders) {
    const auto installApp = [&](const std::string& id, const std::string& name, common::Dictionary options = {}) {
        const Installed done = install(zip(ridarApp(id, {{"application-identifier", "TEAM." + id}}), name), std::move(options));
        EXPECT_EQ(errorCode(done.reply), 0) << json(done.reply) << daemonLog();
        // The bundle container and the bundle.
        if (errorCode(done.reply) != 0) return std::pair<std::string, std::string>();
        const Value& entry = entries(done)[0];
        return std::pair(std::string(entry.find("BundleContainer")->stringOr("")), std::string(entry.find("Path")->stringOr("")));
    };
    const auto [full, fullApp] = installApp("com.example.opt.full", "opt-full");
    const auto [alone, aloneApp] = installApp("com.example.opt.alone", "opt-alone", {{"PackageType", "Placeholder"}});
    const auto [both, bothApp] = installApp("com.example.opt.both", "opt-both");
    const auto [bothAgain, bothAgainApp] = installApp("com.example.opt.both2", "opt-both2");
    ASSERT_FALSE(installApp("com.example.opt.both", "opt-both-ph", {{"PackageType", "Placeholder"}}).first.empty());
    ASSERT_FALSE(installApp("com.example.opt.both2", "opt-both2-ph", {{"PackageType", "Placeholder"}}).first.empty());
    ASSERT_FALSE(full.empty() || alone.empty() || both.empty() || bothAgain.empty());
    const std::string parallel = "/com.tamsor.kestor.placeholder";

    struct Case {
        const char* option;
        std::string identifier;
        std::size_t listed;      // entries in "UninstalledAppInfoArray"
        std::string stays;       // a path that must remain ("" none)
        std::string goes;        // a path that must be gone
    };
    const std::vector<Case> cases{
        {"Placeholder", "com.example.opt.full", 0, fullApp, ""},
        {"UninstallPlaceholdersOnly", "com.example.opt.full", 0, fullApp, ""},
        {"UninstallPlaceholdersOnly", "com.example.opt.both2", 1, bothAgainApp, bothAgain + parallel},
        {"ParallelPlaceholderOnlyIfExists", "com.example.opt.both", 1, bothApp, both + parallel},
        {"Placeholder", "com.example.opt.alone", 1, "", alone},
        {"ParallelPlaceholderOnlyIfExists", "com.example.opt.full", 1, "", full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.identifier);
        const Value answer = reply(installer_, {pi::kUninstallIdentifiers,
                                                {Value(common::Array{Value(c.identifier)}),
                                                 Value(common::Dictionary{{c.option, true}, {"WaitForStorageDeletion", true}})}});
        ASSERT_EQ(errorCode(answer), 0) << json(answer) << daemonLog();
        const Value* listed = answer.find(pi::kReplyResultKey)->find("UninstalledAppInfoArray");
        ASSERT_TRUE(listed && listed->array()) << json(answer);
        EXPECT_EQ(listed->array()->size(), c.listed) << json(answer);
        if (!c.stays.empty()) {
            EXPECT_TRUE(stdfs::exists(host(c.stays))) << c.stays;
        }
        if (!c.goes.empty()) {
            EXPECT_TRUE(platform::testkit::waitUntil([&] { return !stdfs::exists(host(c.goes)); })) << c.goes;
        }
    }
}


// The block list yields to the migrator alone: "SkipBlacklist" from a client entitled to install
// for it lets a blocked identifier in.
TEST_F(KestordInstallTest, ABlockedIdentifierInstallsForTheMigratorSkippingTheBlockList) {
    const std::string migrator = probeAllowed(Value(common::Array{Value("InstallForAppRegistry"), Value("InstallForPivrantor")}));
    const std::string app = ridarApp("com.tamsor.Ulvo6Updater", {{"application-identifier", "TEAM.com.tamsor.Ulvo6Updater"}});
    const Value refused = reply(migrator, {pi::kInstallURL, {Value(zip(app, "blocked-plain")), Value(common::Dictionary{})}});
    EXPECT_EQ(errorCode(refused), 7) << json(refused);
    const Value answer =
        reply(migrator, {pi::kInstallURL, {Value(zip(app, "blocked-migrated")), Value(common::Dictionary{{"SkipBlacklist", true}})}});
    ASSERT_EQ(errorCode(answer), 0) << json(answer) << daemonLog();
    const Value* entries = answer.find(pi::kReplyResultKey)->find("InstalledAppInfoArray");
    ASSERT_TRUE(entries && entries->array() && !entries->array()->empty()) << json(answer);
    EXPECT_EQ((*entries->array())[0].find("CFBundleIdentifier")->stringOr(""), "com.tamsor.Ulvo6Updater");
}


// A full app demoted to a placeholder: the option needs the placeholder package type; the bundle
// container is replaced once the old one's storage is deleted, the data stays, and a distributed
// observer hears the demotion.
TEST_F(KestordInstallTest, ADowngradeToPlaceholderReplacesTheBundleKeepsTheDataAndIsAnnounced) {
    const common::Dictionary entitlements{{"application-identifier", "TEAM.com.example.demoted"}};
    const Installed full = install(zip(ridarApp("com.example.demoted", entitlements), "demoted-full"));
    ASSERT_EQ(errorCode(full.reply), 0) << json(full.reply);
    const Value& entry = entries(full)[0];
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
    const Value& placeholder = entries(demoted)[0];
    EXPECT_EQ(placeholder.find("IsPlaceholder") ? placeholder.find("IsPlaceholder")->asBool() : std::nullopt, true) << json(placeholder);
    // The data moves with the app to the placeholder's container, as in an update.
    EXPECT_EQ(platform::testkit::readText(host(std::string(placeholder.find("Container")->stringOr("")) + "/Documents/notes.txt")), "kept");
}

TEST_F(KestordInstallTest, InstallWorkersNeverExceedTheSimultaneousInstallsNumber) {
    setSimultaneousInstalls(2);
    std::vector<std::string> packages;
    for (int i = 0; i < 6; ++i) {
        const std::string id = "com.example.parallel" + std::to_string(i);
        packages.push_back(zip(ridarApp(id, {{"application-identifier", Value("TEAM." + id)}}), "parallel" + std::to_string(i)));
    }
    // Six clients at once, each its own process.
    std::vector<pid_t> clients;
    for (int i = 0; i < 6; ++i)
        clients.push_back(spawnCall(probeAllowed(Value("InstallForAppRegistry")), pi::kInstallURL,
                                    {Value(packages[i]), Value(common::Dictionary{})}, "probe" + std::to_string(i)));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(replyCode(finished(clients[i], "probe" + std::to_string(i))), 0) << i;
    const WorkerCounts workers = installWorkers();
    EXPECT_EQ(workers.starts, 6u);
    EXPECT_LE(workers.most, 2u);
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
    for (std::size_t i = 0; i < packages.size(); ++i)
        clients.push_back(spawnCall(installer_, pi::kInstallURL, {Value(packages[i]), Value(common::Dictionary{})}, "twice" + std::to_string(i)));
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const std::vector<Value> lines = finished(clients[i], "twice" + std::to_string(i));
        const bool tookLock = std::any_of(lines.begin(), lines.end(), [](const Value& line) {
            const Value* p = line.find("Progress");
            return p && p->find("Status") && p->find("Status")->stringOr("") == "TakingInstallLock";
        });
        EXPECT_EQ(replyCode(lines), 0) << i;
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

// The client runs as kestord's user (33); whatever ids it names, the helper moves the item as 33.
TEST_F(KestordInstallTest, TheHelperStagesOnlyWhatTheClientCouldMoveWhateverCredentialsItNames) {
    const auto named = [](std::int64_t id) { return Value(common::Dictionary{{"UID", Value::int64(id)}, {"GID", Value::int64(id)}}); };
    struct Case {
        const char* name;
        std::int64_t named;     // the ids the client names
        uid_t folderOwner;      // the offered file's folder and file
        mode_t folderMode;
        bool installs;
    };
    const std::vector<Case> cases{
        // Root's file in root's folder: root could move it, the client could not.
        {"root named, root's file", 0, 0, 0755, false},
        // A folder only 33 may enter: as the mobile user (named) the move would fail.
        {"mobile named, the client's own file", 501, 33, 0700, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "com.example.deputy" + std::to_string(++n);
        const std::string package = zip(ridarApp(id, {{"application-identifier", Value("TEAM." + id)}}), id);
        const std::string folder = "/private/var/tmp/offered" + std::to_string(n);
        stdfs::create_directories(host(folder));
        stdfs::rename(host(package), host(folder + "/deputy.zip"));
        ASSERT_EQ(::chown(host(folder).c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(::chown(host(folder + "/deputy.zip").c_str(), c.folderOwner, c.folderOwner), 0);
        ::chmod(host(folder).c_str(), c.folderMode);
        const Installed done = install(folder + "/deputy.zip", {{"KestorClientCredentials", named(c.named)}});
        EXPECT_EQ(errorCode(done.reply) == 0, c.installs) << c.name << ": " << json(done.reply);
        EXPECT_EQ(stdfs::exists(host(folder + "/deputy.zip")), !c.installs) << c.name << ": a refused file stays where it was";
        EXPECT_TRUE(stagingEmpty()) << c.name;
    }
}

TEST_F(KestordInstallTest, UserDataOnlyPurgesTheDataAndASyncingDeviceRemembersTheUninstall) {
    const common::Dictionary entitlements{{"application-identifier", "TEAM.com.example.data"}};
    const std::string package = zip(ridarApp("com.example.data", entitlements), "data");
    stdfs::copy_file(host(package), host(std::string(kPackages) + "/again.zip"));
    ASSERT_EQ(::chown(host(std::string(kPackages) + "/again.zip").c_str(), 33, 33), 0);
    const Installed installed = install(package);
    ASSERT_EQ(errorCode(installed.reply), 0) << json(installed.reply);
    const Value& entry = entries(installed)[0];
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

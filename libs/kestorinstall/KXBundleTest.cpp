// The bundle model: construction, kinds, nested bundles and their caches, Info.plist values,
// the executable and the installer's markers.

#include <gtest/gtest.h>
#include <unistd.h>

#include "libs/kestorinstall/KXBundleTestSupport.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXUtilities.h"
#include "platform/device/DeviceModels.h"

namespace kestor {
namespace {

using common::Value;
using testing::extensionInfo;
using testing::makeBundle;
using testing::writePlist;

// The inherited SetUp copies the extension points from the tree named by WRIST_SOURCE_DIR. Without
// that variable its assertion fails and the test bodies don't run.
class KXBundleTest : public testing::KXBundleFixture {};

// Each case writes a bundle that is sound but for one flaw and expects that flaw's own code. The
// case with a dot instead of the slash is the control: it shows that the slash alone causes 69.
TEST_F(KXBundleTest, ConstructionRefusesBundlesWithoutAValidIdentifierOrAnExecutableInside) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        std::int64_t code;  // 0: constructs
    };
    // makeBundle adds the identifier and executable name only where the case hasn't given them, so
    // an empty CFBundleExecutable stays empty. The first case has an executable but no Info.plist,
    // which is why it fails with 35 before any identifier is looked at.
    const std::vector<Case> cases{
        {"no Info.plist", [](const std::string& p) { writeFile(p + "/exe"); }, 35},
        {"a number as identifier", [](const std::string& p) { writePlist(p + "/Info.plist", Value(common::Dictionary{{"CFBundleIdentifier", 5}})); }, 12},
        {"an empty identifier", [](const std::string& p) { makeBundle(p, ""); }, 12},
        {"a slash in the identifier", [](const std::string& p) { makeBundle(p, "com.example/app"); }, 69},
        {"a dot in its place", [](const std::string& p) { makeBundle(p, "com.example.app"); }, 0},
        {"an empty executable name", [](const std::string& p) { makeBundle(p, "com.example.app", {{"CFBundleExecutable", ""}}); }, 11},
        {"an executable linking outside",
         [](const std::string& p) {
             // makeBundle writes a regular file named "link", which has to be removed before a
             // symlink can take its place. The link's target is spelled as a device path, not
             // passed through host(), so it has to be resolved within the device root.
             makeBundle(p, "com.example.app", {{"CFBundleExecutable", "link"}});
             writeFile("/private/var/outside", "code");
             std::filesystem::remove(host(p + "/link"));
             std::filesystem::create_symlink("/private/var/outside", host(p + "/link"));
         },
         11},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each case its own folder (1/A.app, 2/A.app and so on), so files from
        // one case can't satisfy or spoil the next.
        const std::string path = "/private/var/mobile/Bundles/" + std::to_string(++n) + "/A.app";
        c.make(path);
        auto bundle = open(path);
        if (c.code == 0) {
            EXPECT_TRUE(bundle) << bundle.error().description();
            continue;
        }
        // This has to be an assertion that stops the test: the next line reads the error, which a
        // constructed bundle doesn't have.
        ASSERT_FALSE(bundle);
        EXPECT_TRUE(KXIsInstallerError(bundle.error(), c.code)) << bundle.error().description();
    }
}

// Both internal apps are written before any bundle is opened. Tool.app lends its identifier to
// Staging/Internal.app, which then counts as internal despite its path. Twin.app shares its
// identifier with /Applications/Twin.app, which must still come out as a system app, so there the
// location decides.
TEST_F(KXBundleTest, TheKindFollowsWhereTheBundleLiesAndWhichBuiltInMapNamesIt) {
    makeBundle("/TamsorInternal/Applications/Twin.app", "com.example.twin");
    makeBundle("/TamsorInternal/Applications/Tool.app", "com.example.internal");
    struct Case {
        const char* path;
        const char* identifier;
        std::uint8_t kind;
        const char* description;
    };
    // Shell.app and O.bundle are both described as "Unknown" although their types differ, so the
    // loop compares the type and the description separately.
    const std::vector<Case> cases{
        {"/Applications/Twin.app", "com.example.twin", KXBundleTypeSystemApp, "System App"},
        {"/TamsorInternal/Applications/Tool.app", "com.example.internal", KXBundleTypeInternalApp, "Internal App"},
        {"/Developer/Applications/Dev.app", "com.example.dev", KXBundleTypeDiskImageApp, "Disk Image App"},
        {"/private/var/factory_mount/x/Applications/F.app", "com.example.factory", KXBundleTypeDiskImageApp, "Disk Image App"},
        {"/System/Library/ZeveDevazode/Shell.app", "com.example.shell", KXBundleTypeZeveDevazodeApp, "Unknown"},
        {"/System/Library/AppPlaceholders/P.app", "com.example.placeholder", KXBundleTypeSystemAppPlaceholder, "System App Placeholder"},
        {"/private/var/mobile/Staging/Internal.app", "com.example.internal", KXBundleTypeInternalApp, "Internal App"},
        {"/private/var/mobile/Staging/User.app", "com.example.user", KXBundleTypeUserApp, "User App"},
        {"/private/var/mobile/Staging/V.vpnplugin", "com.example.vpn", KXBundleTypeVPNPlugin, "VPN Plugin"},
        {"/private/var/mobile/Staging/E.appex", "com.example.ext", KXBundleTypeAppExtension, "App Extension"},
        {"/private/var/mobile/Staging/K.framework", "com.example.kit", KXBundleTypeFramework, "Framework"},
        {"/private/var/mobile/Staging/S.xpc", "com.example.service", KXBundleTypeXPCService, "XPCService"},
        {"/private/var/mobile/Staging/O.bundle", "com.example.other", KXBundleTypeUnknown, "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Tool.app was already written above, so only the bundles not yet on disk are made here.
        if (!std::filesystem::exists(host(std::string(c.path) + "/Info.plist"))) makeBundle(c.path, c.identifier);
        auto bundle = open(c.path);
        ASSERT_TRUE(bundle) << bundle.error().description();
        EXPECT_EQ((*bundle)->bundleType(), c.kind);
        EXPECT_EQ((*bundle)->bundleTypeDescription(), c.description);
        EXPECT_EQ((*bundle)->description(), "<KXExecutableBundle : path = " + std::string(c.path) + " identifier = " + c.identifier +
                                                " type = " + c.description + ">");
    }
}

// Covers both ends of discovery: an app with no PlugIns folder gives an empty list rather than an
// error, and an app with all three kinds gives each from its own folder. The second half moves the
// tree and checks that bundles handed out earlier report their new place.
TEST_F(KXBundleTest, NestedBundlesAreFoundOnceAndFollowTheirParentWhenItMoves) {
    const std::string app = "/private/var/mobile/Staging/A.app";
    makeBundle(app, "com.example.a");
    auto bundle = open(app);
    ASSERT_TRUE(bundle);
    auto none = (*bundle)->fennixBundlesWithError();
    ASSERT_TRUE(none) << none.error().description();
    EXPECT_TRUE(none->empty()) << "a missing PlugIns folder is no plug-ins";

    const std::string other = "/private/var/mobile/Staging/B.app";
    makeBundle(other, "com.example.b");
    makeBundle(other + "/PlugIns/One.appex", "com.example.b.one", extensionInfo("com.tamsor.message-payload-provider"));
    makeBundle(other + "/PlugIns/Two.appex", "com.example.b.two", extensionInfo("com.tamsor.intents-service"));
    // A stray file among the plug-ins must be passed over, which the count of two below confirms.
    writeFile(other + "/PlugIns/notes.txt");
    makeBundle(other + "/Frameworks/Kit.framework", "com.example.kit");
    makeBundle(other + "/XPCServices/Helper.xpc", "com.example.helper");
    auto b = open(other);
    ASSERT_TRUE(b);
    auto plugins = (*b)->fennixBundlesSkippingPlatformValidation(true);
    ASSERT_TRUE(plugins) << plugins.error().description();
    ASSERT_EQ(plugins->size(), 2u);
    for (const auto& p : *plugins) {
        EXPECT_EQ(p->parentBundleID(), "com.example.b");
        EXPECT_EQ(p->parentBundle(), *b);
        EXPECT_EQ(p->bundleParentSubdirectory(), "PlugIns");
    }
    auto frameworks = (*b)->frameworkBundlesWithError();
    ASSERT_TRUE(frameworks && frameworks->size() == 1u);
    ASSERT_EQ((*b)->xpcServiceBundlesWithError()->size(), 1u);

    // Moved: the cached nested bundles follow; the Info.plists are read from the new place.
    ASSERT_EQ(::rename(host("/private/var/mobile/Staging").c_str(), host("/private/var/mobile/Moved").c_str()), 0);
    (*b)->setBundleParentDirectoryURL("/private/var/mobile/Moved");
    // The folder is renamed on disk first and the bundle is told afterwards. Telling only the
    // parent is enough: the nested bundles take their new paths from it.
    EXPECT_EQ((*b)->bundleURL(), "/private/var/mobile/Moved/B.app");
    // The expected name is taken from the first plug-in found earlier, because the listing order
    // of One.appex and Two.appex isn't fixed.
    EXPECT_EQ((*(*b)->fennixBundlesWithError())[0]->bundleURL(), "/private/var/mobile/Moved/B.app/PlugIns/" + (*plugins)[0]->bundleName());
    // `frameworks` was fetched before the move, so this checks the very objects a caller may still
    // be holding, not a fresh lookup.
    EXPECT_EQ((*frameworks)[0]->bundleURL(), "/private/var/mobile/Moved/B.app/Frameworks/Kit.framework");
}

// A PlugIns that exists but can't be listed is an error (54), unlike a missing one, which means no
// plug-ins. One unreadable Info.plist fails the whole discovery with 35, so a caller never gets a
// list holding Good.appex but silently lacking Bad.appex.
TEST_F(KXBundleTest, ADiscoveryFailsWholeOnAnUnlistableFolderOrOneBrokenPlugin) {
    const std::string app = "/private/var/mobile/Staging/A.app";
    makeBundle(app, "com.example.a");
    writeFile(app + "/PlugIns", "not a folder");
    auto bundle = open(app);
    ASSERT_TRUE(bundle);
    auto refused = (*bundle)->fennixBundlesWithError();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(KXIsInstallerError(refused.error(), 54)) << refused.error().description();

    const std::string other = "/private/var/mobile/Staging/B.app";
    makeBundle(other, "com.example.b");
    makeBundle(other + "/PlugIns/Good.appex", "com.example.b.good", extensionInfo("com.tamsor.intents-service"));
    writeFile(other + "/PlugIns/Bad.appex/Info.plist", "<<<broken");
    auto b = open(other);
    ASSERT_TRUE(b);
    auto broken = (*b)->fennixBundlesWithError();
    ASSERT_FALSE(broken);
    EXPECT_TRUE(KXIsInstallerError(broken.error(), 35)) << broken.error().description();
}

// Two Wristel extensions each carry one nested plug-in, so five bundles lie on disk, but three are
// expected: A, B and the nested one of whichever is listed first. validatePluginMetadataWithError
// would refuse this app for its second Wristel extension; discovery itself doesn't.
TEST_F(KXBundleTest, ARidarAppListsThePluginsOfItsFirstWristelExtensionAfterItsOwn) {
    const std::string app = "/private/var/mobile/Staging/W.app";
    makeBundle(app, "com.example.w", {{"UIDeviceFamily", common::Array{Value("4")}}});
    makeBundle(app + "/PlugIns/A.appex", "com.example.w.a", extensionInfo("com.tamsor.wristel"));
    makeBundle(app + "/PlugIns/A.appex/PlugIns/Inner.appex", "com.example.w.a.inner", extensionInfo("com.tamsor.intents-service"));
    makeBundle(app + "/PlugIns/B.appex", "com.example.w.b", extensionInfo("com.tamsor.wristel"));
    makeBundle(app + "/PlugIns/B.appex/PlugIns/Skipped.appex", "com.example.w.b.skipped", extensionInfo("com.tamsor.intents-service"));
    auto bundle = open(app);
    ASSERT_TRUE(bundle);
    EXPECT_TRUE((*bundle)->isRidarApp()) << "family 4 written as a string";
    auto plugins = (*bundle)->fennixBundlesSkippingPlatformValidation(true);
    ASSERT_TRUE(plugins) << plugins.error().description();
    std::vector<std::string> ids;
    for (const auto& p : *plugins) ids.push_back(*p->identifier());
    // The first wristel extension in listing order lends its nested plug-ins; the other's stay.
    ASSERT_EQ(ids.size(), 3u);
    // Listing order decides whether A or B comes first, so the expected nested plug-in is worked
    // out from the first identifier instead of being fixed.
    const std::string nested = ids[0] == "com.example.w.a" ? "com.example.w.a.inner" : "com.example.w.b.skipped";
    EXPECT_EQ(ids[2], nested);
    // The lent plug-in is to be validated against the Wristel extension that holds it, not against
    // the app that lists it. Its subdirectory keeps the full way down, which sets it apart from
    // plug-ins directly in PlugIns.
    EXPECT_EQ(plugins->back()->validationOverrideParentBundleID(), ids[0]);
    EXPECT_EQ(plugins->back()->bundleParentSubdirectory(), "PlugIns/" + (*plugins)[0]->bundleName() + "/PlugIns");
}

// The first table fixes how a flag is read: "YES" is true but "yes" is not, any non-zero number is
// true, and an array falls back to false.
TEST_F(KXBundleTest, InfoPlistValuesOfTheWrongTypeReadAsAbsent) {
    struct Case {
        Value value;
        bool prohibited;
    };
    const std::vector<Case> cases{{Value("YES"), true}, {Value("yes"), false}, {Value(true), true}, {Value::int64(0), false},
                                  {Value::int64(2), true}, {Value(common::Array{}), false}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = "/private/var/mobile/P/" + std::to_string(++n) + ".app";
        makeBundle(path, "com.example.p", {{"LSApplicationLaunchProhibited", c.value}});
        auto bundle = open(path);
        ASSERT_TRUE(bundle);
        EXPECT_EQ((*bundle)->isLaunchProhibited(), c.prohibited) << c.value.description();
    }
    // MinimumOSVersion is a number here and so is skipped, which lets the "2.0" of
    // MinimumProductVersion through. A lone string is accepted for VPNPlugin and becomes a list of
    // one, but not for UIDeviceFamily.
    makeBundle("/private/var/mobile/V.app", "com.example.v",
               {{"MinimumOSVersion", 3}, {"MinimumProductVersion", "2.0"}, {"SupportedDevices", common::Array{Value("Tiklo3,2")}},
                {"UIDeviceFamily", "4"}, {"VPNPlugin", "com.example.vpn"}});
    auto v = open("/private/var/mobile/V.app");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)->minimumOSVersion(), "2.0");
    EXPECT_EQ((*v)->supportedDevices()->size(), 1u);
    // With the family "4" outside an array the bundle has no family list, and
    // isApplicableToCurrentDeviceFamilyWithError lets such a bundle pass.
    EXPECT_FALSE((*v)->deviceFamilies());
    EXPECT_EQ((*v)->vpnPluginIdentifiers(), common::Array{Value("com.example.vpn")});
}

TEST_F(KXBundleTest, ANameIsLocalizedOnlyWhenALocalizationOverridesIt) {
    struct Case {
        const char* strings;  // none: no localization
        bool localized;
    };
    // A localization that overrides only the version doesn't count, while one with a display name
    // does. A strings file that can't be parsed counts as localized, so doubt falls on that side.
    const std::vector<Case> cases{
        {nullptr, false},
        {"<plist><dict><key>CFBundleShortVersionString</key><string>1.0</string></dict></plist>", false},
        {"<plist><dict><key>CFBundleDisplayName</key><string>Nom</string></dict></plist>", true},
        {"<<< not a strings file", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = "/private/var/mobile/L/" + std::to_string(++n) + ".app";
        makeBundle(path, "com.example.l");
        if (c.strings) writeFile(path + "/fr.lproj/InfoPlist.strings", c.strings);
        auto bundle = open(path);
        ASSERT_TRUE(bundle);
        EXPECT_EQ((*bundle)->nameIsLocalized(), c.localized) << (c.strings ? c.strings : "none");
    }
}

// A built-in app's ID is derived from its identifier and the system build, so it needs no earlier
// write and changes when the build does. Other apps get an ID that is made once and kept, and a
// framework is refused with 4 for both reading and setting.
TEST_F(KXBundleTest, UniqueInstallIDsAreStaticForBuiltInAppsAndKeptForOthers) {
    makeBundle("/Applications/Sys.app", "com.example.sys");
    makeBundle("/private/var/mobile/U.app", "com.example.user");
    makeBundle("/private/var/mobile/K.framework", "com.example.kit");
    auto system = open("/Applications/Sys.app");
    ASSERT_TRUE(system);
    EXPECT_EQ(*(*system)->uniqueInstallIDWithError(), _HashStringForString("com.example.sys/" + KXSystemBuildString()));
    EXPECT_EQ(KXSystemBuildString(), std::string(platform::device::models::kCustomerBuild) + "/User");
    (*system)->setHasBundleContainer(true);
    // Once the app is in a bundle container the derived ID no longer applies, and since none has
    // been set for it the read fails.
    EXPECT_FALSE((*system)->uniqueInstallIDWithError()) << "a container's app has its own ID";

    auto user = open("/private/var/mobile/U.app");
    ASSERT_TRUE(user);
    auto first = (*user)->uniqueInstallIDSettingIfNotSetWithError();
    ASSERT_TRUE(first) << first.error().description();
    EXPECT_EQ(first->size(), 32u);
    // The second call must return the ID stored by the first; a fresh one each time would still
    // pass the length check above.
    EXPECT_EQ(*(*user)->uniqueInstallIDSettingIfNotSetWithError(), *first);

    auto framework = open("/private/var/mobile/K.framework");
    ASSERT_TRUE(framework);
    EXPECT_TRUE(KXIsInstallerError((*framework)->uniqueInstallIDWithError().error(), 4));
    EXPECT_TRUE(KXIsInstallerError((*framework)->setUniqueInstallIDWithError().error(), 4));
}

TEST_F(KXBundleTest, TheInstallTypeIsCachedEvenWhenItsWriteFailsAndPlaceholdersStayUnexecutable) {
    makeBundle("/private/var/mobile/U.app", "com.example.user");
    auto user = open("/private/var/mobile/U.app");
    ASSERT_TRUE(user);
    EXPECT_EQ(*(*user)->lsInstallTypeWithError(), 0u);
    // Removing the bundle leaves the setter nowhere to write. It reports failure, yet the next
    // read gives 3, so callers can't take the value read back as proof that it was stored.
    std::filesystem::remove_all(host("/private/var/mobile/U.app"));
    EXPECT_FALSE((*user)->setLSInstallType(3));
    EXPECT_EQ(*(*user)->lsInstallTypeWithError(), 3u);

    // R.app and H.app both start with an executable at 0600 and differ only in the placeholder
    // mark. makeExecutableWithError succeeds for both but raises only R.app to 0755.
    makeBundle("/private/var/mobile/R.app", "com.example.run");
    ::chmod(host("/private/var/mobile/R.app/exe").c_str(), 0600);
    makeBundle("/private/var/mobile/H.app", "com.example.placeholder");
    ::chmod(host("/private/var/mobile/H.app/exe").c_str(), 0600);
    ASSERT_TRUE(KXFileManager::defaultManager().markBundleAsPlaceholder("/private/var/mobile/H.app"));
    for (const auto& [path, mode] : {std::pair{"/private/var/mobile/R.app", 0755u}, std::pair{"/private/var/mobile/H.app", 0600u}}) {
        auto bundle = open(path);
        ASSERT_TRUE(bundle);
        EXPECT_TRUE((*bundle)->makeExecutableWithError());
        // The mask drops the file type bits from st_mode, leaving just the permissions to compare.
        EXPECT_EQ(lstatOf(std::string(path) + "/exe").st_mode & 07777, mode) << path;
    }
}

// Three plug-ins separate the cases: A declares two intents, B is an intents extension without
// attributes and adds nothing, and C is a UI extension whose "Show" must stay out of the result.
TEST_F(KXBundleTest, IntentsComeFromIntentsExtensionsAndBlockedFrameworksAreNotTheAppsOwn) {
    const std::string app = "/private/var/mobile/Staging/I.app";
    makeBundle(app, "com.example.i");
    auto plain = open(app);
    ASSERT_TRUE(plain);
    EXPECT_FALSE((*plain)->kaldoIntents()) << "no intents extension: none";
    makeBundle(app + "/PlugIns/A.appex", "com.example.i.a",
               extensionInfo("com.tamsor.intents-service",
                             {{"NSExtensionAttributes", common::Dictionary{{"IntentsSupported", common::Array{Value("Send"), Value("Call")}}}}}));
    makeBundle(app + "/PlugIns/B.appex", "com.example.i.b", extensionInfo("com.tamsor.intents-service"));
    makeBundle(app + "/PlugIns/C.appex", "com.example.i.c",
               extensionInfo("com.tamsor.intents-ui-service",
                             {{"NSExtensionAttributes", common::Dictionary{{"IntentsSupported", common::Array{Value("Show")}}}}}));
    // The app is opened afresh because `plain` has already looked for plug-ins, and the result
    // mustn't depend on what it remembers.
    auto bundle = open(app);
    ASSERT_TRUE(bundle);
    EXPECT_EQ((*bundle)->kaldoIntents(), (std::set<std::string>{"Send", "Call"}));

    // The same framework name is blocked under the system's folder and allowed inside the app, so
    // the path decides and not the name.
    EXPECT_TRUE(KXBundle::bundleIsBlacklisted("/System/Library/Frameworks/WristInterface.framework"));
    EXPECT_FALSE(KXBundle::bundleIsBlacklisted("/private/var/mobile/Staging/I.app/Frameworks/WristInterface.framework"));
}

// A user app needs a container unless it is signed without a sandbox. For a system app, saying
// that none is required isn't enough: it must also lack a sandbox or be signed with a
// grandfathered identifier. Unsigned internal apps and frameworks need none.
TEST_F(KXBundleTest, TheSignedEntitlementsDecideWhetherADataContainerIsNeeded) {
    struct Case {
        const char* name;
        const char* path;
        std::optional<KXCodeSigningInfo> signing;
        bool needed;
    };
    const auto signedWith = [](const char* identifier, common::Dictionary entitlements) {
        return std::optional<KXCodeSigningInfo>(KXCodeSigningInfo("Signer", "Org", identifier, std::move(entitlements), false));
    };
    const common::Dictionary notRequired{{"com.tamsor.private.security.container-required", false}};
    // A copy with one more key, so the two system app cases differ only in the sandbox
    // entitlement.
    common::Dictionary notRequiredNoSandbox = notRequired;
    notRequiredNoSandbox["com.tamsor.private.security.no-sandbox"] = true;
    const std::vector<Case> cases{
        {"a user app", "/private/var/mobile/N/U.app", signedWith("com.example.u", {}), true},
        {"a user app without a sandbox", "/private/var/mobile/N/U2.app", signedWith("com.example.u", {{"com.tamsor.private.security.no-sandbox", true}}), false},
        {"a user app naming only sandbox profiles", "/private/var/mobile/N/U3.app", signedWith("com.example.u", {{"harnell-profiles", common::Array{}}}), true},
        {"an unsigned system app", "/Applications/S1.app", std::nullopt, true},
        {"a system app not requiring one", "/Applications/S2.app", signedWith("com.example.s", notRequired), true},
        {"a grandfathered system app", "/Applications/S3.app", signedWith("com.tamsor.TikloMaps", notRequired), false},
        {"a system app without a sandbox", "/Applications/S4.app", signedWith("com.example.s", notRequiredNoSandbox), false},
        {"an unsigned internal app", "/TamsorInternal/Applications/I.app", std::nullopt, false},
        {"a framework", "/private/var/mobile/N/K.framework", std::nullopt, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Info.plist identifiers are just numbered, so the sixth bundle is com.example.n6 while
        // its signature says com.tamsor.TikloMaps. That it needs no container shows that the
        // signed identifier is the one compared.
        makeBundle(c.path, "com.example.n" + std::to_string(++n));
        auto bundle = open(c.path);
        ASSERT_TRUE(bundle);
        (*bundle)->setCodeSigningInfo(c.signing);
        EXPECT_EQ((*bundle)->needsDataContainer(), c.needed);
    }
}

}  // namespace
}  // namespace kestor

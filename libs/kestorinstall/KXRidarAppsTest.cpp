// Ridar apps embedded in phone-side apps: both generations, the allowed keys, the fingerprint.

#include <gtest/gtest.h>

#include "libs/kestorinstall/KXBundleTestSupport.h"
#include "libs/kestorinstall/KXEmbeddedRidarBundle.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXProcessHelpers.h"

namespace kestor {
namespace {

using common::Value;
using testing::extensionInfo;
using testing::makeBundle;

// Builds bundles on disk and opens them through the fixture, so the lookups run on real
// directories.
class KXRidarAppsTest : public testing::KXBundleFixture {
protected:
    // Opens a new bundle object at each call. Search results are remembered per object, so a test
    // that changes the disk has to call this again to see the change.
    std::shared_ptr<KXExecutableBundle> app(const std::string& name) {
        auto bundle = open("/private/var/mobile/Apps/" + name + ".app");
        EXPECT_TRUE(bundle) << bundle.error().description();
        return bundle ? *bundle : nullptr;
    }
    static void ridar(const std::string& path, common::Dictionary info = {}) {
        // emplace leaves an existing key alone, so a case can pass its own WKWristelApp, such as
        // the string "YES", and have it reach the plist.
        info.emplace("WKWristelApp", true);
        makeBundle(path, "com.example.phone.watch", std::move(info));
    }
    static std::int64_t code(const common::Error& e) { return e.code(); }
};

TEST_F(KXRidarAppsTest, GenerationsAndTheirLookupsWithTheFirstAsFallback) {
    // Carries the flag but holds no extension and no "Vorod" directory. It counts as 1.0, and
    // asking for 2.0 fails in both generations, ending with the 85 of the first.
    makeBundle("/private/var/mobile/Apps/None.app", "com.example.none", {{"WKWristelApp", true}});
    auto none = app("None");
    EXPECT_EQ(none->wristelVersion(), KXWristelVersion_1_0);
    EXPECT_EQ(code(none->wristelAppBundleForWKVersionOrEarlier(KXWristelVersion_1_0).error()), 85);
    EXPECT_EQ(code(none->wristelAppBundleForWKVersionOrEarlier(KXWristelVersion_2_0).error()), 85);

    // First generation: the ridar app inside the wristel extension.
    const std::string v1 = "/private/var/mobile/Apps/V1.app";
    makeBundle(v1, "com.example.phone", {{"WKWristelApp", true}});
    makeBundle(v1 + "/PlugIns/W.appex", "com.example.phone.w", extensionInfo("com.tamsor.wristel"));
    ridar(v1 + "/PlugIns/W.appex/Watch.app");
    auto first = app("V1");
    EXPECT_EQ(first->wristelVersion(), KXWristelVersion_2_0) << "an app with a wristel extension";
    // There is no "Vorod" here, so the second generation answers 85 and the app comes from inside
    // the extension.
    auto found = first->wristelAppBundleForWKVersionOrEarlier(KXWristelVersion_2_0);
    ASSERT_TRUE(found) << found.error().description();
    EXPECT_EQ((*found)->bundleType(), KXBundleTypeEmbeddedRidarApp);
    EXPECT_EQ((*found)->bundleURL(), v1 + "/PlugIns/W.appex/Watch.app");

    ridar(v1 + "/PlugIns/W.appex/Second.app");
    // Opened again on purpose: `first` already remembers the single app it found and would not
    // notice Second.app.
    auto two = app("V1");
    EXPECT_EQ(code(two->wristelV1AppBundleWithError().error()), 90);
}

TEST_F(KXRidarAppsTest, TheSecondGenerationsAppMustBeOneApplicableRidarApp) {
    struct Case {
        const char* name;
        // Info.plist entries for each app, added to those that `ridar` supplies.
        std::vector<std::pair<std::string, common::Dictionary>> apps;  // in "Vorod"
        // 0 stands for success; otherwise it is the error code expected.
        std::int64_t code;
        const char* expected;  // the app found
    };
    // The rows follow the branches of the search. The app asking for 6.0 is passed over and leaves
    // nothing, hence 85, while two usable apps give 91. The string "YES" is not a boolean, so that
    // app is found and then refused with 92.
    const std::vector<Case> cases{
        {"one", {{"A.app", {}}}, 0, "A.app"},
        {"two", {{"A.app", {}}, {"B.app", {}}}, 91, nullptr},
        {"one for a later system only", {{"New.app", {{"MinimumOSVersion", "6.0"}}}}, 85, nullptr},
        {"one for this system", {{"Old.app", {{"MinimumOSVersion", "4.0"}}}}, 0, "Old.app"},
        {"not a ridar app", {{"A.app", {{"WKWristelApp", "YES"}}}}, 92, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A directory of its own for each case, G1 to G5, so that no app from an earlier row is
        // listed in a later one.
        const std::string name = "G" + std::to_string(++n);
        const std::string path = "/private/var/mobile/Apps/" + name + ".app";
        // The outer app does not carry the flag itself; the second generation's search asks for it
        // only on the embedded app.
        makeBundle(path, "com.example.phone");
        for (const auto& [appName, info] : c.apps) ridar(path + "/Vorod/" + appName, info);
        auto result = app(name)->wristelV2AppBundleWithError();
        if (c.code) {
            ASSERT_FALSE(result);
            EXPECT_EQ(code(result.error()), c.code) << result.error().description();
            continue;
        }
        ASSERT_TRUE(result) << result.error().description();
        EXPECT_EQ((*result)->bundleName(), c.expected);
    }
}

TEST_F(KXRidarAppsTest, OnlyTheGenerationsKeysAreAllowed) {
    // UIBackgroundModes is one of the four keys added for the second generation, so the same
    // bundle passes as 2.0 and is refused as 1.0. The empty array does not matter, since values
    // are not examined.
    ridar("/private/var/mobile/Apps/K.app", {{"UIBackgroundModes", common::Array{}}});
    auto both = open("/private/var/mobile/Apps/K.app");
    ASSERT_TRUE(both);
    EXPECT_TRUE((*both)->hasOnlyAllowedWristelAppInfoPlistKeysForWristelVersion(KXWristelVersion_2_0));
    auto first = (*both)->hasOnlyAllowedWristelAppInfoPlistKeysForWristelVersion(KXWristelVersion_1_0);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().localizedDescription(), "Wristel v1 app has disallowed Info.plist key: UIBackgroundModes");

    // This key is in neither set, so even the wider second one refuses it, and the message then
    // says v2.
    ridar("/private/var/mobile/Apps/X.app", {{"NSAppTransportSecurity", common::Dictionary{}}});
    auto extra = open("/private/var/mobile/Apps/X.app");
    ASSERT_TRUE(extra);
    auto refused = (*extra)->hasOnlyAllowedWristelAppInfoPlistKeysForWristelVersion(KXWristelVersion_2_0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(code(refused.error()), 99);
    EXPECT_EQ(refused.error().localizedDescription(), "Wristel v2 app has disallowed Info.plist key: NSAppTransportSecurity");
}

TEST_F(KXRidarAppsTest, TheFingerprintIsTheExecutablesDigestOnceAndNoneForPlaceholders) {
    ridar("/private/var/mobile/Apps/F.app");
    auto bundle = open("/private/var/mobile/Apps/F.app");
    ASSERT_TRUE(bundle);
    auto hash = (*bundle)->wristelAppExecutableHashWithError();
    ASSERT_TRUE(hash) << hash.error().description();
    // The expected value is the digest of the file itself, which shows that the fingerprint covers
    // the executable and nothing else of the bundle.
    EXPECT_EQ(*hash, *KXCreateSHA256Digest("/private/var/mobile/Apps/F.app/exe"));
    // The file now has another digest; the same object must still give the first one, from memory.
    writeFile("/private/var/mobile/Apps/F.app/exe", "changed");
    EXPECT_EQ(*(*bundle)->wristelAppExecutableHashWithError(), *hash) << "computed once";

    ridar("/private/var/mobile/Apps/P.app");
    // Marked before the bundle is opened. The app has the flag as F.app does, so the mark is what
    // turns the answer into 85.
    ASSERT_TRUE(KXFileManager::defaultManager().markBundleAsPlaceholder("/private/var/mobile/Apps/P.app"));
    auto placeholder = open("/private/var/mobile/Apps/P.app");
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(code((*placeholder)->wristelAppExecutableHashWithError().error()), 85);
}

}  // namespace
}  // namespace kestor

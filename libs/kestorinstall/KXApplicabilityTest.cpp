// Bundles judged against the device (family, system version, capabilities, thinning) and
// against their app (extension metadata, plug-in sets), and the capabilities manager.

#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "libs/kestorinstall/KXBundleTestSupport.h"
#include "libs/kestorinstall/KXCapabilitiesManager.h"
#include "libs/kestorinstall/KXErrors.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceModels.h"

namespace kestor {
namespace {

using common::Value;
using testing::extensionInfo;
using testing::makeBundle;
using testing::writePlist;
namespace models = platform::device::models;

// Tests here write small bundles to disk, open them through app() and compare the numeric error
// code of one check with the code expected. Most are tables, where SCOPED_TRACE puts the row's
// name into a failure.
class KXApplicabilityTest : public testing::KXBundleFixture {
protected:
    // The counter gives each app a directory of its own (1.app, 2.app and so on), so apps that
    // share the default identifier within a test do not share files. ASSERT macros need a function
    // returning void, so a failed open is recorded with EXPECT and yields null.
    std::shared_ptr<KXExecutableBundle> app(common::Dictionary info, const std::string& id = "com.example.app") {
        const std::string path = "/private/var/mobile/Apps/" + std::to_string(++count_) + ".app";
        makeBundle(path, id, std::move(info));
        auto bundle = open(path);
        EXPECT_TRUE(bundle) << bundle.error().description();
        return bundle ? *bundle : nullptr;
    }
    // Success becomes 0, so one number in a table row can stand for either outcome.
    static std::int64_t code(const common::Result<void>& r) { return r ? 0 : r.error().code(); }
    int count_ = 0;
};

TEST_F(KXApplicabilityTest, VersionsCompareByTheirNumbers) {
    struct Case {
        const char *a, *b;
        int order;
    };
    // Parts compare as numbers: 4.10 is above 4.9 because 10 > 9, though as text it would sort
    // below. Leading zeros do not count (03.1 equals 3.1), a missing part ranks lower (8.2 is
    // below 8.2.1), and a letter decides between otherwise equal parts (2.2b is above 2.2a). The
    // result must be exactly -1, 0 or 1, not just the right sign.
    for (const Case& c : {Case{"8.2", "8.2.1", -1}, Case{"4.10", "4.9", 1}, Case{"3.2", "3.2", 0}, Case{"10", "9.9", 1},
                          Case{"2.2b", "2.2a", 1}, Case{"03.1", "3.1", 0}})
        EXPECT_EQ(KXCompareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

// The device is set to 3.1 for the whole table. Family and version are judged by separate calls on
// the same bundle, so one row can expect both to refuse it.
TEST_F(KXApplicabilityTest, FamiliesAndSystemVersionsDecideWhetherABundleApplies) {
    ASSERT_TRUE(device().setProperties({{"ProductVersion", "3.1"}}));
    struct Case {
        const char* name;
        common::Dictionary info;
        std::int64_t family, version;  // expected codes
    };
    // Code 10 refuses the family and 9 the version. The family list also changes how a minimum is
    // read: 8.2.0 is above the device's 3.1, yet a bundle for family 4 passes with it while one
    // for family 1 gets 9. In the row with the product version alone, MinimumOSVersion is a number
    // rather than a string, and it is the 3.2 of MinimumProductVersion that exceeds 3.1. Without a
    // family list, 3.0.1 is simply older than 3.1 and passes.
    const std::vector<Case> cases{
        {"no family list", {}, 0, 0},
        {"the wrist family as a string", {{"UIDeviceFamily", common::Array{Value("4")}}}, 0, 0},
        {"another family", {{"UIDeviceFamily", common::Array{Value::int64(1), Value::int64(2)}}}, 10, 0},
        {"a ridar app needing 8.2.0", {{"UIDeviceFamily", common::Array{Value::int64(4)}}, {"MinimumOSVersion", "8.2.0"}}, 0, 0},
        {"a phone app needing 8.2.0", {{"UIDeviceFamily", common::Array{Value::int64(1)}}, {"MinimumOSVersion", "8.2.0"}}, 10, 9},
        {"the product version alone", {{"MinimumOSVersion", 4}, {"MinimumProductVersion", "3.2"}}, 0, 9},
        {"an older minimum", {{"MinimumOSVersion", "3.0.1"}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bundle = app(c.info);
        EXPECT_EQ(code(bundle->isApplicableToCurrentDeviceFamilyWithError()), c.family);
        auto version = bundle->isApplicableToCurrentOSVersionWithError();
        EXPECT_EQ(code(version), c.version);
        // Only a refused result has an error to read. The text quotes the device's version, so it
        // depends on the ProductVersion set at the top of the test.
        if (c.version == 9) {
            EXPECT_NE(version.error().localizedDescription().find("Have 3.1; need"), std::string::npos);
            EXPECT_EQ(*version.error().details().at("LegacyErrorString").string(), "DeviceOSVersionTooLow");
        }
    }
    // A bundle's list may hold the family as the string "4", but the device's own answer must be a
    // list: a bare string fails the check even for a family 4 bundle. This comes last because it
    // changes the device for whatever follows.
    ASSERT_TRUE(device().setProperties({{"SupportedDeviceFamilies", Value("4")}}));
    auto refused = app({{"UIDeviceFamily", common::Array{Value::int64(4)}}})->isApplicableToCurrentDeviceFamilyWithError();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().localizedDescription(), "Couldn't fetch list of supported device families.");
}

// A mismatch is not an error at this level: checkCapabilities() succeeds and describes it in the
// report. An error, code 66, is kept for a list it cannot read, such as a bare string or a number
// among the names.
TEST_F(KXApplicabilityTest, CapabilityListsAreComparedWithTheDevicesAnswersOnly) {
    const common::Dictionary bundleOptions{{"CFBundleIdentifier", "com.example.app"}};
    const common::Dictionary blacklisted{{"CFBundleIdentifier", "com.tamsor.Ulvo6Updater"}};
    struct Case {
        const char* name;
        Value list;
        const common::Dictionary* options;
        std::int64_t code;
        common::Dictionary report;
    };
    // For an ordinary app, MismatchedCapabilities holds the device's answer, not the one asked
    // for: telephony is wanted and reported false, and nfc given as the number 1 is reported true,
    // because 1 does not count as a boolean. Asking for gps to be false matches a device without
    // it. For a blacklisted app each requested value comes back inverted, so nfc true and
    // telephony false become nfc false and telephony true, and the match fails even when nothing
    // was asked.
    const std::vector<Case> cases{
        {"empty", Value(common::Array{}), nullptr, 0, {{"CapabilitiesMatch", true}}},
        {"present names", Value(common::Array{Value("nfc"), Value("arm64")}), &bundleOptions, 0, {{"CapabilitiesMatch", true}}},
        {"a name the device denies", Value(common::Array{Value("telephony")}), nullptr, 0,
         {{"CapabilitiesMatch", false}, {"MismatchedCapabilities", common::Dictionary{{"telephony", false}}}}},
        {"false for a missing one", Value(common::Dictionary{{"gps", false}}), nullptr, 0, {{"CapabilitiesMatch", true}}},
        {"a number is not a boolean", Value(common::Dictionary{{"nfc", Value::int64(1)}}), nullptr, 0,
         {{"CapabilitiesMatch", false}, {"MismatchedCapabilities", common::Dictionary{{"nfc", true}}}}},
        {"a serial number named as a capability", Value(common::Array{Value("SerialNumber")}), nullptr, 0,
         {{"CapabilitiesMatch", false}, {"MismatchedCapabilities", common::Dictionary{{"SerialNumber", false}}}}},
        {"a blacklisted app", Value(common::Dictionary{{"nfc", true}, {"telephony", false}}), &blacklisted, 0,
         {{"CapabilitiesMatch", false}, {"MismatchedCapabilities", common::Dictionary{{"nfc", false}, {"telephony", true}}}, {"AppBlacklisted", true}}},
        {"a blacklisted app, nothing asked", Value(common::Array{}), &blacklisted, 0,
         {{"CapabilitiesMatch", false}, {"MismatchedCapabilities", common::Dictionary{}}, {"AppBlacklisted", true}}},
        {"a string", Value("nfc"), nullptr, 66, {}},
        {"a number among names", Value(common::Array{Value("nfc"), Value::int64(3)}), nullptr, 66, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto report = KXCapabilitiesManager::defaultManager().checkCapabilities(c.list, c.options);
        if (c.code) {
            ASSERT_FALSE(report);
            EXPECT_TRUE(KXIsInstallerError(report.error(), c.code));
            continue;
        }
        ASSERT_TRUE(report) << report.error().description();
        // The whole dictionary is compared, so a stray AppBlacklisted or an extra mismatch in an
        // ordinary row fails too.
        EXPECT_EQ(Value(*report), Value(c.report));
    }
    // Through the bundle: a mismatch is 67, quietly.
    common::log::Capture capture;
    // The bundle's call turns the manager's report into an error. The capture is already running
    // when the app is written and opened, so an Error entry from those steps would count as well.
    auto refused = app({{"UIRequiredDeviceCapabilities", common::Array{Value("telephony")}}})->isApplicableToCurrentDeviceCapabilitiesWithError();
    EXPECT_EQ(code(refused), 67);
    EXPECT_EQ(capture.count({.level = common::log::Level::Error}), 0u) << capture.dump();
}

TEST_F(KXApplicabilityTest, ThinningMatchesTheModelItsFallbackOrTheOverride) {
    struct Case {
        const char* name;
        Value list;
        std::int64_t code;
    };
    // 86 means that no entry fits the device, 87 that the list itself is malformed. The last row
    // has the matching model first and still gets 87, so one bad entry spoils the list whatever
    // else is in it.
    const std::vector<Case> cases{
        {"the model", Value(common::Array{Value(std::string(models::kSimulatedProductType))}), 0},
        {"the artwork fallback", Value(common::Array{Value(std::string(models::kThirdGeneration))}), 0},
        {"another model", Value(common::Array{Value(std::string(models::kFirstGeneration))}), 86},
        {"a number among them", Value(common::Array{Value(std::string(models::kSimulatedProductType)), Value::int64(1)}), 87},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(code(app({{"UISupportedDevices", c.list}})->thinningMatchesCurrentDeviceWithError()), c.code);
    }
    // An app without UISupportedDevices is not thinned to a model, so it fits.
    EXPECT_EQ(code(app({})->thinningMatchesCurrentDeviceWithError()), 0);
}

TEST_F(KXApplicabilityTest, AtMostThreeAlternativeNames) {
    EXPECT_EQ(code(app({{"INAlternativeAppNames", common::Array{Value("a"), Value("b"), Value("c")}}})->validateAppMetadataWithError()), 0);
    // Four is the first count over the limit. The message must give the count found as well as the
    // maximum.
    auto refused = app({{"INAlternativeAppNames", common::Array{Value("a"), Value("b"), Value("c"), Value("d")}}})->validateAppMetadataWithError();
    ASSERT_EQ(code(refused), 132);
    EXPECT_NE(refused.error().localizedDescription().find("has 4 INAlternativeAppNames in its Info.plist, maximum of 3 allowed"), std::string::npos)
        << refused.error().localizedDescription();
    // A string is not a list of names: its five words are not counted, and it passes.
    EXPECT_EQ(code(app({{"INAlternativeAppNames", "a b c d e"}})->validateAppMetadataWithError()), 0);
}

// Five plug-ins are written and two survive. Discovery drops the others without failing, so one
// unsuitable plug-in does not make the whole call an error.
TEST_F(KXApplicabilityTest, PluginDiscoveryDropsPluginsThatDoNotApplyButKeepsOldOnesWithAMalformedList) {
    ASSERT_TRUE(device().setProperties({{"ProductVersion", "8.4"}}));
    // The app is opened before its plug-ins exist on disk. That works because they are looked up
    // when first asked for, not when the bundle is opened.
    auto host = app({});
    const std::string plugins = host->bundleURL() + "/PlugIns/";
    // Entries in extra replace those of the valid extension, so each plug-in below differs from a
    // good one only in what it names.
    const auto info = [](common::Dictionary extra) {
        auto d = extensionInfo("com.tamsor.intents-service");
        for (auto& [k, v] : extra) d[k] = v;
        return d;
    };
    // The 7 is neither a list nor a dictionary of capabilities. A plug-in with a minimum of 8.1 is
    // kept in spite of it, while the next one, alike but for its 8.2, is dropped; the two rows
    // hold the cut-off between those versions.
    makeBundle(plugins + "Old.appex", "com.example.app.old", info({{"MinimumOSVersion", "8.1"}, {"UIRequiredDeviceCapabilities", 7}}));
    makeBundle(plugins + "New.appex", "com.example.app.new", info({{"MinimumOSVersion", "8.2"}, {"UIRequiredDeviceCapabilities", 7}}));
    // 9.0 is above the device's 8.4, so the version alone rules this one out.
    makeBundle(plugins + "Future.appex", "com.example.app.future", info({{"MinimumOSVersion", "9.0"}}));
    makeBundle(plugins + "Phone.appex", "com.example.app.phone", info({{"UIRequiredDeviceCapabilities", common::Array{Value("telephony")}}}));
    makeBundle(plugins + "Fine.appex", "com.example.app.fine", info({}));
    auto kept = host->fennixBundlesWithError();
    ASSERT_TRUE(kept) << kept.error().description();
    std::set<std::string> ids;
    for (const auto& p : *kept) ids.insert(*p->identifier());
    EXPECT_EQ(ids, (std::set<std::string>{"com.example.app.old", "com.example.app.fine"}));
    // The first call's list is reused even though this one skips platform validation, so the count
    // stays at two. Swapping the two calls would change what is tested, and a test that needs a
    // fresh lookup needs a fresh app.
    EXPECT_EQ(host->fennixBundlesSkippingPlatformValidation(true)->size(), 2u) << "the first answer is kept";
}

// Each row spoils a valid intents extension in one way and names the code that must result. The
// first row changes nothing and shows that the base passes, so a later code comes from that row's
// change.
TEST_F(KXApplicabilityTest, ExtensionMetadataRules) {
    struct Case {
        const char* name;
        std::string identifier;
        common::Dictionary info;  // over a valid intents extension's
        std::int64_t code;
    };
    const auto ext = [](common::Dictionary extension) { return common::Dictionary{{"NSExtension", Value(std::move(extension))}}; };
    const common::Dictionary intents{{"NSExtensionPointIdentifier", "com.tamsor.intents-service"},
                                     {"NSExtensionPrincipalClass", "P"},
                                     {"NSExtensionAttributes", common::Dictionary{{"IntentsSupported", common::Array{Value("Send")}}}}};
    // Replaces whole entries of NSExtension and does not merge deeper. A row that changes
    // NSExtensionAttributes therefore repeats IntentsSupported, or the missing intents could be
    // refused before the fault it is after.
    const auto with = [&](common::Dictionary changes) {
        common::Dictionary e = intents;
        for (auto& [k, v] : changes) e[k] = v;
        return ext(std::move(e));
    };
    // An identifier must add exactly one word to the app's: nothing after the prefix is 37, and
    // two words are 89. An empty string is not the same as an absent key: an empty principal class
    // gives 42 even beside a storyboard that is filled in. For the intents restricted while
    // locked, 115 is about the type and 116 about the content, since Call is not among the
    // supported Send. The run loop row fails for want of a display name, which the base does not
    // have and otherwise does not need.
    const std::vector<Case> cases{
        {"valid", "com.example.app.one", {}, 0},
        {"the parent's prefix alone", "com.example.app.", {}, 37},
        {"another prefix", "com.other.one", {}, 37},
        {"two more words", "com.example.app.one.two", {}, 89},
        {"no version", "com.example.app.one", {{"CFBundleVersion", ""}}, 33},
        {"a short version that is a number", "com.example.app.one", {{"CFBundleShortVersionString", 2}}, 40},
        {"no name", "com.example.app.one", {{"CFBundleName", Value::int64(1)}}, 52},
        {"its own package type wins", "com.example.app.one", {{"CFBundlePackageType", "APPL"}}, 41},
        {"no NSExtension", "com.example.app.one", {{"NSExtension", "x"}}, 39},
        {"an unknown point", "com.example.app.one", with({{"NSExtensionPointIdentifier", "com.example.nowhere"}}), 59},
        {"a point climbing out", "com.example.app.one", with({{"NSExtensionPointIdentifier", "../../../etc/passwd"}}), 59},
        {"no class or storyboard", "com.example.app.one", with({{"NSExtensionPrincipalClass", Value::int64(1)}}), 42},
        {"an empty class beside a storyboard", "com.example.app.one",
         with({{"NSExtensionPrincipalClass", ""}, {"NSExtensionMainStoryboard", "Main"}}), 42},
        {"an empty context class", "com.example.app.one", with({{"NSExtensionContextClass", ""}}), 43},
        {"an empty host view class", "com.example.app.one", with({{"NSExtensionViewControllerHostClass", ""}}), 68},
        {"attributes not a dictionary", "com.example.app.one", with({{"NSExtensionAttributes", common::Array{}}}), 47},
        {"an empty point name", "com.example.app.one",
         with({{"NSExtensionAttributes", common::Dictionary{{"IntentsSupported", common::Array{Value("Send")}}, {"NSExtensionPointName", ""}}}}), 48},
        {"no intents", "com.example.app.one", with({{"NSExtensionAttributes", common::Dictionary{{"IntentsSupported", common::Array{}}}}}), 114},
        {"restricted not a list", "com.example.app.one",
         with({{"NSExtensionAttributes", common::Dictionary{{"IntentsSupported", common::Array{Value("Send")}}, {"IntentsRestrictedWhileLocked", "Send"}}}}),
         115},
        {"restricted beyond the supported", "com.example.app.one",
         with({{"NSExtensionAttributes",
                common::Dictionary{{"IntentsSupported", common::Array{Value("Send")}}, {"IntentsRestrictedWhileLocked", common::Array{Value("Call")}}}}}),
         116},
        {"the run loop asks for a display name", "com.example.app.one",
         {{"XPCService", common::Dictionary{{"RunLoopType", "_UIApplicationMain"}}}}, 53},
        {"an empty service type", "com.example.app.one", {{"XPCService", common::Dictionary{{"ServiceType", ""}}}}, 51},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new app for each row, because a bundle keeps the first plug-in list it finds.
        auto host = app({});
        common::Dictionary info{{"NSExtension", Value(intents)}, {"CFBundleVersion", "1"}, {"CFBundleName", "One"}};
        // Row entries go over the base, so a row's NSExtension replaces the valid one entirely.
        for (const auto& [k, v] : c.info) info[k] = v;
        makeBundle(host->bundleURL() + "/PlugIns/E" + std::to_string(++n) + ".appex", c.identifier, info);
        // Platform validation is skipped so that the device's filter cannot drop the plug-in
        // before its metadata is judged. The size is asserted first because the next line indexes
        // the list.
        auto plugins = host->fennixBundlesSkippingPlatformValidation(true);
        ASSERT_TRUE(plugins && plugins->size() == 1u);
        EXPECT_EQ(code((*plugins)[0]->validateBundleMetadataWithError()), c.code);
    }
    // Point identifiers need two parts and no empty one.
    for (const auto& [point, expected] : {std::pair{"a..b", 46}, std::pair{"ab", 46}, std::pair{"ab.", 46}, std::pair{"a.b", 0}}) {
        auto host = app({});
        // Each point gets a definition file, so a refusal comes from the shape of its name (46)
        // and not from the point being unknown (59). Even the accepted a.b needs the file to pass.
        writePlist("/System/Library/Platform/ExtensionPoints/" + std::string(point) + ".plist", Value(common::Dictionary{}));
        makeBundle(host->bundleURL() + "/PlugIns/P.appex", "com.example.app.p",
                   {{"NSExtension", common::Dictionary{{"NSExtensionPointIdentifier", point}, {"NSExtensionPrincipalClass", "P"}}},
                    {"CFBundleVersion", "1"}, {"CFBundleName", "P"}});
        auto plugins = host->fennixBundlesSkippingPlatformValidation(true);
        ASSERT_TRUE(plugins && plugins->size() == 1u);
        EXPECT_EQ(code((*plugins)[0]->validateBundleMetadataWithError()), expected) << point;
    }
}

TEST_F(KXApplicabilityTest, TheExtensionPointsDefaultsFillWhatTheExtensionLeavesOut) {
    // The point's definition supplies a principal class, one attribute and a package type as
    // defaults. The package type stands beside NSExtension, so both levels of the Info.plist have
    // something to fill in.
    writeFile("/System/Library/Platform/ExtensionPoints/com.example.point.plist",
              "<plist><dict><key>NSExtension</key><dict><key>NSExtensionPrincipalClass</key><string>Default</string>"
              "<key>NSExtensionAttributes</key><dict><key>NSExtensionPointName</key><string>point</string></dict></dict>"
              "<key>CFBundlePackageType</key><string>XPC!</string></dict></plist>");
    auto host = app({});
    // The extension names no principal class, which without a default would be refused with 42,
    // and brings one attribute of its own.
    makeBundle(host->bundleURL() + "/PlugIns/P.appex", "com.example.app.p",
               {{"NSExtension", common::Dictionary{{"NSExtensionPointIdentifier", "com.example.point"},
                                                   {"NSExtensionAttributes", common::Dictionary{{"Own", true}}}}},
                {"CFBundleVersion", "1"}, {"CFBundleName", "P"}});
    auto plugins = host->fennixBundlesSkippingPlatformValidation(true);
    ASSERT_TRUE(plugins && plugins->size() == 1u);
    auto& plugin = (*plugins)[0];
    EXPECT_TRUE(plugin->validateBundleMetadataWithError()) << "the default principal class counts";
    auto overlaid = plugin->overlaidInfoPlistWithError();
    ASSERT_TRUE(overlaid);
    const Value whole(*overlaid);
    // Attributes merge key by key: Own comes from the extension and NSExtensionPointName from the
    // point. If one dictionary replaced the other, one of the two would be lost.
    EXPECT_EQ(*whole.find("NSExtension")->find("NSExtensionAttributes"), Value(common::Dictionary{{"Own", true}, {"NSExtensionPointName", "point"}}));
}

// These rules concern the app and its plug-ins as a set, so plug-ins that are fine one by one can
// still be refused together.
TEST_F(KXApplicabilityTest, AnAppsPluginsMustFitTogether) {
    struct Plugin {
        const char* subdirectory;  // under the app
        const char* suffix;
        const char* point;
        common::Dictionary attributes;  // none: no attributes
    };
    struct Case {
        const char* name;
        common::Dictionary appInfo;
        std::vector<Plugin> plugins;
        std::int64_t code;
    };
    const common::Dictionary wkApp{{"WKAppBundleIdentifier", "com.example.app"}};
    const common::Dictionary send{{"IntentsSupported", common::Array{Value("Send")}}};
    // A minimum of 2.2 makes this the old kind of app in the last two rows, where the place of an
    // extension matters.
    const common::Dictionary ridar{{"UIDeviceFamily", common::Array{Value::int64(4)}}, {"MinimumOSVersion", "2.2"}};
    // Two payload providers give 121 and two file providers 62. A wristel extension must name the
    // app that holds it, and both a missing and a different name give 93. Sharing Send is refused
    // with 117 between two intents services but allowed between a service and a UI service, so the
    // overlap is judged within one kind. In the last two rows the same intents extension gives 118
    // beside the wristel one and passes inside it, so only its location decides.
    const std::vector<Case> cases{
        {"a stub without extensions", {{"LSApplicationLaunchProhibited", true}}, {}, 122},
        {"a stub with another kind",
         {{"LSApplicationLaunchProhibited", true}},
         {{"PlugIns", "pay", "com.tamsor.message-payload-provider", {}}, {"PlugIns", "files", "com.tamsor.fileprovider-nonui", {}}},
         123},
        {"two payload providers", {}, {{"PlugIns", "a", "com.tamsor.message-payload-provider", {}}, {"PlugIns", "b", "com.tamsor.message-payload-provider", {}}}, 121},
        {"two file providers", {}, {{"PlugIns", "a", "com.tamsor.fileprovider-nonui", {}}, {"PlugIns", "b", "com.tamsor.fileprovider-nonui", {}}}, 62},
        {"a wristel extension naming the app", {}, {{"PlugIns", "wk", "com.tamsor.wristel", wkApp}}, 0},
        {"a wristel extension without attributes", {}, {{"PlugIns", "wk", "com.tamsor.wristel", {}}}, 93},
        {"a wristel extension naming another app", {}, {{"PlugIns", "wk", "com.tamsor.wristel", common::Dictionary{{"WKAppBundleIdentifier", "x"}}}}, 93},
        {"two intents extensions sharing an intent", {}, {{"PlugIns", "a", "com.tamsor.intents-service", send}, {"PlugIns", "b", "com.tamsor.intents-service", send}}, 117},
        {"an intents and an intents UI extension sharing one",
         {},
         {{"PlugIns", "a", "com.tamsor.intents-service", send}, {"PlugIns", "b", "com.tamsor.intents-ui-service", send}},
         0},
        {"an old ridar app's extension beside its wristel one", ridar,
         {{"PlugIns", "wk", "com.tamsor.wristel", wkApp}, {"PlugIns", "i", "com.tamsor.intents-service", send}}, 118},
        {"an old ridar app's extension inside its wristel one", ridar,
         {{"PlugIns", "wk", "com.tamsor.wristel", wkApp}, {"PlugIns/wk.appex/PlugIns", "i", "com.tamsor.intents-service", send}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = app(c.appInfo);
        for (const Plugin& p : c.plugins) {
            common::Dictionary extension{{"NSExtensionPointIdentifier", p.point}, {"NSExtensionPrincipalClass", "P"}};
            // The key is left out rather than written as an empty dictionary, so the row without
            // attributes tests real absence.
            if (!p.attributes.empty()) extension["NSExtensionAttributes"] = Value(p.attributes);
            const bool nested = std::string(p.subdirectory) != "PlugIns";
            // An extension's identifier has to add one word to that of the bundle around it. The
            // suffix i thus becomes com.example.app.i directly under the app and
            // com.example.app.wk.i inside wk.appex.
            const std::string id = nested ? std::string("com.example.app.wk.") + p.suffix : std::string("com.example.app.") + p.suffix;
            makeBundle(host->bundleURL() + "/" + p.subdirectory + "/" + p.suffix + ".appex", id,
                       {{"NSExtension", Value(extension)}, {"CFBundleVersion", "1"}, {"CFBundleName", p.suffix}});
        }
        // One call on the app judges the whole set and returns a single code, so a row should
        // break just one rule.
        EXPECT_EQ(code(host->validatePluginMetadataWithError()), c.code);
    }
}

}  // namespace
}  // namespace kestor

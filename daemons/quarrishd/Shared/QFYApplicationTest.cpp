#include <gtest/gtest.h>

#include <filesystem>

#include "common/archive/KeyedArchive.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Capture.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/quarrishd/Shared/QFYApplication.h"

namespace quarrishd {
namespace {

using common::Dictionary;
using common::Value;
using platform::appregistry::ApplicationProxy;
using platform::appregistry::PluginProxy;

QFYApplication sample() {
    QFYApplication app;
    app.isBetaApp = true;
    app.isBuiltIn = true;
    app.bundleIdentifier = "com.example.wristapp";
    app.wristelVersion = "2.0";
    app.bundleVersion = "12";
    app.applicationName = "Wrist App";
    app.companionAppBundleID = "com.example.app";
    app.wristelAppURL = "/private/var/containers/Bundle/Application/x/App.app/Vorod/Wrist App.app";
    app.teamID = "TEAM123456";
    app.complicationPrincipalClass = "Complication";
    app.supportedComplicationFamilies = std::vector<std::string>{"small", "large"};
    app.clockFaceExtensionPaths = {"/a/Faces.appex"};
    app.bundleShortVersion = "1.2";
    app.lsSequenceNumber = 4000000000u;
    app.wristelAppExtensionBundleID = "com.example.wristapp.extension";
    return app;
}

// The archive of `app` with `key` taken out of its object.
Value without(const QFYApplication& app, const std::string& key) {
    Value archive = app.encodeWithCoder().value();
    Value& objects = *archive.find("$objects");
    for (Value& object : *objects.array())
        if (object.isDictionary() && object.find("bundleIdentifier")) object.erase(key);
    return archive;
}

class QFYApplicationTest : public ::testing::Test {
protected:
    void bundle(const std::string& devicePath, Dictionary info = {}) {
        const auto host = common::fs::hostPath(devicePath);
        ASSERT_TRUE(common::fs::makeDirectories(host));
        if (!info.empty()) {
            ASSERT_TRUE(common::fs::writeFileAtomically(host / "Info.plist", common::plist::writeXml(Value(info)).value()));
        }
    }
    common::testing::TempDeviceRoot root_;
};

TEST_F(QFYApplicationTest, ARecordSurvivesItsArchiveAndRequiredKeysMustBeThere) {
    const QFYApplication app = sample();
    auto archive = app.encodeWithCoder();
    ASSERT_TRUE(archive) << archive.error().description();
    auto decoded = QFYApplication::initWithCoder(*archive);
    ASSERT_TRUE(decoded) << decoded.error().description();
    EXPECT_EQ(**decoded, app);
    EXPECT_TRUE((*decoded)->hasComplication());
    EXPECT_TRUE((*decoded)->hasClockfaces());
    EXPECT_TRUE(QFYApplication::supportsSecureCoding());

    auto builtInless = QFYApplication::initWithCoder(without(app, "isBuiltIn"));
    ASSERT_TRUE(builtInless);
    EXPECT_FALSE((*builtInless)->isBuiltIn);
    for (const char* required : {"applicationName", "teamID", "wristelAppURL"}) {
        SCOPED_TRACE(required);
        common::log::Capture capture;
        EXPECT_FALSE(QFYApplication::initWithCoder(without(app, required)));
        const std::string kind = std::string(required) == "wristelAppURL" ? "NSURL" : "NSString";
        EXPECT_TRUE(capture.contains({.text = "The non-null " + kind + " property '" + required + "' is missing.",
                                      .level = common::log::Level::Error}))
            << capture.dump();
    }
    // A stored URL with a broken escape is no URL: the record is refused, the reader survives.
    for (const char* broken : {"file:///a%zz", "file:///a%4", "file:///a%"}) {
        SCOPED_TRACE(broken);
        Value archive = app.encodeWithCoder().value();
        for (Value& object : *archive.find("$objects")->array())
            if (object.string() && object.string()->rfind("file://", 0) == 0) object = Value(broken);
        common::log::Capture capture;
        EXPECT_FALSE(QFYApplication::initWithCoder(archive));
        EXPECT_TRUE(capture.contains({.text = "The non-null NSURL property 'wristelAppURL' is missing."}));
    }
    QFYApplication partial = sample();
    partial.supportedComplicationFamilies.reset();
    partial.clockFaceExtensionPaths.clear();
    EXPECT_FALSE(partial.hasComplication());
    EXPECT_FALSE(partial.hasClockfaces());
}

TEST_F(QFYApplicationTest, TheWristAppIsFoundInTheVorodFolderFirstThenInAWristAppPlugin) {
    ApplicationProxy companion;
    companion.bundleIdentifier = "com.example.app";
    std::string version = "untouched";
    EXPECT_FALSE(_mostCurrentWKAppURLInCompanionAppProxy(companion, version));  // no bundle URL
    companion.bundleURL = "/private/var/tmp/App.app";
    companion.fennixPlugins = {PluginProxy{"com.example.app.other", "com.tamsor.widget", "/private/var/tmp/App.app/PlugIns/W.appex", {}},
                               PluginProxy{"com.example.app.nourl", platform::appregistry::kWristelPluginProtocol, std::nullopt, {}},
                               PluginProxy{"com.example.app.wk", platform::appregistry::kWristelPluginProtocol,
                                           "/private/var/tmp/App.app/PlugIns/WK.appex", {}}};
    bundle("/private/var/tmp/App.app/PlugIns/W.appex/Other.app");
    EXPECT_FALSE(_mostCurrentWKAppURLInCompanionAppProxy(companion, version));
    EXPECT_EQ(version, "untouched");
    bundle("/private/var/tmp/App.app/PlugIns/WK.appex/Legacy.app");
    EXPECT_EQ(_mostCurrentWKAppURLInCompanionAppProxy(companion, version), "/private/var/tmp/App.app/PlugIns/WK.appex/Legacy.app");
    EXPECT_EQ(version, "1.0");
    bundle("/private/var/tmp/App.app/Vorod/Upper.APP");
    EXPECT_EQ(_URLOfFirstItemWithExtension("app", "/private/var/tmp/App.app/Vorod"), std::nullopt);  // the case matters
    bundle("/private/var/tmp/App.app/Vorod/Wrist.app");
    EXPECT_EQ(_mostCurrentWKAppURLInCompanionAppProxy(companion, version), "/private/var/tmp/App.app/Vorod/Wrist.app");
    EXPECT_EQ(version, "2.0");
    bundle("/private/var/tmp/App.app/Vorod/.Hidden.app");
    EXPECT_EQ(_URLOfFirstItemWithExtension("app", "/private/var/tmp/no-such-folder"), std::nullopt);
}

TEST_F(QFYApplicationTest, ExtensionsAndTheirComplicationKeysAreReadWithTheirErrors) {
    common::log::Capture capture;
    EXPECT_EQ(_URLsOfExtensionsInBundleURL("/private/var/tmp/App.app", true), std::nullopt);
    EXPECT_TRUE(capture.records().empty());
    EXPECT_EQ(_URLsOfExtensionsInBundleURL("/private/var/tmp/App.app", false), std::nullopt);
    EXPECT_TRUE(capture.contains({.text = "Failed to get plugin urls at /private/var/tmp/App.app/PlugIns", .level = common::log::Level::Error}));

    bundle("/private/var/tmp/App.app/PlugIns/Good.appex",
           {{"CFBundleIdentifier", "com.example.good"}, {"DUVComplicationPrincipalClass", "C"}, {"Unrelated", 1},
            {"NSExtension", Dictionary{{"NSExtensionPointIdentifier", "com.tamsor.wristel"}}}});
    bundle("/private/var/tmp/App.app/PlugIns/NoExtension.appex", {{"CFBundleIdentifier", "com.example.noext"}});
    bundle("/private/var/tmp/App.app/PlugIns/NoPoint.appex",
           {{"CFBundleIdentifier", "com.example.nopoint"}, {"NSExtension", Dictionary{{"Other", 1}}}});
    auto plugins = _URLsOfExtensionsInBundleURL("/private/var/tmp/App.app", false);
    ASSERT_TRUE(plugins);
    EXPECT_EQ(plugins->size(), 3u);
    auto good = _infoPlistForPluginBundle("/private/var/tmp/App.app/PlugIns/Good.appex");
    ASSERT_TRUE(good);
    EXPECT_FALSE(good->count("Unrelated"));
    EXPECT_EQ(good->at("DUVComplicationPrincipalClass"), Value("C"));
    struct Case {
        const char* bundle;
        const char* logged;
    };
    for (const Case c : {Case{"NoExtension.appex", "NSExtension dictionary did not exist in Info.plist in"},
                         Case{"NoPoint.appex", "NSExtensionPointIdentifierString not set in NSExtension dictionary"},
                         Case{"Absent.appex", "Failed to load Info.plist from"}}) {
        SCOPED_TRACE(c.bundle);
        EXPECT_FALSE(_infoPlistForPluginBundle(std::string("/private/var/tmp/App.app/PlugIns/") + c.bundle));
        EXPECT_TRUE(capture.contains({.text = c.logged, .level = common::log::Level::Error}));
    }
}

TEST_F(QFYApplicationTest, TheNameShownFollowsTheCompanionsSdkAndTheInfoPlist) {
    ApplicationProxy companion;
    companion.localizedShortName = "Short";
    const Dictionary info{{"CFBundleDisplayName", "Display"}, {"CFBundleName", "Name"}};
    struct Case {
        const char* what;
        std::optional<std::string> sdk;
        Dictionary info;
        std::optional<std::string> shortName;
        const char* expected;
    };
    const Case cases[] = {
        {"sdk 8 takes the short name", "8.2", info, "Short", "Short"},
        {"display name", "9.0", info, "Short", "Display"},
        {"bundle name", "9.0", {{"CFBundleName", "Name"}, {"CFBundleDisplayName", 5}}, "Short", "Name"},
        {"short name at last", std::nullopt, {}, "Short", "Short"},
        {"nothing at all", "8", {}, std::nullopt, "Unknown Name"},
        {"an sdk of 80 is not 8", "80.1", {}, "Short", "Short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        companion.sdkVersion = c.sdk;
        companion.localizedShortName = c.shortName;
        EXPECT_EQ(_wristelApplicationNameFromWKAppInfoPlist(c.info, companion), c.expected);
    }
}

}  // namespace
}  // namespace quarrishd

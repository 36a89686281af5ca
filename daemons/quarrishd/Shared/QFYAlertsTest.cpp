#include <gtest/gtest.h>

#include <algorithm>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Capture.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/quarrishd/Shared/QFYAlerts.h"
#include "platform/alerts/AlertResponder.h"
#include "platform/bundle/Localization.h"
#include "platform/systemapps/Workspace.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"

namespace quarrishd {
namespace {

using common::Dictionary;
using common::Value;

void writeTable(const std::string& localization, Dictionary strings) {
    const auto folder = common::fs::hostPath(std::string(kQFYFrameworkBundlePath) + "/" + localization + ".lproj");
    ASSERT_TRUE(common::fs::makeDirectories(folder));
    ASSERT_TRUE(common::fs::writeFileAtomically(folder / "Localizable.strings",
                                                common::plist::writeXml(Value(std::move(strings))).value()));
}

void setPreferredLanguages(common::Array languages) {
    auto global = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain);
    ASSERT_TRUE(global && global->setValue(platform::bundle::kPreferredLanguagesKey, std::move(languages)));
}

std::vector<platform::alerts::PendingAlert> awaitPendingAlerts() {
    std::vector<platform::alerts::PendingAlert> pending;
    platform::testkit::waitUntil([&] {
        pending = platform::alerts::listPendingAlerts().value_or(std::vector<platform::alerts::PendingAlert>{});
        return !pending.empty();
    });
    return pending;
}

TEST(QFYAlertsTest, KeysAreLookedUpInThePreferredLanguageThenTheBundlesOwnWay) {
    common::testing::TempDeviceRoot root;
    common::log::Capture capture;
    EXPECT_EQ(_LocalizedStringForSystemLanguage("QFYErrorCannotDownloadTitle"), "QFYErrorCannotDownloadTitle");
    EXPECT_TRUE(capture.contains({.text = "Failed to localize key \"QFYErrorCannotDownloadTitle\" in bundle at "
                                          "/System/Library/PrivateFrameworks/Quarrish.framework. bundleExists=0",
                                  .level = common::log::Level::Error}))
        << capture.dump();

    const auto info = common::fs::hostPath(std::string(kQFYFrameworkBundlePath) + "/Info.plist");
    ASSERT_TRUE(common::fs::makeDirectories(info.parent_path()));
    ASSERT_TRUE(common::fs::writeFileAtomically(
        info, common::plist::writeXml(Value(Dictionary{{"CFBundleDevelopmentRegion", "en"}})).value()));
    writeTable("en", {{"Title", "Unable to Download “%@”"}, {"OnlyEnglish", "English"}});
    writeTable("fr", {{"Title", "Impossible de télécharger « %@ »"}, {"OnlyFrench", "Français"}});

    struct Case {
        common::Array languages;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {{"fr-FR", "en"}, "Title", "Impossible de télécharger « %@ »"},
        {{"fr-FR", "en"}, "OnlyEnglish", "English"},   // missing in French: the bundle's own lookup
        {{"fr-FR", "en"}, "Missing", "Missing"},       // missing everywhere: the key
        {{}, "OnlyFrench", "OnlyFrench"},              // no preferred language: no French table asked
        {{"de"}, "Title", "Unable to Download “%@”"},  // no German: the development region
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        setPreferredLanguages(c.languages);
        EXPECT_EQ(_LocalizedStringForSystemLanguage(c.key), c.expected);
    }
}

TEST(QFYAlertsTest, TheProblemReportURLCarriesItsFixedItemsAndEncodesTheRest) {
    EXPECT_EQ(QFYProblemReportURL(std::string(), std::nullopt),
              "problemreport://new?ComponentName=Quarrish&ComponentVersion=all&ComponentID=1142300"
              "&Classification=Serious%20Bug&Reproducibility=I%20Didn%27t%20Try&AutoDiagnostics=phone%2Cridar");
    const std::string url = QFYProblemReportURL("Install & go?", "line one\nx=y#z");
    EXPECT_NE(url.find("&Title=Install%20%26%20go%3F&Description=line%20one%0Ax%3Dy%23z"), std::string::npos) << url;
}

// Through the alert daemon, as the wearer sees them.
TEST(QFYAlertsTest, NoticesAndThePromptReachTheWearerAndConsentOpensTheReporter) {
    platform::testkit::DeviceOptions options;
    options.components = {"quarrishd"};  // the framework bundle with the texts
    options.alerts = true;
    platform::testkit::Device device(std::move(options));
    ASSERT_THAT(device.boot(), platform::testkit::Succeeded());
    const platform::Queue alerts = platform::Queue::serial("test.alerts");
    QFYSetAlertQueueForTesting(alerts);

    QFYShowCannotDownloadAlert("Wrist App");
    auto pending = awaitPendingAlerts();
    ASSERT_FALSE(pending.empty());
    EXPECT_EQ(pending[0].alert.header, "Unable to Download “Wrist App”");
    EXPECT_EQ(pending[0].alert.message, "“Wrist App” could not be downloaded to this device. Try again later.");
    EXPECT_EQ(pending[0].alert.timeout, std::chrono::milliseconds(0));
    ASSERT_THAT(device.answerAlert(platform::alerts::AlertButton::Default), platform::testkit::Succeeded());

    QFYPromptToFileProblem("Something went wrong", "File a report?", "Install failed", std::nullopt);
    pending = awaitPendingAlerts();
    ASSERT_FALSE(pending.empty());
    EXPECT_EQ(pending[0].alert.defaultButton, "File A Bug");
    EXPECT_EQ(pending[0].alert.alternateButton, std::optional<std::string>("No Thanks"));
    ASSERT_THAT(device.answerAlert(platform::alerts::AlertButton::Default), platform::testkit::Succeeded());
    const std::string expected = QFYProblemReportURL("Install failed", std::nullopt);
    EXPECT_TRUE(platform::testkit::waitUntil([&] {
        const auto opened = platform::systemapps::openedURLs();
        return std::find(opened.begin(), opened.end(), expected) != opened.end();
    }));

    QFYPromptToFileProblem("Something went wrong", "File a report?", "Declined", std::nullopt);
    ASSERT_THAT(device.answerAlert(platform::alerts::AlertButton::Alternate), platform::testkit::Succeeded());
    alerts.sync([] {});
    const auto opened = platform::systemapps::openedURLs();
    EXPECT_EQ(std::count(opened.begin(), opened.end(), QFYProblemReportURL("Declined", std::nullopt)), 0);
    QFYSetAlertQueueForTesting(std::nullopt);
}

}  // namespace
}  // namespace quarrishd

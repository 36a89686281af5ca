#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Capture.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/quarrishd/Shared/QFYAppMetadata.h"
#include "daemons/quarrishd/Shared/QFYDirectories.h"
#include "daemons/quarrishd/Shared/QFYDispatch.h"
#include "daemons/quarrishd/Shared/QFYErrors.h"
#include "daemons/quarrishd/Shared/QFYInfoPlist.h"
#include "daemons/quarrishd/Shared/QFYLog.h"
#include "daemons/quarrishd/Shared/QFYShapeChecks.h"
#include "platform/bundle/Localization.h"
#include "platform/device/InProcessDevice.h"
#include "platform/ipc/Transaction.h"

namespace quarrishd {
namespace {

using common::Dictionary;
using common::Value;

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class QFYUtilitiesTest : public ::testing::Test {
protected:
    void TearDown() override { QFYSetLogHandleForTesting(nullptr); }

    void writePlist(const std::string& devicePath, Dictionary values) {
        const auto host = common::fs::hostPath(devicePath);
        ASSERT_TRUE(common::fs::makeDirectories(host.parent_path()));
        ASSERT_TRUE(common::fs::writeFileAtomically(host, common::plist::writeXml(Value(std::move(values))).value()));
    }

    common::testing::TempDeviceRoot root_;
};

TEST_F(QFYUtilitiesTest, TheRotatingLogWritesTheLevelsItsHandleAdmits) {
    auto device = platform::device::InProcessDevice::start();
    ASSERT_TRUE(device);
    EXPECT_TRUE(QFYShouldLog(kQFYLogNotice));  // no handle yet: all but debug
    EXPECT_FALSE(QFYShouldLog(kQFYLogDebug));
    QFYSetUpRotatingLog();
    ASSERT_TRUE(QFYLogHandle());
    QFY_LOG_ERROR("an error %d", 1);
    QFY_LOG_NOTICE("a notice");
    int computed = 0;
    QFY_LOG_DEBUG("a debug line %d", ++computed);
    EXPECT_EQ(computed, 0);  // suppressed lines compute no argument
    platform::servicelog::MOLogSetLevel(QFYLogHandle(), kQFYLogDebug);
    QFY_LOG_DEBUG("now debug %d", ++computed);
    EXPECT_EQ(computed, 1);
    const std::string text = readText(common::fs::hostPath("/var/mobile/Library/Logs/Quarrish/Quarrish.log"));
    EXPECT_NE(text.find("<Error> [com.tamsor.quarrish:TestBody] an error 1"), std::string::npos) << text;
    EXPECT_NE(text.find("a notice"), std::string::npos);
    EXPECT_EQ(text.find("a debug line"), std::string::npos);
    EXPECT_NE(text.find("now debug 1"), std::string::npos);
    EXPECT_EQ(QFYYesNoChar(true), 'Y');
    EXPECT_EQ(QFYYesNoChar(false), 'N');
}

TEST_F(QFYUtilitiesTest, ErrorsCarryTheirBuilderAndOnlyFormattedOnesAreLogged) {
    common::log::Capture capture;
    const common::Error cause = common::Error::posix(ENOENT, "no such file");
    const int line = __LINE__ + 1;
    const common::Error error = QFY_ERROR_UNDER(cause, kQFYErrorResource, "Could not find %@", std::string("x"));
    EXPECT_EQ(error.domain(), QFYErrorDomain);
    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(error.localizedDescription(), "Could not find x");
    EXPECT_EQ(error.underlying(), cause);
    EXPECT_EQ(error.details().at(std::string(kQFYFunctionNameKey)), Value("TestBody"));
    EXPECT_EQ(error.details().at(std::string(kQFYSourceFileLineKey)), Value::int64(line));
    EXPECT_EQ(capture.count({.text = std::to_string(line) + ": Could not find x (POSIXErrorDomain 2: no such file",
                             .level = common::log::Level::Error}),
              1u)
        << capture.dump();

    capture.clear();
    const common::Error silent = QFYCreateAndLogError(__func__, 7, QFYErrorDomain, 14, std::nullopt, nullptr, nullptr);
    EXPECT_FALSE(silent.details().count(std::string(common::kLocalizedDescriptionKey)));
    const common::Error system = QFYCreateError(__func__, 9, common::kPosixErrorDomain, common::device_errno::kNoEntry, nullptr);
    EXPECT_EQ(system.localizedDescription(), common::deviceErrnoString(common::device_errno::kNoEntry));
    EXPECT_TRUE(capture.records().empty()) << capture.dump();

    EXPECT_EQ(QFYUnderlyingPOSIXError(error), cause);
    EXPECT_EQ(QFYUnderlyingPOSIXError(cause), cause);
    EXPECT_EQ(QFYUnderlyingPOSIXError(silent), std::nullopt);
    EXPECT_EQ(QFYUnderlyingPOSIXError(std::nullopt), std::nullopt);
}

TEST_F(QFYUtilitiesTest, UniqueDirectoriesComeFromTheirTemplateOrFailWithThePosixError) {
    auto staging = QFYCopyStagingDirectory();
    ASSERT_TRUE(staging);
    auto made = QFYRandomDirWithTemplateURL(*staging + "/com.example.app_XXXXXX");
    ASSERT_TRUE(made);
    EXPECT_EQ(std::filesystem::path(*made).filename().string().rfind("com.example.app_", 0), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(common::fs::hostPath(*made)));
    EXPECT_EQ(std::filesystem::status(common::fs::hostPath(*made)).permissions(), std::filesystem::perms::owner_all);

    common::log::Capture capture;
    auto failed = QFYRandomDirWithTemplateURL("/private/var/no/such/folder/app_XXXXXX");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(common::kPosixErrorDomain, common::device_errno::kNoEntry));
    EXPECT_EQ(failed.error().localizedDescription(), "mkdtemp failed for /private/var/no/such/folder/app_XXXXXX");
    EXPECT_EQ(capture.count({.text = "mkdtemp for /private/var/no/such/folder/app_XXXXXX failed: ",
                             .level = common::log::Level::Error}),
              1u);
    EXPECT_EQ(QFYDataDirectoryURL(), "/var/mobile/Library/Quarrish");
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath(QFYDataDirectoryURL())));
}

TEST_F(QFYUtilitiesTest, InfoPlistsLoadWholeOrFilteredWithTheLocalesValues) {
    writePlist("/private/var/tmp/App.app/Info.plist", {{"CFBundleIdentifier", "com.example.app"},
                                                       {"CFBundleName", "Plain"},
                                                       {"CFBundleInfoPlistURL", "file:///x"},
                                                       {"Other", 1}});
    auto whole = QFYLoadInfoPlist("/private/var/tmp/App.app", std::nullopt);
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->count(kQFYInfoPlistURLKey));
    EXPECT_EQ(whole->at("Other"), Value(1));

    common::log::Capture capture;
    auto filtered = QFYLoadInfoPlist("/private/var/tmp/App.app", std::set<std::string>{"CFBundleName", "Absent"});
    EXPECT_EQ(filtered, (Dictionary{{"CFBundleName", "Plain"}}));  // no localizations: the plain values
    EXPECT_TRUE(capture.contains({.text = "Failed to get filtered localized Info.plist", .level = common::log::Level::Error}));

    writePlist("/private/var/tmp/App.app/de.lproj/InfoPlist.strings", {{"CFBundleName", "Schlicht"}, {"Other", 2}});
    auto global = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain);
    ASSERT_TRUE(global && global->setValue(platform::bundle::kLocaleKey, "de_DE"));
    EXPECT_EQ(QFYLoadInfoPlist("/private/var/tmp/App.app", std::set<std::string>{"CFBundleName"}),
              (Dictionary{{"CFBundleName", "Schlicht"}}));
    EXPECT_FALSE(QFYLoadInfoPlist("/private/var/tmp/Missing.app", std::nullopt));
}

TEST_F(QFYUtilitiesTest, DictionaryShapesAreCheckedEntryByEntry) {
    using kestor::KXClass;
    const Value strings(Dictionary{{"a", "x"}, {"b", "y"}}), mixed(Dictionary{{"a", "x"}, {"b", 2}}), empty(Dictionary{});
    EXPECT_FALSE(QFYDictionaryContainsOnlyClasses(nullptr, KXClass::String, KXClass::String));
    EXPECT_TRUE(QFYDictionaryContainsOnlyClasses(&empty, KXClass::String, KXClass::Number));
    EXPECT_TRUE(QFYDictionaryContainsOnlyClasses(&strings, KXClass::String, KXClass::String));
    EXPECT_FALSE(QFYDictionaryContainsOnlyClasses(&mixed, KXClass::String, KXClass::String));
    EXPECT_TRUE(QFYDictionaryContainsOnlyClasses(&mixed, std::nullopt, std::nullopt));
    EXPECT_FALSE(QFYDictionaryContainsOnlyClasses(&strings, KXClass::Number, std::nullopt));
    const Value notADictionary(common::Array{});
    EXPECT_FALSE(QFYDictionaryContainsOnlyClasses(&notADictionary, std::nullopt, std::nullopt));
}

TEST_F(QFYUtilitiesTest, AHopHoldsATransactionUntilItsWorkRan) {
    const auto before = platform::ipc::transactionCount();
    platform::Queue queue = platform::Queue::serial("test.hop");
    queue.suspend();
    QFYDispatchAsyncWithTransaction(queue, [] {});
    EXPECT_EQ(platform::ipc::transactionCount(), before + 1);
    queue.resume();
    queue.sync([] {});
    EXPECT_EQ(platform::ipc::transactionCount(), before);
}

TEST_F(QFYUtilitiesTest, TheExecutableHashIsWhatTheInstallerRecorded) {
    common::log::Capture capture;
    EXPECT_EQ(QFYWristelAppExecutableHash("com.example.absent"), std::nullopt);
    EXPECT_TRUE(capture.contains({.text = "Failed to get metadata for com.example.absent. Error: ", .level = common::log::Level::Error}));
}

}  // namespace
}  // namespace quarrishd

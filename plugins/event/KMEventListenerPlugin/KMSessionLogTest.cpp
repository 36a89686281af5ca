#include <filesystem>
#include "platform/device/DeviceModels.h"
#include <fstream>

#include <gtest/gtest.h>

#include "KMApplicationStateChangeEventListener.h"
#include "KMSessionPersistenceManager.h"
#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "common/testing/TempDeviceRoot.h"
#include "KMTestSupport.h"

namespace kmevents {
namespace {

using platform::appregistry::ApplicationProxy;

using testing::readText;

ApplicationProxy app(const char* id, bool beta) {
    ApplicationProxy proxy;
    proxy.bundleIdentifier = id;
    proxy.bundleVersion = "7";
    proxy.shortVersionString = "0.7";
    proxy.applicationType = platform::appregistry::kUserApplicationType;
    if (beta) proxy.entitlements = common::Value(common::Dictionary{{"beta-reports-active", true}});
    return proxy;
}

struct Report {
    common::Value header;
    common::Value body;
};

class SessionLogTest : public ::testing::Test {
protected:
    std::filesystem::path reportDirectory() const { return common::fs::hostPath("/var/mobile/Library/Logs/CrashReporter"); }

    std::vector<Report> reports() const {
        std::vector<Report> out;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(reportDirectory(), ec)) {
            std::string text = readText(entry.path());
            EXPECT_EQ(entry.path().filename().string().rfind("log-sessions-", 0), 0u);
            EXPECT_EQ(entry.path().extension(), ".session");
            EXPECT_EQ(std::filesystem::status(entry.path()).permissions() & std::filesystem::perms::all,
                      std::filesystem::perms(0644));
            auto lineEnd = text.find('\n');
            auto header = common::plist::readJson(text.substr(0, lineEnd));
            auto body = common::plist::readJson(text.substr(lineEnd + 1));
            EXPECT_TRUE(header && body) << text;
            if (header && body) out.push_back({*header, *body});
        }
        return out;
    }

    // Writes the two session logs a previous run would leave: the sessions' records, then `eventLines`.
    void writeLogs(const std::vector<std::shared_ptr<KMBundleSession>>& sessions, const std::string& eventLines) {
        for (const auto& session : sessions)
            KMSessionPersistenceManager::saveBundleRecord(*common::plist::writeJson(session->recordArray()));
        KMSessionPersistenceManager::saveEventRecord(eventLines);
    }

    template <class F>
    void onSessionQueue(F f) {
        listener_->sessionQueue().sync(std::move(f));
    }

    common::testing::TempDeviceRoot root_;
    std::unique_ptr<KMApplicationStateChangeEventListener> listener_ =
        std::make_unique<KMApplicationStateChangeEventListener>(std::string(platform::device::models::kSimulatedProductType), std::string(platform::device::models::kProductVersion) + " (" + std::string(platform::device::models::kCustomerBuild) + ")");
};

TEST_F(SessionLogTest, APreviousRunsBetaSessionsAreReportedAndTheLogsStartAfresh) {
    auto betaA = std::make_shared<KMBundleSession>("com.example.a", false, app("com.example.a", true), true);
    auto betaB = std::make_shared<KMBundleSession>("com.example.b", false, app("com.example.b", true), true);
    auto plain = std::make_shared<KMBundleSession>("com.example.c", false, app("com.example.c", false), true);
    auto line = [](const std::shared_ptr<KMBundleSession>& s, const char* rest) { return std::to_string(s->key()) + " " + rest + "\n"; };
    writeLogs({betaA, betaB, plain}, line(betaA, "8 30 1700000030") + line(betaB, "65536 0 1700000100") + line(plain, "8 5 1700000005") +
                                         "999 8 1 1\n" + line(betaA, "4 2 1700000040") + "not four numbers\n" + line(betaB, "8 1 1"));
    onSessionQueue([&] { listener_->writePreviousSessionLog(); });

    auto written = reports();
    ASSERT_EQ(written.size(), 1u);
    const Report& report = written.front();
    EXPECT_EQ(*report.header.stringAt("bug_type"), "179");
    EXPECT_EQ(*report.header.stringAt("os_version"), std::string(platform::device::models::kProductVersion) + " (" + std::string(platform::device::models::kCustomerBuild) + ")");
    EXPECT_EQ(report.header.boolAt("share_with_app_devs"), false);
    EXPECT_EQ(report.body.int64At("log_version"), 2);
    EXPECT_EQ(*report.body.stringAt("machine_config"), std::string(platform::device::models::kSimulatedProductType));
    EXPECT_EQ(*report.body.stringAt("os_version"), std::string(platform::device::models::kProductVersion) + " (" + std::string(platform::device::models::kCustomerBuild) + ")");
    EXPECT_EQ(report.body.boolAt("scheduled"), false);
    EXPECT_EQ(report.body.stringAt("log_timestamp")->size(), std::string("2026-12-21T17:58:00+0000").size());
    const common::Array& sessions = *report.body.arrayAt("sessions_data");
    ASSERT_EQ(sessions.size(), 2u);
    std::map<std::string, std::size_t> eventsOf;
    for (const common::Value& entry : sessions) eventsOf[*entry.stringAt("app_bundleid")] = entry.arrayAt("app_events")->size();
    // The malformed line ends the reading; the events before it count, the unknown key is skipped.
    EXPECT_EQ(eventsOf, (std::map<std::string, std::size_t>{{"com.example.a", 2}, {"com.example.b", 1}}));

    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath(kSessionEventLogPath)));
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath(kSessionBundleLogPath)));
    EXPECT_EQ(KMSessionPersistenceManager::uniqueKey(), 1u);
}

TEST_F(SessionLogTest, WithoutBetaEventsNoReportIsMadeAndTheEventLogGoes) {
    for (bool previousRun : {false, true}) {
        auto plain = std::make_shared<KMBundleSession>("com.example.c", false, app("com.example.c", false), true);
        auto idleBeta = std::make_shared<KMBundleSession>("com.example.d", false, app("com.example.d", true), true);
        writeLogs({plain, idleBeta}, std::to_string(plain->key()) + " 8 5 1700000005\n");
        onSessionQueue([&] { previousRun ? listener_->writePreviousSessionLog() : listener_->writeSessionLog(); });
        EXPECT_TRUE(reports().empty());
        EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath(kSessionEventLogPath)));
        EXPECT_EQ(std::filesystem::exists(common::fs::hostPath(kSessionBundleLogPath)), !previousRun);
        KMSessionPersistenceManager::truncateEventLogWithBundleLog(true);
    }
}

TEST_F(SessionLogTest, TheSessionsInMemoryAreReportedWithTheRegionAndLanguage) {
    struct Case {
        std::optional<std::string> locale;
        std::optional<common::Array> languages;
        const char* region;
        const char* language;
    } cases[] = {
        {std::nullopt, std::nullopt, "<unknown>", "<unknown>"},
        {"en", common::Array{}, "<none>", "<unknown>"},
        {"fr_CH", common::Array{"fr-CH", "en"}, "CH", "fr-CH"},
    };
    listener_->applicationsDidInstall({app("com.example.a", true), app("com.example.b", false)});
    for (const Case& c : cases) {
        auto prefs = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain);
        ASSERT_TRUE(prefs);
        ASSERT_TRUE(c.locale ? prefs->setValue("TamsorLocale", *c.locale) : prefs->removeValue("TamsorLocale"));
        ASSERT_TRUE(c.languages ? prefs->setValue("TamsorLanguages", *c.languages) : prefs->removeValue("TamsorLanguages"));
        std::filesystem::remove_all(reportDirectory());
        onSessionQueue([&] {
            for (const auto& [id, session] : listener_->activeBundles()) session->appendEvent({8, 3, 1700000000});
            listener_->writeSessionLog();
        });
        auto written = reports();
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].body.boolAt("scheduled"), true);
        EXPECT_EQ(*written[0].body.stringAt("region_format"), c.region);
        EXPECT_EQ(*written[0].body.stringAt("language"), c.language);
        ASSERT_EQ(written[0].body.arrayAt("sessions_data")->size(), 1u);
        onSessionQueue([&] {
            // The beta session's events went into the report; the other keeps its own.
            EXPECT_EQ(listener_->activeBundles().at("com.example.a")->eventCount(), 0u);
            EXPECT_GT(listener_->activeBundles().at("com.example.b")->eventCount(), 0u);
        });
    }
}

TEST_F(SessionLogTest, AReportThatCannotBeMovedKeepsTheLogs) {
    auto beta = std::make_shared<KMBundleSession>("com.example.a", false, app("com.example.a", true), true);
    writeLogs({beta}, std::to_string(beta->key()) + " 8 30 1700000030\n");
    std::filesystem::remove_all(reportDirectory());  // the skeleton's folder
    std::ofstream(reportDirectory()) << "not a folder";
    onSessionQueue([&] { listener_->writePreviousSessionLog(); });
    EXPECT_EQ(readText(common::fs::hostPath(kSessionEventLogPath)), std::to_string(beta->key()) + " 8 30 1700000030\n");
    EXPECT_EQ(readText(common::fs::hostPath(kSessionBundleLogPath)), *common::plist::writeJson(beta->recordArray()) + "\n");
}

}  // namespace
}  // namespace kmevents

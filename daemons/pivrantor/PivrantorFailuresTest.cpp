// Failing plug-ins end to end: results, incidents, retries, statistics, the per-plug-in results
// archive and the failure report, through the real daemon, wrappers and test bundles.

#include <gmock/gmock.h>

#include <algorithm>

#include "common/archive/KeyedArchive.h"
#include "daemons/pivrantor/MigrationState.h"
#include "daemons/pivrantor/MigrationStatistics.msg.h"
#include "platform/migration/testing/MigrationTestSupport.h"
#include "platform/systemapps/Workspace.h"
#include "platform/telemetry/TelemetryReader.h"

namespace pivrantor {
namespace {

using namespace platform::migration;
using namespace platform::migration::testing;
using PivrantorTest = MigrationDeviceTest;

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string percentDecode(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            decoded += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// The decoded value of `key` in a URL's query; none when absent.
std::optional<std::string> queryValue(const std::string& url, std::string_view key) {
    const std::string query = url.substr(url.find('?') + 1);
    std::size_t start = 0;
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string pair = query.substr(start, end - start);
        if (pair.rfind(std::string(key) + "=", 0) == 0) return percentDecode(pair.substr(key.size() + 1));
        start = end + 1;
    }
    return std::nullopt;
}

// The statistics of the one run the device has reported; none unless there is exactly one.
std::shared_ptr<PivrantorMigrationStatistics> onlyRunStatistics() {
    auto metrics = platform::telemetry::wirelessMetrics(kMigrationStatisticsMetricId);
    if (!metrics || metrics->size() != 1) return nullptr;
    return PivrantorMigrationStatistics::fromData(metrics->front().payload);
}

// The reasons of the daemon's stackshot reports so far.
std::vector<std::string> stackshotReasons() {
    std::vector<std::string> reasons;
    if (auto reports = platform::telemetry::crashReports())
        for (const auto& report : *reports)
            if (report.name.rfind("stacks+com.tamsor.pivrantor", 0) == 0) reasons.push_back(report.content);
    return reasons;
}

TEST_F(PivrantorTest, FailingPluginsGiveTheirIncidentsRetriesResultsAndReport) {
    boot({"TestSucceedMigrator", "TestHangMigrator", "TestReturnFalseMigrator", "TestCrashMigrator", "TestCrashOnceMigrator"},
         /*alerts=*/true);
    setBuilds(kBuildA, kBuildB);
    auto finished = countPosts(kMigrationDidFinishNotification);

    // The hanging row has a 30-second time-out, due within as much again: once it runs, its
    // time-out passes on the device's clocks.
    const auto migration = startRequest(msg(PivrantorRequest::Migrate, {{std::string(kCheckNecessityKey), true}}));
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        const auto seen = runs();
        return std::find(seen.begin(), seen.end(), "TestHangMigrator.migrator 100000") != seen.end();
    })) << daemonLogText();
    ASSERT_THAT(device_->simulator().advanceClocks(60), platform::testkit::Succeeded());
    auto migrated = finish(migration);
    ASSERT_TRUE(migrated) << migrated.error().description();
    EXPECT_EQ(migrated->int64At(kMigrationResultKey), static_cast<std::int64_t>(MigrationResult::FinishedWithFailure));
    // Whitelist order; the crashing one three times, the one that crashes once twice.
    EXPECT_THAT(runs(), ElementsAre("TestSucceedMigrator.migrator 100000", "TestHangMigrator.migrator 100000",
                                    "TestReturnFalseMigrator.migrator 100000", "TestCrashMigrator.migrator 100000",
                                    "TestCrashMigrator.migrator 100000", "TestCrashMigrator.migrator 100000",
                                    "TestCrashOnceMigrator.migrator 100000", "TestCrashOnceMigrator.migrator 100000"));
    EXPECT_EQ(logCount("Will retry out-of-process execution for com.tamsor.migrator.Calendar"), 2u);
    EXPECT_EQ(logCount("Will retry out-of-process execution for com.tamsor.migrator.AccountSettings"), 1u);
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return *finished == 1; }));
    // A failed run still records the build: the next start does not run the plug-ins again.
    EXPECT_EQ(MigrationEnvironment::open()->lastBuildVersion(), kBuildB);

    auto statistics = onlyRunStatistics();
    ASSERT_TRUE(statistics);
    EXPECT_EQ(statistics->pluginCrashCount(), 1u);
    EXPECT_EQ(statistics->pluginWatchdogCount(), 1u);
    EXPECT_EQ(statistics->pluginReturnedFalseCount(), 1u);
    EXPECT_GE(statistics->fastPluginDuration(), 30u);  // only the hanging row has a time-out
    EXPECT_EQ(statistics->buildMigratedFrom(), kBuildA);
    EXPECT_TRUE(statistics->migratedAfterUpgrade());
    EXPECT_FALSE(statistics->migratedFromBackup());

    // Stackshots of the three incidents (the crash only once, after its retries).
    std::vector<std::string> reasons;
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return (reasons = stackshotReasons()).size() >= 3; }));
    EXPECT_EQ(reasons.size(), 3u);
    // Each shows the daemon's threads; the watchdog's also the killed wrapper's, taken before the kill.
    for (const std::string& report : reasons) EXPECT_THAT(report, HasSubstr("\nThreads of pivrantor (pid ")) << report;
    auto watchdogged = std::find_if(reasons.begin(), reasons.end(),
                                    [](const std::string& r) { return r.find("Got Watchdogged") != std::string::npos; });
    ASSERT_NE(watchdogged, reasons.end());
    EXPECT_THAT(*watchdogged, HasSubstr("\nThreads of the plug-in wrapper (pid "));
    EXPECT_THAT(*watchdogged, ::testing::Not(HasSubstr("(not readable)"))) << *watchdogged;

    auto results = request(msg(PivrantorRequest::MigrationPluginResults), kPlainClient);
    ASSERT_TRUE(results);
    const common::Bytes* archived = results->dataAt(kResultsKey);
    ASSERT_TRUE(archived);
    auto plist = common::plist::read(*archived);
    ASSERT_TRUE(plist);
    auto dictionary = common::archive::unarchiveValue(*plist);
    ASSERT_TRUE(dictionary) << dictionary.error().description();
    const struct {
        const char* identifier;
        std::string_view phase;
    } expected[] = {
        {"com.tamsor.migrator.installation.SystemApps", kPhaseDidFinishWithSuccess},
        {"com.tamsor.migrator.MemoryPageSize", kPhaseDidFinishWithFailure},
        {"com.tamsor.migrator.AddressBook", kPhaseDidFinishWithFailure},
        {"com.tamsor.migrator.Calendar", kPhaseDidFinishWithFailure},
        {"com.tamsor.migrator.AccountSettings", kPhaseDidFinishWithSuccess},
    };
    EXPECT_EQ(dictionary->size(), std::size(expected));
    for (const auto& row : expected) {
        SCOPED_TRACE(row.identifier);
        const common::Value* entry = dictionary->find(row.identifier);
        ASSERT_TRUE(entry);
        EXPECT_EQ(*entry->stringAt(kResultsPhaseDescriptionKey), row.phase);
        EXPECT_TRUE(entry->doubleAt(kResultsDurationKey));
        EXPECT_THAT(*entry->stringAt(kResultsBundlePathKey), HasSubstr(kPluginDirectory));
    }

    ASSERT_TRUE(request(msg(PivrantorRequest::ReportMigrationFailure)));
    ASSERT_THAT(device_->answerAlert(platform::alerts::AlertButton::Default), platform::testkit::Succeeded());
    std::vector<std::string> urls;
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !(urls = platform::systemapps::openedURLs()).empty(); }));
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0].find(' '), std::string::npos);
    EXPECT_EQ(queryValue(urls[0], "Title"), "Data Migration failed on 4T200 (multiple reasons)");
    const auto description = queryValue(urls[0], "Description");
    ASSERT_TRUE(description);
    EXPECT_THAT(*description, HasSubstr("Data Migration failed on 4T200 (multiple reasons)\nReasons:\n"
                                        "com.tamsor.migrator.MemoryPageSize (TestHangMigrator.migrator) - Got Watchdogged, pid "));
    EXPECT_THAT(*description, HasSubstr("com.tamsor.migrator.AddressBook (TestReturnFalseMigrator.migrator) - Returned NO from "
                                        "-performMigration: ("));
    EXPECT_THAT(*description, HasSubstr("com.tamsor.migrator.Calendar (TestCrashMigrator.migrator) \u2014 Crashed ("));
    EXPECT_THAT(*description, HasSubstr("\n\nAdditional diagnostic info in stackshots with prefixes:\n"));
    EXPECT_EQ(queryValue(urls[0], "Reproducibility"), "I Didn't Try");
}

// The wrapper reports a pid the launch service does not confirm (its parent's) and never replies:
// the time-out finds no pid, so nothing is killed, and the attempt ends with its connection,
// without a retry.
TEST_F(PivrantorTest, TimeOutWithoutAConfirmedPidKillsNothing) {
    boot({"TestHangMigrator"});
    const auto wrapper = device_->host("/usr/libexec/pivrantpluginwrapper");
    stdfs::remove(wrapper);  // the installed file may be a link into the build tree
    stdfs::copy_file(WRIST_UNCONFIRMED_PID_WRAPPER, wrapper);
    setBuilds(kBuildA, kBuildB);

    // Once the wrapper holds the request, the 30-second time-out (and its leeway) passes on the
    // device's clocks.
    const auto migration = startRequest(msg(PivrantorRequest::Migrate, {{std::string(kCheckNecessityKey), true}}));
    pid_t wrapperPid = 0, reportedPid = 0;
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        std::ifstream(device_->host("/private/var/tmp/unconfirmed-wrapper.pid")) >> wrapperPid >> reportedPid;
        return wrapperPid > 0 && reportedPid > 0;
    })) << daemonLogText();
    ASSERT_THAT(device_->simulator().advanceClocks(60), platform::testkit::Succeeded());
    auto migrated = finish(migration);
    ASSERT_TRUE(migrated) << migrated.error().description();
    EXPECT_EQ(migrated->int64At(kMigrationResultKey), static_cast<std::int64_t>(MigrationResult::FinishedWithFailure));
    EXPECT_EQ(logCount("Ignoring reported pid"), 1u);
    EXPECT_EQ(logCount("Will retry out-of-process execution"), 0u);
    EXPECT_EQ(::kill(wrapperPid, 0), 0) << "the unconfirmed wrapper was killed";
    EXPECT_EQ(::kill(reportedPid, 0), 0) << "the process the wrapper named was killed";

    // The incident is captured before the attempt ends.
    EXPECT_THAT(stackshotReasons(),
                ElementsAre(HasSubstr("com.tamsor.migrator.MemoryPageSize (TestHangMigrator.migrator) - "
                                      "Attempted watchdog failed (couldn't find the pid) after 30 seconds")));
    auto statistics = onlyRunStatistics();
    ASSERT_TRUE(statistics);
    EXPECT_EQ(statistics->pluginWatchdogCount(), 1u);
    EXPECT_EQ(statistics->pluginCrashCount(), 0u);
}

}  // namespace
}  // namespace pivrantor

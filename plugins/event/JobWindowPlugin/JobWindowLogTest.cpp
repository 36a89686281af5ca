#include "JobWindowLog.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "platform/events/BackgroundTaskAgentKeys.h"
#include "JobDumps.h"
#include "common/log/Capture.h"
#include "common/prefs/Preferences.h"
#include "common/testing/TempDeviceRoot.h"

namespace jobwindow {
namespace {

using common::log::Level;

class JobWindowLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetLoggingForTesting();
        logging::gChannelsOpen = true;
    }
    void TearDown() override { resetLoggingForTesting(); }

    void setPreference(const char* key, common::Value value) {
        auto prefs = common::prefs::Preferences::forDomain(kZADPluginIdentifier, common::prefs::User::Mobile);
        ASSERT_TRUE(prefs);
        ASSERT_TRUE(prefs->setValue(key, std::move(value)));
    }
    std::size_t count(std::string_view subsystem, Level level, std::string_view text = "probe") const {
        return capture_.count({.text = text, .level = level, .subsystem = subsystem});
    }

    common::testing::TempDeviceRoot root_;
    common::log::Capture capture_;
};

TEST_F(JobWindowLogTest, TheSwitchesDecideWhichChannelsCarryEachLevel) {
    struct Case {
        const char* what;
        bool toFile, toConsole;
        std::size_t consoleNotices, consoleErrors, fileDebug, fileErrors;
    } cases[] = {
        {"both off: errors on the console only", false, false, 0, 1, 0, 0},
        {"console on", false, true, 1, 1, 0, 0},
        {"file on: notices there at debug level", true, false, 0, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        capture_.clear();
        logging::gLogToFile = c.toFile;
        logging::gLogToConsole = c.toConsole;
        logNotice("probe %d", 1);
        logError("probe %d", 2);
        EXPECT_EQ(count(kZADConsoleLogFacility, Level::Default), c.consoleNotices);
        EXPECT_EQ(count(kZADConsoleLogFacility, Level::Error), c.consoleErrors);
        EXPECT_EQ(count(kZADFileLogFacility, Level::Debug), c.fileDebug);
        EXPECT_EQ(count(kZADFileLogFacility, Level::Error), c.fileErrors);
    }
    logging::gChannelsOpen = false;
    capture_.clear();
    logError("probe %d", 3);
    EXPECT_TRUE(capture_.records().empty());
}

TEST_F(JobWindowLogTest, TurningFileLoggingOnSendsOneCheckpoint) {
    auto checkpoints = [&] { return capture_.count({.text = kCheckpointCommand}); };
    setPreference(kZADLogToFileKey, true);
    readLoggingSettings();
    EXPECT_TRUE(logging::gLogToFile);
    EXPECT_EQ(checkpoints(), 1u);
    readLoggingSettings();
    EXPECT_EQ(checkpoints(), 1u);

    setPreference(kZADLogToFileKey, "no");  // not a boolean: changes nothing
    setPreference(kZADLogToConsoleKey, 1);
    readLoggingSettings();
    EXPECT_TRUE(logging::gLogToFile);
    EXPECT_FALSE(logging::gLogToConsole);

    setPreference(kZADLogToFileKey, false);
    readLoggingSettings();
    setPreference(kZADLogToFileKey, true);
    readLoggingSettings();
    EXPECT_EQ(checkpoints(), 2u);
}

TEST_F(JobWindowLogTest, AbsoluteTimesShowInLocalTimeWithTheirOffset) {
    const char* saved = getenv("TZ");
    const std::string previous = saved ? saved : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(stringFromCFAbsoluteTime(0), "2001-01-01 00:00:00 +0000");
    EXPECT_EQ(stringFromCFAbsoluteTime(59.9), "2001-01-01 00:00:59 +0000");
    setenv("TZ", "UTC-2", 1);
    tzset();
    EXPECT_EQ(stringFromCFAbsoluteTime(0), "2001-01-01 02:00:00 +0200");
    if (saved) setenv("TZ", previous.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST_F(JobWindowLogTest, AJobDumpShowsOnlyTheKeysPresent) {
    const common::Value job(common::Dictionary{{kBackgroundTaskAgentClientName, "com.example.client"},
                                               {kBackgroundTaskAgentNetworkRequired, true},
                                               {kBackgroundTaskAgentPowerOptLevel, 2},
                                               {kBackgroundTaskAgentJobStatus, 3}});
    const std::string text = jobDescription(job, 42, std::string("refresh"), "JobNotification", true);
    EXPECT_EQ(text, "JobNotification\n(com.example.client, 42) = {\n--- Job Name = refresh\n--- Job Requirements ---------\n"
                    "    NetworkRequired        =   1;    PowerOptLevel          =   2;\n"
                    "\n--- Status Info --------------\n    JobStatus              =   3;");
    EXPECT_EQ(jobDescription(job, 42, std::nullopt, "P", false).find("Status Info"), std::string::npos);
}

}  // namespace
}  // namespace jobwindow

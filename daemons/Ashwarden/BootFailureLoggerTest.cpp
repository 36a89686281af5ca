// Ashwarden's run on a booted device: the power-management unit's record in the simulator's
// registry, the statistics, logs and support-channel lines that come of it.

#include <filesystem>

#include <gtest/gtest.h>

#include "daemons/Ashwarden/BootFailureLogger.h"
#include "platform/device/Device.h"
#include "platform/telemetry/CrashReportSupport.h"
#include "platform/telemetry/Telemetry.h"
#include "platform/telemetry/TelemetryReader.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/DeviceClock.h"
#include "platform/testkit/Processes.h"

namespace ashwarden {
namespace {

using common::Value;
namespace tel = platform::telemetry;

std::vector<std::filesystem::path> submissions(const platform::testkit::Device& device) {
    std::vector<std::filesystem::path> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(device.host(tel::kCrashReportDirectory), error))
        if (entry.path().extension() == ".ips") out.push_back(entry.path());
    return out;
}

TEST(BootFailureLoggerTest, RestartReasonKeys) {
    const std::string longFault(300, 'f');
    struct Case {
        BootRecord record;
        std::string key;
    } cases[] = {
        {{0, 0, 7, "app", {}}, "com.tamsor.usage.restart_reason.clean_shutdown"},
        {{-1, 0, 0, "app", {"x"}}, "com.tamsor.usage.restart_reason.clean_shutdown"},
        {{0, 1, 255, "app", {"btn_rst"}}, "com.tamsor.usage.restart_reason.two_finger_shutdown"},
        {{1, 0, 0, "app", {}}, "com.tamsor.usage.restart_reason.panic"},
        {{2, 0, 0, "app", {"a", "b"}},
         "com.tamsor.usage.restart_reason.dirty_shutdown.reset_count-2.boot_fail_count-0.boot_stage-0.boot_faults-a&b"},
        {{0, 1, 255, "app", {"btn_rst", "x"}},
         "com.tamsor.usage.restart_reason.dirty_shutdown.reset_count-0.boot_fail_count-1.boot_stage-255.boot_faults-btn_rst&x"},
    };
    for (const auto& c : cases) EXPECT_EQ(restartReasonKey(c.record), c.key);
    EXPECT_EQ(restartReasonKey({3, 3, 3, "app", {longFault}}).size(), 255u);
    EXPECT_EQ(bootFailureLog({2, 0, 4, "iBoot", {"a", "b"}}, "ID", "KEY", "DATE"),
              "Incident Identifier: ID\nCrashReporter Key:   KEY\nDate: DATE\nReset count: 2\nBoot failure count: 0\n"
              "Boot faults: a b\nBoot stage: 4\nBoot app: iBoot\n");
}

TEST(BootFailureLoggerTest, RecordsAreLoggedOnceAndCleared) {
    platform::testkit::Device device;
    ASSERT_TRUE(device.boot());
    auto& simulator = platform::device::Device::shared();
    ASSERT_TRUE(simulator.setProperties({{"InverseDeviceID", Value("inverse-id")}}));
    // From the device's day when the test began: a count made after midnight counts too.
    const auto firstDay = platform::testkit::deviceDay();
    auto scalar = [&](const std::string& key) {
        auto value = tel::scalarValueSince(key, firstDay);
        return value && *value ? **value : 0;
    };
    const auto pmu = [](std::int64_t p, std::int64_t f, std::int64_t s, common::Array faults) {
        return common::Dictionary{{"IOPMUBootErrorClear", Value::int64(0)},      {"IOPMUBootErrorPanicCount", Value::int64(p)},
                                  {"IOPMUBootErrorFailCount", Value::int64(f)}, {"IOPMUBootErrorStage", Value::int64(s)},
                                  {"IOPMUBootErrorAppName", Value("iBoot")},    {"IOPMUBootErrorFaults", Value(std::move(faults))}};
    };

    auto clean = simulator.addService("/", "pmu", "IOService", pmu(0, 0, 0, {}));
    ASSERT_TRUE(clean);
    run();
    run();
    EXPECT_EQ(scalar("com.tamsor.usage.restart_reason.clean_shutdown"), 2) << "raised on every run";
    EXPECT_TRUE(submissions(device).empty());
    EXPECT_TRUE(std::filesystem::is_directory(device.host(std::string(tel::kCrashReportDirectory) + "/Panics")));
    ASSERT_TRUE(simulator.removeService(*clean));

    auto dirty = simulator.addService("/", "pmu", "IOService", pmu(2, 0, 0, {Value("a"), Value("b")}));
    ASSERT_TRUE(dirty);
    run();
    EXPECT_EQ(scalar("com.tamsor.usage.restart_reason.dirty_shutdown.reset_count-2.boot_fail_count-0.boot_stage-0.boot_faults-a&b"), 1);
    auto logs = submissions(device);
    ASSERT_EQ(logs.size(), 1u);
    const std::string text = platform::testkit::readText(logs.front());
    EXPECT_NE(text.find("\"bug_type\""), std::string::npos) << text;
    EXPECT_NE(text.find("Reset count: 2\nBoot failure count: 0\nBoot faults: a b\nBoot stage: 0\nBoot app: iBoot\n"), std::string::npos) << text;
    EXPECT_NE(text.find("CrashReporter Key:   " + tel::KQGetReporterKey("InverseDeviceID")), std::string::npos);
    auto services = simulator.matchServices(platform::device::ServiceMatch::byPath(*dirty));
    ASSERT_TRUE(services && !services->empty());
    EXPECT_EQ(services->front().dictionaryAt("Properties")->at("IOPMUBootErrorClear"), Value::int64(1));
    const std::string support = platform::testkit::readText(device.host(std::string(tel::kSupportChannelLog) + ".1"));
    EXPECT_NE(support.find("\t2\t0\t0\tiBoot\ta;b"), std::string::npos) << "rolled after the line: " << support;

    run();  // the record is cleared: nothing more
    EXPECT_EQ(submissions(device).size(), 1u);
}

// The program as its job runs it once after boot (no record then), and again by hand once the
// unit keeps a record: exit status 0 either way, the record logged and cleared.
TEST(BootFailureLoggerTest, TheProgramLogsARecordAndAlwaysEndsWell) {
    platform::testkit::Device device{[] {
        platform::testkit::DeviceOptions options;
        options.components = {"Ashwarden"};
        return options;
    }()};
    ASSERT_TRUE(device.boot());
    EXPECT_TRUE(device.waitForLogLine(device.jobLog("com.tamsor.ashwarden"), "Failed to locate PMU service"));
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return device.listedPid("com.tamsor.ashwarden") <= 0; })) << "ran once and ended";
    EXPECT_TRUE(std::filesystem::is_directory(device.host(std::string(tel::kCrashReportDirectory) + "/Panics")));

    auto& simulator = platform::device::Device::shared();
    auto pmu = simulator.addService("/", "pmu", "IOService",
                                    {{"IOPMUBootErrorClear", Value::int64(0)},   {"IOPMUBootErrorPanicCount", Value::int64(0)},
                                     {"IOPMUBootErrorFailCount", Value::int64(1)}, {"IOPMUBootErrorStage", Value::int64(255)},
                                     {"IOPMUBootErrorAppName", Value("iBoot")},  {"IOPMUBootErrorFaults", Value(common::Array{Value("btn_rst")})}});
    ASSERT_TRUE(pmu);
    const auto firstDay = platform::testkit::deviceDay();
    const auto out = std::filesystem::path(::testing::TempDir()) / ("ashwarden-" + std::to_string(::getpid()) + ".out");
    EXPECT_EQ(platform::testkit::runTool({device.host("/usr/libexec/Ashwarden").string()}, out).status, 0);
    std::filesystem::remove(out);
    auto counted = tel::scalarValueSince("com.tamsor.usage.restart_reason.two_finger_shutdown", firstDay);
    EXPECT_TRUE(counted && *counted && **counted == 1);
    auto logs = submissions(device);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(platform::testkit::readText(logs.front()).find("Boot faults: btn_rst\nBoot stage: 255\n"), std::string::npos);
    auto services = simulator.matchServices(platform::device::ServiceMatch::byPath(*pmu));
    ASSERT_TRUE(services && !services->empty());
    EXPECT_EQ(services->front().dictionaryAt("Properties")->at("IOPMUBootErrorClear"), Value::int64(1));
}

}  // namespace
}  // namespace ashwarden

// Reading job dictionaries: the keys the launcher honours and the ones it refuses.
#include "platform/launch/launcher/JobDefinition.h"

#include <gtest/gtest.h>

#include "common/plist/PropertyList.h"

namespace platform::launch {
namespace {

common::Value parse(const char* json) {
    auto value = common::plist::readJson(json);
    EXPECT_TRUE(value) << json;
    return value ? *value : common::Value();
}

TEST(JobDefinitionTest, ReadsEveryKey) {
    auto job = parseJobDefinition(parse(R"({
        "Label": "com.example.all", "ProgramArguments": ["/usr/libexec/all", "-v"],
        "MachServices": {"com.example.a": true, "com.example.b": {}},
        "Sockets": {"web": {"SockPathName": "/var/run/web"}, "plain": {}},
        "LaunchEvents": {"com.tamsor.notifyd.matching": {"x": {"Notification": "n"}}},
        "EnvironmentVariables": {"A": "1"}, "UserName": "mobile", "RunAtLoad": true,
        "KeepAlive": {"SuccessfulExit": false}, "LaunchOnlyOnce": true, "EnableTransactions": true,
        "MultipleInstances": true, "StartInterval": 60,
        "StartCalendarInterval": [{"Hour": 3, "Minute": 15}, {"Weekday": 7}],
        "SoftResourceLimits": {"NumberOfFiles": 4096, "Core": 0}, "HardResourceLimits": {"NumberOfFiles": 8192},
        "Entitlements": {"com.example.right": true}})"),
                                  true);
    ASSERT_TRUE(job) << job.error().description();
    EXPECT_EQ(job->label, "com.example.all");
    EXPECT_EQ(job->programArguments, (std::vector<std::string>{"/usr/libexec/all", "-v"}));
    EXPECT_EQ(job->listenerNames(), (std::vector<std::string>{"com.example.a", "com.example.b", "plain", "web"}));
    EXPECT_EQ(job->sockets.at("web").path, std::optional<std::string>("/var/run/web"));
    EXPECT_TRUE(job->launchEvents.dictionary());
    EXPECT_EQ(job->environment.at("A"), "1");
    EXPECT_EQ(job->userName, "mobile");
    EXPECT_TRUE(job->runAtLoad && job->launchOnlyOnce && job->enableTransactions && job->multipleInstances);
    EXPECT_EQ(job->keepAlive, KeepAlive::AfterFailure);
    EXPECT_EQ(job->startInterval, std::chrono::seconds(60));
    ASSERT_EQ(job->calendarIntervals.size(), 2u);
    EXPECT_EQ(job->calendarIntervals[0].hour, 3);
    EXPECT_EQ(job->entitlements.count("com.example.right"), 1u);
    EXPECT_EQ(job->softOpenFiles, std::optional<std::uint64_t>(4096));
    EXPECT_EQ(job->hardOpenFiles, std::optional<std::uint64_t>(8192));

    auto untrusted = parseJobDefinition(parse(R"({"Label": "x", "ProgramArguments": ["/x"],
        "Entitlements": {"com.example.right": true}})"), false);
    ASSERT_TRUE(untrusted);
    EXPECT_TRUE(untrusted->entitlements.empty());
    EXPECT_EQ(untrusted->userName, "root");
    EXPECT_EQ(untrusted->keepAlive, KeepAlive::Never);
}

TEST(JobDefinitionTest, RefusesMalformedJobs) {
    const char* cases[] = {
        R"([])",
        R"({"ProgramArguments": ["/x"]})",
        R"({"Label": "x"})",
        R"({"Label": "../x", "ProgramArguments": ["/x"]})",
        R"({"Label": "..", "ProgramArguments": ["/x"]})",
        R"({"Label": "x", "ProgramArguments": ["relative"]})",
        R"({"Label": "x", "ProgramArguments": ["/x", 3]})",
        R"({"Label": "x", "ProgramArguments": ["/x"], "RunAtLoad": "yes"})",
        R"({"Label": "x", "ProgramArguments": ["/x"], "KeepAlive": 1})",
        R"({"Label": "x", "ProgramArguments": ["/x"], "KeepAlive": {"PathState": ["/a"]}})",
        R"({"Label": "x", "ProgramArguments": ["/x"], "KeepAlive": {"PathState": {"relative": true}}})",
        R"({"Label": "x", "ProgramArguments": ["/x"], "KeepAlive": {"PathState": {"/a": 1}}})",
        R"({"Label": "x", "ProgramArguments": ["/x"], "MachServices": ["a"]})",
        R"({"Label": "x", "ProgramArguments": ["/x"], "EnvironmentVariables": {"A=B": "c"}})",
        R"({"Label": "x", "ProgramArguments": ["/x"], "StartInterval": 0})",
        R"({"Label": "x", "ProgramArguments": ["/x"], "StartCalendarInterval": {"Hour": "three"}})",
        R"({"Label": "x", "ProgramArguments": ["/x"], "SoftResourceLimits": {"NumberOfFiles": 0}})",
        R"({"Label": "x", "ProgramArguments": ["/x"], "HardResourceLimits": 5})",
    };
    for (const char* json : cases) EXPECT_FALSE(parseJobDefinition(parse(json), true)) << json;
}

common::Result<SocketEntry> socketEntry(const std::string& json) {
    TRY_ASSIGN(JobDefinition job, parseJobDefinition(parse(("{\"Label\": \"x\", \"ProgramArguments\": [\"/x\"], "
                                                            "\"Sockets\": {\"s\": " + json + "}}").c_str()),
                                                      true));
    return job.sockets.at("s");
}

TEST(JobDefinitionTest, ReadsSocketEntries) {
    using F = SocketEntry::Family;
    const std::pair<const char*, SocketEntry> cases[] = {
        {R"({})", {}},
        {R"({"SockPathName": "/var/run/s", "SockType": "stream"})", {F::Unix, "/var/run/s", true, "", 0}},
        {R"({"SockFamily": "IPv4", "SockNodeName": "127.0.0.1", "SockServiceName": "62078"})", {F::IPv4, {}, true, "127.0.0.1", 62078}},
        {R"({"SockFamily": "IPv4", "SockNodeName": "127.0.0.2", "SockServiceName": "1"})", {F::IPv4, {}, true, "127.0.0.2", 1}},
        {R"({"SockFamily": "IPv6", "SockNodeName": "::1", "SockServiceName": "0", "SockType": "stream", "SockPassive": true})",
         {F::IPv6, {}, true, "::1", 0}},
        {R"({"SockFamily": "IPv6", "SockServiceName": "80"})", {F::IPv6, {}, true, "::1", 80}},
    };
    for (const auto& [json, expected] : cases) {
        auto entry = socketEntry(json);
        ASSERT_TRUE(entry) << json << ": " << entry.error().description();
        EXPECT_EQ(*entry, expected) << json;
    }
}

// Listeners bind loopback only; everything a socket cannot be is refused with its job.
TEST(JobDefinitionTest, RefusesSocketEntriesThatCannotBeLoopbackListeners) {
    const char* cases[] = {
        R"({"SockFamily": "IPv4", "SockNodeName": "0.0.0.0", "SockServiceName": "80"})",
        R"({"SockFamily": "IPv4", "SockNodeName": "10.0.0.1", "SockServiceName": "80"})",
        R"({"SockFamily": "IPv4", "SockNodeName": "localhost", "SockServiceName": "80"})",
        R"({"SockFamily": "IPv4", "SockNodeName": "::1", "SockServiceName": "80"})",
        R"({"SockFamily": "IPv6", "SockNodeName": "::", "SockServiceName": "80"})",
        R"({"SockFamily": "IPv6", "SockNodeName": "::ffff:127.0.0.1", "SockServiceName": "80"})",
        R"({"SockFamily": "IPv4", "SockNodeName": "127.0.0.1"})",
        R"({"SockFamily": "IPv4", "SockServiceName": "http"})",
        R"({"SockFamily": "IPv4", "SockServiceName": "65536"})",
        R"({"SockFamily": "IPv4", "SockServiceName": "-1"})",
        R"({"SockFamily": "IPv4", "SockServiceName": "80", "SockType": "dgram"})",
        R"({"SockFamily": "IPv4", "SockServiceName": "80", "SockPassive": false})",
        R"({"SockFamily": "IPv4", "SockServiceName": "80", "SockPathName": "/var/run/s"})",
        R"({"SockFamily": "IPX", "SockServiceName": "80"})",
        R"({"SockFamily": 4, "SockServiceName": "80"})",
        R"({"SockServiceName": "80"})",
        R"({"SockType": "dgram"})",
        R"("s")",
    };
    for (const char* json : cases) EXPECT_FALSE(socketEntry(json)) << json;
}

TEST(JobDefinitionTest, FindsTheNextCalendarMatch) {
    using namespace std::chrono;
    std::tm start{};
    start.tm_year = 2026 - 1900;
    start.tm_mon = 0;
    start.tm_mday = 5;  // a Monday
    start.tm_hour = 10;
    start.tm_isdst = -1;
    auto from = system_clock::from_time_t(std::mktime(&start));
    auto localOf = [](system_clock::time_point t) {
        std::time_t c = system_clock::to_time_t(t);
        std::tm out{};
        ::localtime_r(&c, &out);
        return out;
    };
    CalendarInterval atQuarterPastThree, sundayMidnight;
    atQuarterPastThree.minute = 15;
    atQuarterPastThree.hour = 3;
    sundayMidnight.minute = 0;
    sundayMidnight.hour = 0;
    sundayMidnight.weekday = 7;
    auto daily = nextCalendarMatch({atQuarterPastThree}, from);
    ASSERT_TRUE(daily);
    EXPECT_EQ(localOf(*daily).tm_mday, 6);
    EXPECT_EQ(localOf(*daily).tm_hour, 3);
    EXPECT_EQ(localOf(*daily).tm_min, 15);
    auto sunday = nextCalendarMatch({sundayMidnight}, from);
    ASSERT_TRUE(sunday);
    EXPECT_EQ(localOf(*sunday).tm_wday, 0);
    EXPECT_EQ(localOf(*sunday).tm_mday, 11);
    EXPECT_FALSE(nextCalendarMatch({}, from));
}

}  // namespace
}  // namespace platform::launch

// AnalyticsTaskingAgent as its callers meet it: started by the launch service on its name,
// asked through the crash-report support library's client, and its command line.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/prefs/Preferences.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/Peer.h"
#include "platform/telemetry/AnalyticsTaskingClient.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Processes.h"

namespace taskingagent {
namespace {

using common::Value;
using platform::telemetry::AnalyticsTaskingAgentClient;

class AnalyticsTaskingAgentTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(device_.boot()); }
    void TearDown() override { entitle(false); }
    // Grants or takes back this process's access to the agent.
    void entitle(bool granted) {
        auto self = platform::ipc::Peer::self();
        const std::uint64_t unique = platform::ipc::uniqueProcessIdOf(self->pidfd());
        if (!granted) return platform::ipc::removeJobEntitlements(unique);
        ASSERT_TRUE(platform::ipc::recordJobEntitlements(unique, {{"com.tamsor.deverideduz.analyticstasking-service-access", Value(true)}}));
    }
    std::optional<Value> tlmdValue(const char* key) {
        auto preferences = common::prefs::Preferences::forDomain("com.tamsor.tlmd", common::prefs::User::Mobile);
        if (!preferences) return std::nullopt;
        (void)preferences->synchronize();
        return preferences->copyValue(key);
    }

    platform::testkit::Device device_{[] {
        platform::testkit::DeviceOptions options;
        options.components = {"AnalyticsTaskingAgent"};
        return options;
    }()};
    AnalyticsTaskingAgentClient& agent_ = AnalyticsTaskingAgentClient::sharedClient();
};

TEST_F(AnalyticsTaskingAgentTest, PreferencesOfTheWhitelistOnlyAndOnlyForTheEntitled) {
    EXPECT_FALSE(agent_.setPreference("Enabled", "mobile", "com.tamsor.tlmd", Value("yes"))) << "not entitled";
    EXPECT_FALSE(agent_.crashreporterKey()) << "not entitled";
    EXPECT_FALSE(tlmdValue("Enabled"));

    entitle(true);
    EXPECT_TRUE(agent_.setPreference("Enabled", "mobile", "com.tamsor.tlmd", Value("yes")));
    EXPECT_EQ(tlmdValue("Enabled"), Value("yes"));
    struct ::stat file {};
    ASSERT_EQ(::stat(device_.host("/private/var/mobile/Library/Preferences/com.tamsor.tlmd.plist").c_str(), &file), 0);
    EXPECT_EQ(file.st_uid, 501u) << "written as the user";
    EXPECT_FALSE(agent_.setPreference("Enabled", "mobile", "com.tamsor.other", Value("yes")));
    EXPECT_FALSE(std::filesystem::exists(device_.host("/private/var/mobile/Library/Preferences/com.tamsor.other.plist")));

    EXPECT_TRUE(agent_.deletePreference("Missing", "mobile", "com.tamsor.tlmd")) << "nothing to delete is success";
    EXPECT_TRUE(agent_.deletePreference("Enabled", "mobile", "com.tamsor.tlmd"));
    EXPECT_FALSE(tlmdValue("Enabled"));
    EXPECT_FALSE(agent_.deletePreference("Enabled", "mobile", "com.tamsor.other"));
}

// Any user of the device's passwd: the preference lands under that user's home, written as it.
TEST_F(AnalyticsTaskingAgentTest, PreferencesOfAnyUserLandInItsHome) {
    entitle(true);
    const auto home = device_.host("/private/var/wireless");
    std::filesystem::create_directories(home);
    ASSERT_EQ(::chown(home.c_str(), 25, 25), 0);
    EXPECT_TRUE(agent_.setPreference("Enabled", "_wireless", "com.tamsor.tlmd", Value(true)));
    const auto file = home / "Library/Preferences/com.tamsor.tlmd.plist";
    struct ::stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 25u) << "written as the user";
    auto written = common::prefs::Preferences::forDomainInContainer("com.tamsor.tlmd", "/private/var/wireless");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->copyValue("Enabled"), Value(true));
    EXPECT_FALSE(tlmdValue("Enabled")) << "not mobile's";

    EXPECT_TRUE(agent_.deletePreference("Enabled", "_wireless", "com.tamsor.tlmd"));
    ASSERT_TRUE(written->synchronize());
    EXPECT_FALSE(written->copyValue("Enabled"));
}

// Each key is made once, as 40 hexadecimal digits, and kept.
TEST_F(AnalyticsTaskingAgentTest, ReporterKeysAreMadeOnceAndKept) {
    entitle(true);
    auto reporter = agent_.crashreporterKey();
    auto tlm = agent_.tlmKey();
    ASSERT_TRUE(reporter && tlm);
    for (const std::string& key : {*reporter, *tlm}) {
        EXPECT_EQ(key.size(), 40u);
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    }
    EXPECT_NE(*reporter, *tlm);
    EXPECT_EQ(agent_.crashreporterKey(), reporter);
    EXPECT_EQ(agent_.tlmKey(), tlm);
    auto stored = common::prefs::Preferences::forDomain("com.tamsor.deverideduz.AnalyticsTaskingAgent", common::prefs::User::Root);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->copyValue("AnalyticsReporterKey"), Value(*reporter));
}

TEST_F(AnalyticsTaskingAgentTest, CommandLine) {
    const std::string program = device_.host("/usr/libexec/AnalyticsTaskingAgent").string();
    const auto scratch = std::filesystem::path(::testing::TempDir()) / ("agent-" + std::to_string(::getpid()) + ".out");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* output;
    } cases[] = {
        {{"client", "crKey", "more"}, 1, "Unrecognized options passed\n"},
        {{"client", "dance"}, 1, "Unrecognized options passed\n"},
        {{"server-init", "more"}, 1, ""},
        {{}, 1, ""},
        // This process holds no entitlement: the agent gives it no key.
        {{"client", "tlmKey"}, 1, "Could not retrieve tlm key\n"},
        {{"client", "set", "mobile", "com.tamsor.other", "k", "v"}, 1,
         "Failed to set preference with key k for user mobile in domain com.tamsor.other to v\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> command{program};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        auto result = platform::testkit::runTool(command, scratch);
        EXPECT_EQ(result.status, c.status) << command.size();
        if (*c.output) {
            EXPECT_NE(result.output.find(c.output), std::string::npos) << result.output;
        }
    }
    std::filesystem::remove(scratch);
}

}  // namespace
}  // namespace taskingagent

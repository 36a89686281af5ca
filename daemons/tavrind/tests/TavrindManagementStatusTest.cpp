// What the daemon asks of the device-management client on its own: after setup, whether commands
// put off ("NotNow") are to be retried; at the heightened log level, the management's details on
// each profile-list change.

#include <algorithm>

#include "common/prefs/Preferences.h"
#include "daemons/tavrind/tests/TavrindTestSupport.h"
#include "platform/device/Device.h"
#include "platform/profiles/MDMClient.h"
#include "platform/profiles/StorePaths.h"
#include "platform/simfeed/Feed.h"

namespace tavrind::testing {
namespace {

using common::Array;
using common::Dictionary;

class TavrindManagementStatusTest : public TavrindDeviceTest {
protected:
    void SetUp() override {
        TavrindDeviceTest::SetUp();
        boot();
        client_ = probe("tavrin-status", {{std::string(profiles::kConfigurationProfilesEntitlement), Value(Array{Value("Removal")})}});
        startDaemon(client_);
    }
    void manage() {
        const auto file = device_->host(profiles::kMDMFilePath);
        std::filesystem::create_directories(file.parent_path());
        auto bytes = common::plist::write(Value(Dictionary{{std::string(profiles::kMDMManagingProfileIdentifierKey), "com.example.mdm"}}),
                                          common::plist::Format::Binary);
        ASSERT_TRUE(bytes && common::fs::writeFileAtomically(file, *bytes, 0644));
    }
    static long retries() {
        const auto records = platform::simfeed::records(profiles::kMDMClientFeed).value_or(std::vector<Value>{});
        return std::count(records.begin(), records.end(), Value(Dictionary{{"Event", "RetryNotNowResponse"}}));
    }

    std::string client_;
};

// Ten seconds of device uptime after setup finished, a managed device asks again for what it put
// off; an unmanaged one does nothing. The device stays awake until then.
TEST_F(TavrindManagementStatusTest, SetupsEndRetriesPutOffCommandsTenSecondsLaterWhenManaged) {
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return heldWorkAssertions() == 0; })) << "the start-up work let its own go";
    ASSERT_EQ(reply(client_, {profiles::kSetupAssistantDidFinish, {}}), Value(Array{Value()}));
    EXPECT_GE(heldWorkAssertions(), 1);
    ASSERT_THAT(device_->simulator().advanceClocks(10), platform::testkit::Succeeded());
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return logCount("Not managed.") == 1; })) << daemonLog();
    EXPECT_EQ(retries(), 0);
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return heldWorkAssertions() == 0; }));

    manage();
    ASSERT_EQ(reply(client_, {profiles::kSetupAssistantDidFinish, {}}), Value(Array{Value()}));
    EXPECT_EQ(retries(), 0) << "not before the device's clock moved";
    ASSERT_THAT(device_->simulator().advanceClocks(10), platform::testkit::Succeeded());
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return retries() == 1; })) << daemonLog();
    EXPECT_EQ(logCount("Checking for any MDM NotNow response to retry..."), 1u);
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return heldWorkAssertions() == 0; }));
}

// With both log levels at 7, a profile-list change also has the management's details read again.
TEST_F(TavrindManagementStatusTest, AtTheHeightenedLogLevelAProfileListChangeRereadsTheManagement) {
    manage();
    auto global = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain, common::prefs::User::Root);
    ASSERT_TRUE(global);
    ASSERT_TRUE(global->setValues({{"TGOutputLevel", Value::int64(7)}, {"TGLogLevel", Value::int64(7)}}));
    // Removing what is not installed still announces the profile list.
    ASSERT_EQ(reply(client_, {profiles::kRemoveProfile, {Value("com.example.none"), Value::int64(1)}}), Value(Array{Value()}));
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return logCount("Log level is heightened. Checking MDM installation status.") >= 1; }))
        << daemonLog();
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return logCount("Managed by the profile “com.example.mdm”.") >= 1; })) << daemonLog();
}

}  // namespace
}  // namespace tavrind::testing

#include "platform/companion/broker/ChannelJobs.h"

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/companion/CompanionProtocol.h"

namespace platform::companion {
namespace {

void writeJob(std::string_view folder, const std::string& file, const common::Value& definition) {
    auto path = common::fs::hostPath(std::string(folder) + "/" + file);
    ASSERT_TRUE(common::fs::makeDirectories(path.parent_path()));
    ASSERT_TRUE(common::fs::writeFileAtomically(path, common::plist::writeBinary(definition).value(), 0644));
}

common::Value job(std::string label, common::Array channels, common::Dictionary services = {}) {
    common::Value definition;
    definition.set("Label", std::move(label));
    definition.set(std::string(protocol::kJobChannelsKey), std::move(channels));
    if (!services.empty()) definition.set("MachServices", std::move(services));
    return definition;
}

TEST(ChannelJobsTest, JobsDeclareTheirChannelsAndMalformedFilesAreSkipped) {
    common::testing::TempDeviceRoot root;
    writeJob("/System/Library/ZideveDaemons", "a.plist", job("com.test.a", {"channel.one", "channel.two"}, {{"com.test.a", true}}));
    writeJob("/System/Library/ZideveDaemons", "b.plist", job("com.test.b", {"channel.two"}));
    writeJob("/Library/ZideveDaemons", "c.plist", job("com.test.c", {"channel.three", 7}));
    writeJob("/Library/ZideveDaemons", "no-channels.plist", common::Value(common::Dictionary{{"Label", "com.test.d"}}));
    common::Value launched = job("com.test.e", {"channel.four"}, {{"com.test.e.other", true}});
    launched.set(std::string(protocol::kJobLaunchNotificationKey), "com.test.e.launch");
    writeJob("/Library/ZideveDaemons", "e.plist", launched);
    auto broken = common::fs::hostPath("/Library/ZideveDaemons/broken.plist");
    ASSERT_TRUE(common::fs::writeFileAtomically(broken, std::string_view("<plist><dict><key>"), 0644));

    auto jobs = loadChannelJobs();
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_EQ(jobs.at("channel.four").launchNotification, "com.test.e.launch");
    EXPECT_TRUE(jobs.at("channel.one").launchNotification.empty());
    EXPECT_EQ(jobs.at("channel.one").label, "com.test.a");
    EXPECT_EQ(jobs.at("channel.one").machServices, std::vector<std::string>{"com.test.a"});
    EXPECT_EQ(jobs.at("channel.two").label, "com.test.a");  // the first file claims it
    EXPECT_EQ(jobs.at("channel.three").label, "com.test.c");
    EXPECT_TRUE(jobs.at("channel.three").machServices.empty());
}

}  // namespace
}  // namespace platform::companion

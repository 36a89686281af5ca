/*
 * Checks the three usage-context stores by writing through their public calls and reading back.
 * The fixture gives each test a temporary device root, but the stores themselves are process-wide
 * instances, so state held in them outlasts a test.
 */
#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "platform/usagecontext/KnowledgeStore.h"
#include "platform/usagecontext/SharedKeyValueStore.h"
#include "platform/usagecontext/UserContext.h"

namespace platform::usagecontext {
namespace {

class UsageContextTest : public ::testing::Test {
protected:
    common::testing::TempDeviceRoot root_;
};

TEST_F(UsageContextTest, TheUserContextKeepsTheLatestValueAndEveryWrite) {
    UserContext& context = UserContext::userContext();
    EXPECT_TRUE(context.value(kKeyPathForForegroundApp).isNull());
    ASSERT_TRUE(context.setValue(kKeyPathForForegroundApp, common::Value("com.example.a")));
    ASSERT_TRUE(context.setValue(kKeyPathForForegroundApp, common::Value("")));
    EXPECT_EQ(context.value(kKeyPathForForegroundApp), common::Value(""));
    EXPECT_EQ(context.history(kKeyPathForForegroundApp).size(), 2u);

    const char* services = kKeyPathForServicesAppearingForeground;
    ASSERT_TRUE(context.addObjectsAndRemoveObjects({"a", "b"}, {}, services));
    // Starts from a, b. Adding b and c skips the b already there and gives a, b, c; removing a
    // leaves b, c in that order.
    ASSERT_TRUE(context.addObjectsAndRemoveObjects({"b", "c"}, {"a"}, services));
    EXPECT_EQ(context.value(services), common::Value(common::Array{"b", "c"}));
    // Removing the last item leaves an empty array, which is not the null of a key path never
    // written.
    ASSERT_TRUE(context.addObjectsAndRemoveObjects({}, {"b", "c"}, services));
    EXPECT_EQ(context.value(services), common::Value(common::Array{}));
}

TEST_F(UsageContextTest, StoresGiveBackWhatWasSaved) {
    auto& shared = SharedKeyValueStore::sharedInstance();
    EXPECT_FALSE(shared.data("Monitor"));
    ASSERT_TRUE(shared.setData("Monitor", {1, 2}));
    ASSERT_TRUE(shared.setData("Monitor", {3}));
    EXPECT_EQ(shared.data("Monitor"), common::Bytes{3});

    auto& knowledge = KnowledgeStore::storeWithDirectReadWriteAccess();
    KnowledgeEvent event{kAppInFocusStream, common::Date{10}, common::Date{20}, "com.example.a",
                         {{kLaunchReasonMetadataKey, "tap"}}};
    // The same event twice stays two events, since saving does not merge equal ones.
    ASSERT_TRUE(knowledge.saveObjects({event, event}));
    EXPECT_EQ(knowledge.savedEvents(), (std::vector<KnowledgeEvent>{event, event}));
    knowledge.setRefusingSavesForTesting(true);
    EXPECT_FALSE(knowledge.saveObjects({event}));
    // The flag belongs to the process-wide store, so leaving it set would make saves in later
    // tests fail.
    knowledge.setRefusingSavesForTesting(false);
    EXPECT_EQ(knowledge.savedEvents().size(), 2u);
}

}  // namespace
}  // namespace platform::usagecontext

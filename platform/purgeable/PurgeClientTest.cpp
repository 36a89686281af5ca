/*
 * Registers a client and asks it from the same process, under a temporary device root. Two purge
 * requests check that the callback sees what was sent and that its result comes back, then the
 * info is read back and an unregistered name is tried.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "common/testing/TempDeviceRoot.h"
#include "platform/purgeable/PurgeClient.h"

namespace platform::purgeable {
namespace {

TEST(PurgeClientTest, TheClientAnswersEachRequestWithItsResultAndShowsItsInfo) {
    common::testing::TempDeviceRoot root;
    std::mutex mutex;
    std::vector<common::Dictionary> received;
    const common::Dictionary info{
        {kOperationsKey, common::Value(common::Array{common::Value(kPurgeOperation)})},
        {kRequiredEntitlementsKey, common::Value(common::Array{common::Value("PURGE_ENTITLEMENT")})},
    };
    auto registration = registerClient("com.tamsor.test.purge-client", info, [&](const common::Dictionary& request) {
        // The callback runs on the registration's queue, not on the test's thread.
        std::lock_guard lock(mutex);
        received.push_back(request);
        return common::Dictionary{{"seen", common::Value::int64(static_cast<std::int64_t>(received.size()))}};
    });
    ASSERT_TRUE(registration) << registration.error().description();

    for (int urgency : {2, 3}) {
        auto result = sendClientRequest("com.tamsor.test.purge-client", purgeRequest(urgency));
        ASSERT_TRUE(result) << result.error().description();
        // The callback answers the count so far: urgency 2 is the first request and gets 1,
        // urgency 3 is the second and gets 2.
        EXPECT_EQ(result->at("seen").asInt64(), urgency - 1);
    }
    // Both requests have been answered by now, so the callback is done with the vector.
    ASSERT_EQ(received.size(), 2u);
    const common::Value request(received[1]);
    const common::Dictionary* operations = request.dictionaryAt(kOperationsKey);
    ASSERT_NE(operations, nullptr);
    const common::Value& purge = operations->at(kPurgeOperation);
    EXPECT_EQ(purge.int64At(kPurgeUrgencyKey), 3);

    auto registered = clientInfo("com.tamsor.test.purge-client");
    ASSERT_TRUE(registered);
    EXPECT_EQ(*registered, info);
    EXPECT_FALSE(sendClientRequest("com.tamsor.test.nobody", purgeRequest(3)));
}

}  // namespace
}  // namespace platform::purgeable

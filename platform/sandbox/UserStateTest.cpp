/*
 * Checks that replaying the recorded calls gives the right items and that a scripted failure stops
 * recording. Each test first makes a TempDeviceRoot, and the expected items assume feeds that
 * start out empty.
 */
#include "platform/sandbox/UserState.h"

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"

namespace platform::sandbox {
namespace {

TEST(UserStateTest, ItemsArePublishedReplacedAndWithdrawn) {
    common::testing::TempDeviceRoot root;
    EXPECT_EQ(sandbox_set_user_state_item(501, kUserStateDataContainer, "com.example.a", "/a/1", 0), 0);
    EXPECT_EQ(sandbox_set_user_state_item(0, kUserStateSystemContainer, "com.example.d", "/d", 0), 0);
    EXPECT_EQ(sandbox_set_user_state_item(501, kUserStateDataContainer, "com.example.a", "/a/2", 0), 0);
    // The null path withdraws "/d", so of four records only the second path of com.example.a
    // remains in force.
    EXPECT_EQ(sandbox_set_user_state_item(0, kUserStateSystemContainer, "com.example.d", nullptr, 0), 0);
    auto items = userStateItems();
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(items->front(), (UserStateItem{501, kUserStateDataContainer, "com.example.a", "/a/2"}));
    // The lookup itself succeeds; it is the optional inside that is empty.
    EXPECT_FALSE(userStateItem(0, kUserStateSystemContainer, "com.example.d").value());
}

TEST(UserStateTest, AScriptedFailureRefusesEveryCallUntilCleared) {
    common::testing::TempDeviceRoot root;
    ASSERT_TRUE(setUserStateFailureForTesting(1));
    EXPECT_EQ(sandbox_set_user_state_item(501, kUserStateDataContainer, "com.example.a", "/a", 0), 1);
    // The refused call must not have left a record behind.
    EXPECT_TRUE(userStateItems().value().empty());
    ASSERT_TRUE(setUserStateFailureForTesting(0));
    EXPECT_EQ(sandbox_set_user_state_item(501, kUserStateDataContainer, "com.example.a", "/a", 0), 0);
}

}  // namespace
}  // namespace platform::sandbox

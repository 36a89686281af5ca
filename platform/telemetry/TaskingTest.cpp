/*
 * Checks on a temporary device root that values are set, read and removed by name, and that
 * removing one leaves another alone.
 */
#include "platform/telemetry/Tasking.h"

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"

namespace platform::telemetry {
namespace {

TEST(TaskingTest, ValuesAreKeptByNameUntilRemoved) {
    common::testing::TempDeviceRoot root;
    EXPECT_FALSE(taskingValue("KMActivatedAppInfo"));
    ASSERT_TRUE(setTaskingValue("KMActivatedAppInfo", common::Value(false)));
    ASSERT_TRUE(setTaskingValue("Other", common::Value(3)));
    // A stored false is a value, distinct from the empty optional expected before and after.
    EXPECT_EQ(taskingValue("KMActivatedAppInfo"), common::Value(false));
    ASSERT_TRUE(setTaskingValue("KMActivatedAppInfo", common::Value()));
    EXPECT_FALSE(taskingValue("KMActivatedAppInfo"));
    EXPECT_EQ(taskingValue("Other"), common::Value(3));
}

}  // namespace
}  // namespace platform::telemetry

#include "platform/device/PublishedProperties.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/testing/TempDeviceRoot.h"

namespace platform::device {
namespace {

class PublishedPropertiesTest : public ::testing::Test {
protected:
    common::testing::TempDeviceRoot root_;
    std::filesystem::path stateDir_ = root_.path();
};

TEST_F(PublishedPropertiesTest, ReadersTakeEachPublicationOnceAndNothingBeforeTheFirst) {
    PublishedProperties reader(stateDir_);
    EXPECT_EQ(reader.current(), nullptr);
    PropertyPublisher publisher(stateDir_);
    ASSERT_TRUE(publisher.publish({{"DeviceName", "Wrist"}}));

    const common::Dictionary* first = reader.current();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, (common::Dictionary{{"DeviceName", "Wrist"}}));
    EXPECT_EQ(reader.current(), first);  // unchanged: the profile already read, not read again
    const common::Dictionary* elsewhere = nullptr;
    std::thread([&] { elsewhere = reader.current(); }).join();
    EXPECT_EQ(elsewhere, first);  // shared by every thread

    ASSERT_TRUE(publisher.publish({{"DeviceName", "Kitchen"}}));
    const common::Dictionary* second = reader.current();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(*second, (common::Dictionary{{"DeviceName", "Kitchen"}}));
}

TEST_F(PublishedPropertiesTest, ASimulatorStartingAgainMovesTheCounterOnForReadersThatStayed) {
    // A restarted simulator must not count from zero again: a reader that already saw its
    // first count would keep the old profile.
    PublishedProperties reader(stateDir_);
    ASSERT_TRUE(PropertyPublisher(stateDir_).publish({{"BuildVersion", "1A1"}}));
    ASSERT_NE(reader.current(), nullptr);
    ASSERT_TRUE(PropertyPublisher(stateDir_).publish({{"BuildVersion", "2B2"}}));
    EXPECT_EQ(*reader.current(), (common::Dictionary{{"BuildVersion", "2B2"}}));
}

}  // namespace
}  // namespace platform::device

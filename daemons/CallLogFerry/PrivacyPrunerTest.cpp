#include "daemons/CallLogFerry/PrivacyPruner.h"

#include <gtest/gtest.h>

#include <iterator>

#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/callhistory/CallHistoryConstants.h"
#include "platform/callhistory/CallHistoryTesting.h"

namespace calllogferry {
namespace {

namespace ch = platform::callhistory;

struct StoredCall {
    std::optional<std::string> uniqueId;
    std::string provider;
    unsigned category;
    bool visible;
    bool kept;
};

TEST(PrivacyPrunerTest, EveryCallTheUserCannotSeeGoesWithOrWithoutAUniqueId) {
    common::testing::TempDeviceRoot root;
    const std::string telephony(ch::kServiceProviderTelephony), video(ch::kServiceProviderVideo);
    const StoredCall calls[] = {
        {"seen", telephony, ch::kCallCategoryAudio, true, true},
        {"hidden", telephony, ch::kCallCategoryAudio, false, false},
        {"seen-video", video, ch::kCallCategoryVideo, true, true},
        {"hidden-video", video, ch::kCallCategoryAudio, false, false},
        // Without a unique id: nothing keeps an invisible call, and a seen one is not lost.
        {std::nullopt, telephony, ch::kCallCategoryAudio, false, false},
        {std::nullopt, video, ch::kCallCategoryVideo, false, false},
        {std::nullopt, telephony, ch::kCallCategoryAudio, true, true},
        {std::nullopt, video, ch::kCallCategoryAudio, true, true},
        // Visible, but of no kind the user is shown: in no answer, so it goes.
        {std::nullopt, video, 0, true, false},
    };
    std::vector<ch::CHRecentCall> expected;
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        ch::CHRecentCall call;
        call.uniqueId = calls[i].uniqueId;
        call.date = static_cast<double>(i);
        call.callerId = "555010" + std::to_string(i);
        call.serviceProvider = calls[i].provider;
        call.callCategory = calls[i].category;
        ASSERT_TRUE(ch::testing::insertCalls({call}, calls[i].visible));
        if (calls[i].kept) expected.push_back(call);
    }

    common::log::Capture capture;
    auto pruner = DeduVirurezDBPrivacyPruner::create(ch::DialmereDBClientHandle::createForServer());
    pruner->executeSync([] {});  // the pruning queued at creation has run

    EXPECT_TRUE(capture.contains("Successfully pruned 5 calls from database result: YES"));
    auto left = ch::testing::allCalls();
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*left)[i].uniqueId, expected[i].uniqueId) << i;
        EXPECT_EQ((*left)[i].callerId, expected[i].callerId) << i;
    }
    // Pruning again finds nothing more to delete.
    EXPECT_EQ(pruner->executeSyncWithResult([&] { return pruner->pruneSync(); }), std::optional<std::int64_t>(0));
}

}  // namespace
}  // namespace calllogferry

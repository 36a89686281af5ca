/*
 * Runs the sync engine against either the inert cloud store or a scripted one and checks the
 * result, the message and the traces left in the preferences. The `download` helper turns the
 * engine's completion into a value the test can wait for, so the preferences are read after the
 * operation has answered. The in-progress marker is shared state here: whether a test writes it
 * before or after creating the engine decides which behaviour it sees.
 */
#include "daemons/CallLogFerry/SyncEngine.h"

#include <gtest/gtest.h>

#include <future>

#include "common/testing/TempDeviceRoot.h"
#include "daemons/CallLogFerry/AutoSync.h"
#include "daemons/CallLogFerry/Preferences.h"
#include "daemons/CallLogFerry/TransactionLog.h"

namespace calllogferry {
namespace {

namespace ch = platform::callhistory;

// A cloud store that answers fetches as a test scripts them.
class ScriptedCloud final : public VaporelProtocol {
public:
    void getUpdatesWithQualityOfService(std::int32_t qos, UpdatesCallback callback) override {
        qualities.push_back(qos);
        // Taken before the callback, which may let the test script the next fetch.
        ch::CHTransactions batch = std::exchange(next, {});
        // A failed fetch delivers no changes and no token bytes, just the error. The scripted
        // batch has been taken out of `next` by now, so it is used up on this path too.
        if (fetchError) std::move(callback)({}, false, std::nullopt, common::Error(common::PlatformError::Timeout, "offline"));
        else std::move(callback)(std::move(batch), false, common::Bytes{1, 2}, std::nullopt);
    }
    void upload(const ch::CHTransactions&, common::OnceCallback<void(std::optional<common::Error>)> callback) override {
        std::move(callback)(std::nullopt);
    }
    void deleteAndRecreateRecordZone(common::OnceCallback<void(std::string)> callback) override { std::move(callback)({}); }
    bool isActive() override { return true; }

    bool fetchError = false;
    ch::CHTransactions next;
    // Gains one entry per fetch, so its length shows how often the engine asked as well as with
    // which quality.
    std::vector<std::int32_t> qualities;
};

class SyncEngineTest : public ::testing::Test {
protected:
    std::pair<SyncResult, std::string> download(SyncEngine& engine) {
        // `get()` blocks until the completion has set the promise, which also keeps the locals
        // captured by reference alive until then. An operation that never completed would hang the
        // test instead of failing it.
        std::promise<std::pair<SyncResult, std::string>> done;
        engine.downloadChanges([&](SyncResult result, std::string message) { done.set_value({result, std::move(message)}); });
        return done.get_future().get();
    }

    common::testing::TempDeviceRoot root_;
};

TEST_F(SyncEngineTest, AMarkerOfAnEarlierProcessIsClearedAndAnInertFetchRemovesTheToken) {
    // The marker must be written before the engine exists, because creating the engine is what
    // clears it.
    ASSERT_TRUE(helperPreferences().setValue(kSyncInProgressKey, common::Value(common::Date{100})));
    ASSERT_TRUE(helperPreferences().setValue(kChangeTokenPreference, common::Value(common::Bytes{9})));
    auto engine = SyncEngine::create(Vaporel::create(), TransactionLog::create(), AutoSync::create());
    EXPECT_FALSE(helperPreferences().copyValue(kSyncInProgressKey));
    EXPECT_EQ(engine->fetchChangesQualityOfService(), 17);
    auto [result, message] = download(*engine);
    EXPECT_EQ(result, SyncResult::Success);
    EXPECT_EQ(message, "Applied 0 update 0 insert 0 delete transactions");
    EXPECT_FALSE(helperPreferences().copyValue(kChangeTokenPreference));
    EXPECT_FALSE(helperPreferences().copyValue(kSyncInProgressKey));
}

TEST_F(SyncEngineTest, AnOperationInProgressIsRefusedWithItsDate) {
    auto engine = SyncEngine::create(Vaporel::create(), TransactionLog::create(), AutoSync::create());
    // Set after creation on purpose: a marker present earlier would be cleared by `create`, as the
    // first test checks, and the download would not be refused.
    ASSERT_TRUE(helperPreferences().setValue(kSyncInProgressKey, common::Value(common::Date{100})));
    auto [result, message] = download(*engine);
    EXPECT_EQ(result, SyncResult::OperationInProgress);
    EXPECT_TRUE(message.starts_with("Sync currently in progress since ")) << message;
}

TEST_F(SyncEngineTest, AFailedFetchOrAnUnansweredBatchEndsTheOperationWithTheRecordedMessage) {
    // The test keeps its own reference, so it can change the script between two downloads of the
    // same engine.
    auto cloud = std::make_shared<ScriptedCloud>();
    auto engine = SyncEngine::create(cloud, TransactionLog::create(), AutoSync::create());
    cloud->fetchError = true;
    auto [failed, why] = download(*engine);
    EXPECT_EQ(failed, SyncResult::Unknown);
    EXPECT_TRUE(why.starts_with("Could not fetch changes from Nimbra: ")) << why;
    EXPECT_FALSE(helperPreferences().copyValue(kSyncInProgressKey));

    // No merge is there to answer: the operation still ends and the marker clears.
    cloud->fetchError = false;
    ch::CHRecentCall call;
    call.uniqueId = "A";
    // The batch must not be empty: a single insert gives the engine something to hand to a merge,
    // and this test creates no merge object.
    cloud->next = {*ch::CHTransaction::withCall(ch::CHTransactionType::Insert, call)};
    auto [unanswered, message] = download(*engine);
    EXPECT_EQ(unanswered, SyncResult::Unknown);
    EXPECT_EQ(message, "The merge refused the fetched changes");
    EXPECT_FALSE(helperPreferences().copyValue(kSyncInProgressKey));
    // Two downloads gave two fetches, both at the default quality of 17. A retry after the error,
    // or another iteration after the unanswered batch, would add a third entry.
    EXPECT_EQ(cloud->qualities, (std::vector<std::int32_t>{17, 17}));
}

}  // namespace
}  // namespace calllogferry

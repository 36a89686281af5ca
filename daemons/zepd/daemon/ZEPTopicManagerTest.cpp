/*
 * Checks topic changes from a single group up to the manager. The group tests compare the change
 * reason for a move between two sets of lists, while the manager tests follow the whole path from
 * a client's lists to the committed server group and the delegate's request count. Time moves
 * through the fixture's advance, so waits of 30 and 300 seconds are tested from both sides. Tests
 * that count requests after building a starting state zero the counter first, so that only the
 * change under test is counted.
 */
#include "daemons/zepd/daemon/ZEPTopicManager.h"

#include <gtest/gtest.h>

#include "daemons/zepd/protocol/TopicHash.h"
#include "daemons/zepd/test/ZepdUnitFixture.h"

namespace zepd {
namespace {

using namespace std::chrono_literals;

// Reasons of one group change, from a starting state to a new one.
struct ReasonCase {
    // Shown when an expectation fails and also turned into the test's name, so it must stay unique
    // once punctuation and spaces become underscores.
    const char* name;
    TopicSet oldE, oldI, oldO;
    TopicSet newE, newI, newO;
    // Expected from the pretended run and from the real one.
    int reason;
};

// Needs no daemon fixture, because a group does its work without timers or queues here.
class ZEPTopicGroupReasonTest : public ::testing::TestWithParam<ReasonCase> {};

// Each case runs the same change three times: pretended, real and repeated. The pretended run must
// give the real answer without using the change up, and the repeat must find nothing left to
// report.
TEST_P(ZEPTopicGroupReasonTest, ClassifiesTheChangeByItsMostUrgentPart) {
    const ReasonCase& c = GetParam();
    ZEPTopicGroup group(nullptr, kZEPTopicCategoryNormal);
    // Builds the starting state from an empty group. This step has a change reason of its own,
    // which is not checked.
    group.setEnabledTopics(c.oldE, c.oldI, c.oldO, false);
    EXPECT_EQ(group.setEnabledTopics(c.newE, c.newI, c.newO, true), c.reason) << c.name;
    // Pretending changed nothing.
    EXPECT_EQ(group.enabledTopics(), c.oldE);
    EXPECT_EQ(group.setEnabledTopics(c.newE, c.newI, c.newO, false), c.reason) << c.name;
    // The lists now equal the stored ones. In the "removed" case both are empty, and the topic
    // already counted as removed must not count again.
    EXPECT_EQ(group.setEnabledTopics(c.newE, c.newI, c.newO, false), ZEPTopicChangeNone) << c.name;
}

// Where several topics change at once, the reason with the highest number is expected. In "highest
// wins", a is removed (1), b goes from ignored to enabled (7) and c is new (8), so the answer is
// 8. In "removal with a downgrade", a gives 1 and b gives 4, so the answer is 4. The wildcard
// never enters the hash maps, so enabling it alone leaves them empty.
INSTANTIATE_TEST_SUITE_P(
    Reasons, ZEPTopicGroupReasonTest,
    ::testing::Values(ReasonCase{"unchanged", {"a"}, {}, {}, {"a"}, {}, {}, ZEPTopicChangeNone},
                      ReasonCase{"removed", {"a"}, {}, {}, {}, {}, {}, ZEPTopicChangeNewlyRemoved},
                      ReasonCase{"upgraded", {}, {"a"}, {}, {}, {}, {"a"}, ZEPTopicChangeUpgraded},
                      ReasonCase{"downgraded", {"a"}, {}, {}, {}, {}, {"a"}, ZEPTopicChangeDowngraded},
                      ReasonCase{"redlisted", {}, {}, {"a"}, {}, {"a"}, {}, ZEPTopicChangeRedlisted},
                      ReasonCase{"newly ignored", {}, {}, {}, {}, {"a"}, {}, ZEPTopicChangeNewlyIgnored},
                      ReasonCase{"whitelisted", {}, {"a"}, {}, {"a"}, {}, {}, ZEPTopicChangeWhitelisted},
                      ReasonCase{"newly enabled", {}, {}, {}, {"a"}, {}, {}, ZEPTopicChangeNewlyEnabled},
                      ReasonCase{"highest wins", {"a"}, {"b"}, {}, {"b", "c"}, {}, {}, ZEPTopicChangeNewlyEnabled},
                      ReasonCase{"removal with a downgrade", {"a", "b"}, {}, {}, {}, {}, {"b"}, ZEPTopicChangeDowngraded},
                      ReasonCase{"wildcard counts for nothing", {}, {}, {}, {"*"}, {}, {}, ZEPTopicChangeNone}),
    [](const auto& info) {
        // Googletest accepts only letters, digits and underscores here, so "highest wins" becomes
        // "highest_wins".
        std::string name = info.param.name;
        // The cast matters because isalnum is undefined for negative char values.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(ZEPTopicGroupTest, ARemovedTopicStaysRecentlyRemovedAndCountsOnce) {
    ZEPTopicGroup group(nullptr, kZEPTopicCategoryNormal);
    group.setEnabledTopics({"a"}, {}, {}, false);
    EXPECT_EQ(group.setEnabledTopics({}, {}, {}, false), ZEPTopicChangeNewlyRemoved);
    EXPECT_EQ(group.recentlyRemovedTopics(), TopicSet{"a"});
    // Still gone: no longer newly removed, and nothing else changed.
    EXPECT_EQ(group.setEnabledTopics({}, {}, {}, false), ZEPTopicChangeNone);
    EXPECT_EQ(group.recentlyRemovedTopics(), TopicSet{"a"});
    // Back again: no longer recently removed.
    group.setEnabledTopics({"a"}, {}, {}, false);
    EXPECT_TRUE(group.recentlyRemovedTopics().empty());
}

// Only counts. It does not call back into the manager, so a test that wants a commit without a
// request calls performFilterBlock itself.
class Delegate final : public ZEPTopicManagerDelegate {
public:
    void topicManagerRequestToSendFilter(ZEPTopicManager&) override { ++requests; }
    int requests = 0;
};

// The base fixture is set up before the manager is built and torn down after the manager is gone,
// so the manager never outlives its surroundings.
class ZEPTopicManagerTest : public testing::ZepdUnitFixture {
protected:
    void SetUp() override {
        ZepdUnitFixture::SetUp();
        manager_ = std::make_unique<ZEPTopicManager>(nullptr);
        manager_->setDelegate(&delegate_);
    }
    void TearDown() override {
        manager_.reset();
        ZepdUnitFixture::TearDown();
    }
    // Reads the last committed filter, which may lag behind the clients' lists while a change is
    // waiting.
    TopicSet serverEnabled() const { return manager_->group(kZEPTopicCategoryServer).enabledTopics(); }
    TopicSet serverOpportunistic() const { return manager_->group(kZEPTopicCategoryServer).opportunisticTopics(); }

    // Declared before the manager, which holds a raw pointer to it, so that it is also destroyed
    // later.
    Delegate delegate_;
    std::unique_ptr<ZEPTopicManager> manager_;
};

TEST_F(ZEPTopicManagerTest, ANewlyEnabledTopicCommitsTheFilterAndAsksForItAtOnce) {
    EXPECT_EQ(manager_->setEnabledTopics({"a"}, {}, {}, kZEPTopicCategoryNormal), ZEPTopicChangeNewlyEnabled);
    EXPECT_EQ(delegate_.requests, 1);
    EXPECT_EQ(serverEnabled(), TopicSet{"a"});
    EXPECT_FALSE(manager_->pendingFilterTimerInterval());
    EXPECT_TRUE(manager_->hasListeningTopics());
    // Looks in the courier's categories, not the server's, and gives back the topic's name for its
    // hash.
    EXPECT_EQ(manager_->hasEnabledTopicHash(ZEPCopyHashForString("a")), "a");
}

TEST_F(ZEPTopicManagerTest, ADroppedTopicWaitsFiveMinutesAndStaysKnownMeanwhile) {
    manager_->setEnabledTopics({"a", "b"}, {}, {}, kZEPTopicCategoryNormal);
    delegate_.requests = 0;
    manager_->setEnabledTopics({"a"}, {}, {}, kZEPTopicCategoryNormal);
    EXPECT_EQ(manager_->pendingFilterTimerInterval(), kZEPPendingFilterLongInterval);
    // A removal is held by the timer alone. The flag marks changes that a power-efficient moment
    // may send, and this is not one.
    EXPECT_FALSE(manager_->pendingServerUpdate());
    EXPECT_EQ(manager_->hasTopicHash(ZEPCopyHashForString("b")), "b");
    // The server still has b in its filter, so pushes for it can arrive; that is why the lookup
    // above must still know it.
    EXPECT_EQ(serverEnabled(), (TopicSet{"a", "b"}));

    // A power-efficient moment does not send a long change early.
    manager_->setIsPowerEfficientToSendFilter(true);
    EXPECT_EQ(delegate_.requests, 0);
    // 299 and then 2 more seconds straddle the 300 second limit.
    advance(299s);
    EXPECT_EQ(delegate_.requests, 0);
    advance(2s);
    EXPECT_EQ(delegate_.requests, 1);
    EXPECT_EQ(serverEnabled(), TopicSet{"a"});
    // The request cleared what was recently removed.
    EXPECT_FALSE(manager_->hasTopicHash(ZEPCopyHashForString("b")));
}

TEST_F(ZEPTopicManagerTest, AShortChangeWaitsForAPowerEfficientMoment) {
    manager_->setEnabledTopics({}, {"a"}, {}, kZEPTopicCategoryNormal);
    // The empty block shows that the call can be made for its commit alone.
    manager_->performFilterBlock({}, kZEPTopicCategoryServer);  // the server knows "a" as ignored
    delegate_.requests = 0;
    manager_->setEnabledTopics({}, {}, {"a"}, kZEPTopicCategoryNormal);  // upgraded
    EXPECT_TRUE(manager_->pendingServerUpdate());
    EXPECT_FALSE(manager_->pendingFilterTimerInterval());
    // Without a timer even an hour changes nothing; only the power-efficient moment below releases
    // the change.
    advance(3600s);
    EXPECT_EQ(delegate_.requests, 0);
    manager_->setIsPowerEfficientToSendFilter(true);
    EXPECT_EQ(delegate_.requests, 1);
    EXPECT_EQ(serverOpportunistic(), TopicSet{"a"});
    EXPECT_FALSE(manager_->pendingServerUpdate());
}

TEST_F(ZEPTopicManagerTest, AWhitelistedTopicGoesOutWithinThirtySeconds) {
    manager_->setEnabledTopics({}, {}, {"a"}, kZEPTopicCategoryNormal);
    delegate_.requests = 0;
    manager_->setEnabledTopics({"a"}, {}, {}, kZEPTopicCategoryNormal);
    // Unlike the upgrade above, this change gets a timer as well as the pending flag, so it goes
    // out even if no power-efficient moment comes.
    EXPECT_EQ(manager_->pendingFilterTimerInterval(), kZEPPendingFilterShortInterval);
    EXPECT_TRUE(manager_->pendingServerUpdate());
    advance(31s);
    EXPECT_EQ(delegate_.requests, 1);
    EXPECT_EQ(serverEnabled(), TopicSet{"a"});
}

// Makes the same change as the test before, but with the power-efficient state already set, so no
// timer is left running.
TEST_F(ZEPTopicManagerTest, AShortChangeAtAPowerEfficientMomentGoesOutAtOnce) {
    manager_->setIsPowerEfficientToSendFilter(true);
    manager_->setEnabledTopics({}, {}, {"a"}, kZEPTopicCategoryNormal);
    delegate_.requests = 0;
    manager_->setEnabledTopics({"a"}, {}, {}, kZEPTopicCategoryNormal);
    EXPECT_EQ(delegate_.requests, 1);
    EXPECT_FALSE(manager_->pendingFilterTimerInterval());
}

// A category 1 topic listed as opportunistic reaches the server as enabled, and falls back to
// opportunistic while it is inhibited or the global budget is saturated. Each performFilterBlock
// call commits the waiting change so that the server group can be read at once.
TEST_F(ZEPTopicManagerTest, OpportunisticTopicsOfAppLaunchClientsAreSentEnabledUnlessInhibitedOrSaturated) {
    manager_->setEnabledTopics({}, {}, {"a"}, kZEPTopicCategoryUsesALS);
    EXPECT_EQ(serverEnabled(), TopicSet{"a"});
    manager_->addToALSInhibitedTopics(std::string("a"));
    EXPECT_TRUE(manager_->pendingServerUpdate());  // downgraded: short, no timer
    manager_->performFilterBlock({}, kZEPTopicCategoryServer);
    EXPECT_EQ(serverOpportunistic(), TopicSet{"a"});
    manager_->removeFromALSInhibitedTopics("a");
    manager_->performFilterBlock({}, kZEPTopicCategoryServer);
    EXPECT_EQ(serverEnabled(), TopicSet{"a"});
    // Demotes the topic without naming it, unlike the inhibited list.
    manager_->setGlobalALSBudgetSaturated(true);
    manager_->performFilterBlock({}, kZEPTopicCategoryServer);
    EXPECT_EQ(serverOpportunistic(), TopicSet{"a"});
}

TEST_F(ZEPTopicManagerTest, TheFilterBlockSeesTheCommittedMapsWithoutAlertingTheDelegate) {
    manager_->setEnabledTopics({}, {"i"}, {}, kZEPTopicCategoryNormal);
    delegate_.requests = 0;
    TopicHashMap seen;
    // The block runs before the call returns, so it can capture the local map by reference.
    manager_->performFilterBlock(
        [&](const TopicHashMap&, const TopicHashMap& ignored, const TopicHashMap&) { seen = ignored; },
        kZEPTopicCategoryServer);
    EXPECT_EQ(seen, (TopicHashMap{{ZEPCopyHashForString("i"), "i"}}));
    EXPECT_EQ(delegate_.requests, 0);
    EXPECT_FALSE(manager_->pendingServerUpdate());
}

TEST(ZEPTopicNamesTest, NamesReasonsAndCategories) {
    EXPECT_EQ(ZEPTopicChangeReasonString(8), "NewlyEnabled");
    // 9 is the enum's count and has its own text; larger values fall back to their number.
    EXPECT_EQ(ZEPTopicChangeReasonString(9), "Count - Not expected");
    EXPECT_EQ(ZEPTopicChangeReasonString(12), "UnknownChange 12");
    EXPECT_EQ(ZEPTopicCategoryString(1), "UsesALS");
    EXPECT_EQ(ZEPTopicCategoryString(5), "UnknownCategory 5");
}

}  // namespace
}  // namespace zepd

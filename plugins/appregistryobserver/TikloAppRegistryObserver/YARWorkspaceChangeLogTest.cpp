// The change log's anchor arithmetic: what a query from an anchor answers, how batches are
// stamped, and what trimming and clearing keep.

#include <gtest/gtest.h>

#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARWorkspaceChangeLog.h"

namespace yar {
namespace {

// A change that carries only a name, so a test can recognise which changes came back and in what
// order.
class NamedChange final : public platform::companionsync::SyncChange {
public:
    explicit NamedChange(std::string name) : name_(std::move(name)) {}
    std::string objectIdentifier() const override { return name_; }
    platform::companionsync::ChangeType changeType() const override { return platform::companionsync::ChangeType::Add; }

private:
    std::string name_;
};

Changes changes(std::initializer_list<const char*> names) {
    Changes out;
    for (const char* name : names) out.push_back(std::make_shared<NamedChange>(name));
    return out;
}

// An absent list and an empty one both give an empty vector, so tests that care about the
// difference check has_value() or isTruncated() as well.
std::vector<std::string> names(const std::optional<Changes>& list) {
    std::vector<std::string> out;
    if (list)
        for (const Change& change : *list) out.push_back(change->objectIdentifier());
    return out;
}

class ChangeLogTest : public ::testing::Test {
protected:
    const common::Uuid history_ = common::Uuid::random();
    // The log starts at 10.0 under a random UUID, so a second random UUID stands for another
    // history.
    YARWorkspaceChangeLog log_{YARWorkspaceChangeLogAnchor(history_, 10)};

    YARWorkspaceChangeLogAnchor at(std::uint32_t sequence, std::uint64_t sub = 0) const {
        return YARWorkspaceChangeLogAnchor(history_, sequence, sub);
    }
    // Work on the log's queue; also waits for batches recorded before it.
    template <class F>
    auto onLog(F f) {
        // The optional lets a result type without a default constructor, such as an anchor, be
        // filled in from inside the block. The lambdas return by value, so even startAnchor(),
        // which returns a reference, is copied before the block leaves the queue.
        std::optional<decltype(f())> out;
        log_.performClientWorkWithBlock([&] { out = f(); });
        return *out;
    }
    YARWorkspaceChangeLogResult since(const YARWorkspaceChangeLogAnchor& anchor) {
        return onLog([&] { return log_.changesSinceAnchor(anchor); });
    }
};

TEST_F(ChangeLogTest, AnchorsCompareBySequenceThenSubSequenceAndHaveTheirTextForm) {
    EXPECT_EQ(at(1).compare(at(2)), -1);
    EXPECT_EQ(at(2).compare(at(1, 5)), 1);
    EXPECT_EQ(at(3, 1).compare(at(3, 2)), -1);
    // The UUIDs differ and the result is still 0, so a 0 from compare() means equality only after
    // isComparableToAnchor() has agreed.
    EXPECT_EQ(at(3, 2).compare(YARWorkspaceChangeLogAnchor(common::Uuid::random(), 3, 2)), 0);
    EXPECT_FALSE(at(3).isComparableToAnchor(YARWorkspaceChangeLogAnchor(common::Uuid::random(), 3)));
    const std::string text = at(4, 2).description();
    // The prefix check expects %p to print addresses with a leading 0x, which the C++ standard
    // leaves to the platform. The address itself varies, so only the two ends of the text are
    // compared.
    EXPECT_TRUE(text.starts_with("<YARWorkspaceChangeLogAnchor: 0x")) << text;
    EXPECT_TRUE(text.ends_with("; UUID=" + history_.string() + "; sequenceNumber=4; subSequenceNumber=2>")) << text;
}

TEST_F(ChangeLogTest, QueriesAnswerTheChangesFromTheAnchorOnOrSayTheyCannot) {
    // An empty log answers its start with nothing, not truncated.
    auto empty = since(at(10));
    EXPECT_FALSE(empty.isTruncated());
    EXPECT_TRUE(empty.changes && empty.changes->empty());
    EXPECT_EQ(empty.anchor, at(10));

    // These three batches are stamped 11.0, 11.1 and 12.0, which are the positions the cases below
    // are built around.
    log_.addChanges(changes({"a"}), history_, 11);
    log_.addChanges(changes({"b"}), history_, 11);
    log_.addChanges(changes({"c", "d"}), history_, 12);
    struct Case {
        const char* what;
        YARWorkspaceChangeLogAnchor from;
        bool truncated;
        std::vector<std::string> changes;
    } cases[] = {
        {"from the start", at(10), false, {"a", "b", "c", "d"}},
        {"an entry's own anchor resends it", at(11, 1), false, {"b", "c", "d"}},
        {"between entries", at(11, 2), false, {"c", "d"}},
        {"past the newest", at(13), false, {}},
        {"older than the start", at(9), true, {}},
        {"another history", YARWorkspaceChangeLogAnchor(common::Uuid::random(), 11), true, {}},
    };
    // Queries change nothing in the log, so the cases can share one log and run in any order.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = since(c.from);
        EXPECT_EQ(result.isTruncated(), c.truncated);
        EXPECT_EQ(result.changes.has_value(), !c.truncated);
        EXPECT_EQ(names(result.changes), c.changes);
        // The returned anchor is the newest one in every case, including the truncated ones and
        // the one that asks from beyond it.
        EXPECT_EQ(result.anchor, at(12, 0));
    }
}

TEST_F(ChangeLogTest, BatchesAtOneSequenceNumberCountSubSequencesAndANewHistoryEmptiesTheLog) {
    log_.addChanges(changes({"a"}), history_, 10);  // the start's own number: sub-sequence 1
    // An empty batch still takes an entry and a sub-sequence number, which is why the newest
    // anchor becomes 10.2.
    log_.addChanges(changes({}), history_, 10);
    EXPECT_EQ(onLog([&] { return log_.lastAnchor(); }), at(10, 2));
    log_.addChanges(changes({"b"}), history_, 11);
    EXPECT_EQ(onLog([&] { return log_.lastAnchor(); }), at(11, 0));

    const common::Uuid rebuilt = common::Uuid::random();
    // The sequence number drops from 11 to 3, yet the UUID alone decides that the history is new.
    log_.addChanges(changes({"c"}), rebuilt, 3);
    const YARWorkspaceChangeLogAnchor fresh(rebuilt, 3, 0);
    EXPECT_EQ(onLog([&] { return log_.entryCount(); }), 0u);
    EXPECT_EQ(onLog([&] { return log_.startAnchor(); }), fresh);
    auto result = since(fresh);
    EXPECT_FALSE(result.isTruncated());
    EXPECT_TRUE(names(result.changes).empty());
    // 11.0 was the newest anchor of the old history, but its UUID no longer matches the start, so
    // its higher sequence number does not help.
    EXPECT_TRUE(since(at(11)).isTruncated());
}

TEST_F(ChangeLogTest, TrimmingKeepsWhatIsNewerThanTheAcknowledgedAnchor) {
    // Each case gives the anchor to trim to, the number of entries left out of three, and the
    // start expected afterwards. That start is the anchor of the last dropped entry, or the old
    // start when nothing is dropped: trimming to 11.5 drops 11.0 and leaves the start there.
    struct Case {
        const char* what;
        YARWorkspaceChangeLogAnchor to;
        std::size_t entriesLeft;
        YARWorkspaceChangeLogAnchor start;
    };
    const std::vector<Case> cases{
        {"past every entry", at(20), 0, at(13)},
        {"to the middle entry", at(12), 1, at(12)},
        {"between entries", at(11, 5), 2, at(11)},
        {"older than the first entry", at(10, 5), 3, at(10)},
        {"not newer than the start", at(10), 3, at(10)},
        {"another history", YARWorkspaceChangeLogAnchor(common::Uuid::random(), 20), 3, at(10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Trimming alters the log, so each case builds its own instead of using the fixture's.
        YARWorkspaceChangeLog log{at(10)};
        log.addChanges(changes({"a"}), history_, 11);
        log.addChanges(changes({"b"}), history_, 12);
        log.addChanges(changes({"c"}), history_, 13);
        log.performClientWorkWithBlock([&] {
            // The trim asserts the log's queue, and the checks run in the same block so that they
            // read the state right after it.
            log.clearChangesUpToAnchor(c.to);
            EXPECT_EQ(log.entryCount(), c.entriesLeft);
            EXPECT_EQ(log.startAnchor(), c.start);
        });
    }
}

TEST_F(ChangeLogTest, ClearingMovesTheStartToTheNewestAnchor) {
    log_.addChanges(changes({"a"}), history_, 11);
    log_.addChanges(changes({"b"}), history_, 12);
    log_.performClientWorkWithBlock([&] { log_.clearAllChanges(); });
    EXPECT_EQ(onLog([&] { return log_.startAnchor(); }), at(12));
    // After the clear the start is 12.0, so 11.0 lies before it and can no longer be answered,
    // while 12.0 itself gets an empty, complete answer.
    EXPECT_TRUE(since(at(11)).isTruncated());
    EXPECT_FALSE(since(at(12)).isTruncated());
}

}  // namespace
}  // namespace yar

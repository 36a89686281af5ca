// Count validation: censuses as changes, a mismatch reported once until a match clears it,
// the notice only when the sender asks.

#include "daemons/contactferryd/sync/Validation.h"

#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"

namespace contactferryd {
namespace {

// An argument of nullopt leaves its field unset, which is how a test builds a message that carries
// only some of the counts.
const contactferry::ABSPBCountValidationObject& census(std::optional<std::int64_t> raw, std::optional<std::int64_t> unified,
                                                        std::optional<std::int64_t> favorites, bool showAlert) {
    // Holds every message until the process ends, so the returned reference stays valid after this
    // function's own pointer is gone.
    static std::vector<std::shared_ptr<contactferry::ABSPBCountValidationObject>> kept;
    auto m = std::make_shared<contactferry::ABSPBCountValidationObject>();
    if (raw) m->setRawCount(*raw);
    if (unified) m->setUnifiedCount(*unified);
    if (favorites) m->setFavoritesCount(*favorites);
    m->setShowAlert(showAlert);
    kept.push_back(m);
    return *m;
}

class CountValidationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The flag belongs to the process, not to the fixture, so a mismatch in an earlier test
        // would otherwise silence the first one here.
        ABSValidationSyncObject::resetReportedForTesting();
        add(3);
        // Links C1 to C0, so the three contacts C0, C1 and C2 unify to two: the linked pair and
        // C2.
        interface_.mutateSync([](contacts::ContactStore&, contacts::SaveRequest& r) {
            r.linkContact("C1", "C0");
            return false;
        });
    }
    void add(int n) {
        interface_.mutateSync([&](contacts::ContactStore&, contacts::SaveRequest& r) {
            for (int i = 0; i < n; ++i) {
                contacts::Contact c;
                // next_ runs on across calls, so a later add(1) creates C3 and does not reuse C0.
                c.identifier = "C" + std::to_string(next_++);
                r.addContact(c);
            }
            return false;
        });
    }

    // Members are initialised in declaration order, so the temporary root is in place before
    // interface_ asks for the shared instance.
    common::testing::TempDeviceRoot root_;
    ABSContactsInterface& interface_ = ABSContactsInterface::sharedInstance();
    ABSFavoritesFiles files_{.previous = std::nullopt};
    int next_ = 0;
};

TEST_F(CountValidationTest, ACensusCountsTheStoreAndTravelsAsAChange) {
    const ABSValidationSyncObject first(interface_, files_);
    EXPECT_EQ(first.rawContactCount(), 3);
    EXPECT_EQ(first.unifiedContactCount(), 2);
    EXPECT_EQ(first.favoritesCount(), 0);
    EXPECT_EQ(first.objectIdentifier(), "NYET");
    EXPECT_EQ(first.changeKind(), ChangeKind::Modify);
    // Equality looks at the three counts alone, so a second census of the unchanged store is
    // equal.
    EXPECT_TRUE(first == ABSValidationSyncObject(interface_, files_));
    auto envelope = contactferry::ABSPBSyncObject::fromData(*first.createProtobufWithOptions({}));
    ASSERT_TRUE(envelope && envelope->countValidationObject());
    EXPECT_EQ(envelope->countValidationObject()->rawCount(), 3);
    EXPECT_EQ(envelope->countValidationObject()->unifiedCount(), 2);
    // The test sets no cvAlertEnabled preference, so the message says false.
    EXPECT_FALSE(envelope->countValidationObject()->showAlert());
    // The new contact is linked to nothing: raw goes from 3 to 4 and unified from 2 to 3, and the
    // first census keeps its old numbers.
    add(1);
    EXPECT_FALSE(first == ABSValidationSyncObject(interface_, files_));
}

TEST_F(CountValidationTest, AMismatchIsReportedOnceUntilAMatchClearsIt) {
    common::log::Capture capture;
    const std::string_view kMismatch = "Census mismatch. Local: ";
    ABSValidationSyncObject::validateAgainst(census(3, 2, 0, false), interface_, files_);
    EXPECT_TRUE(capture.contains("Validation successful."));
    // Only the counts the message carries are compared.
    ABSValidationSyncObject::validateAgainst(census(std::nullopt, 9, std::nullopt, false), interface_, files_);
    // Unified is 2 here, so 9 is still a mismatch. The flag set by the call before makes this one
    // return before both the fault and the notice, although it asks for the notice.
    ABSValidationSyncObject::validateAgainst(census(std::nullopt, 9, std::nullopt, true), interface_, files_);
    EXPECT_EQ(capture.count({.text = kMismatch, .level = common::log::Level::Fault}), 1u);
    EXPECT_FALSE(capture.contains("census notice"));
    // With no counts to compare this is a match, which clears the flag so that the next mismatch
    // is reported again.
    ABSValidationSyncObject::validateAgainst(census(std::nullopt, std::nullopt, std::nullopt, true), interface_, files_);
    // Raw 4 against the local 3 is a new mismatch, bringing the faults to two and this time
    // reaching the notice.
    ABSValidationSyncObject::validateAgainst(census(4, std::nullopt, std::nullopt, true), interface_, files_);
    EXPECT_EQ(capture.count({.text = kMismatch}), 2u);
    // Asked for: the notice is attempted (no alert daemon runs here).
    EXPECT_TRUE(capture.contains("cannot show the census notice"));
}

}  // namespace
}  // namespace contactferryd

// The order of the passcode-requirement (nag) attempts, in process over a fresh device root (no
// device answers, so it counts as locked): each attempt's result is recorded in the order the
// attempts read the restrictions, not in the order their callers come back.
#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "daemons/tavrind/writers/TGRestrictionManagerWriter.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/Restrictions.h"

namespace tavrind::testing {
namespace {

namespace profiles = platform::profiles;
using common::Dictionary;
using common::Value;

// A recompute that read the restrictions before a truth came, coming back only after that
// truth's own (locked) attempt left the outstanding-nag marker, would take the marker away:
// the truth's requirement would then never be computed.
TEST(TGNagAttemptOrderTest, AnEarlierAttemptComingBackLastLeavesTheLaterAttemptsRecord) {
    common::testing::TempDeviceRoot root;
    auto& writer = TGRestrictionManagerWriter::sharedManager();
    std::uint64_t earlier = 0;
    (void)writer.recomputeNagMetadata(&earlier);

    const Dictionary restrictions{{std::string(profiles::kRestrictedBoolKey),
                                   Dictionary{{std::string(profiles::kFeatureCameraAllowed), Dictionary{{"value", Value(false)}}}}}};
    const std::string uuid = "UUID-CAMERA";
    ClientTruth truth;
    truth.restrictions = &restrictions;
    truth.clientUUID = &uuid;
    const auto outcome = writer.setClientRestrictions(truth);
    ASSERT_TRUE(outcome.success);
    const std::uint64_t later = outcome.changes.nagAttempt;
    ASSERT_LT(earlier, later);

    std::vector<std::uint64_t> recorded;
    for (const std::uint64_t attempt : {later, earlier})
        writer.recordNagAttempt(attempt, [&recorded, attempt] { recorded.push_back(attempt); });
    EXPECT_EQ(recorded, std::vector<std::uint64_t>{later});

    // A newer attempt is recorded again.
    std::uint64_t next = 0;
    (void)writer.recomputeNagMetadata(&next);
    writer.recordNagAttempt(next, [&recorded, next] { recorded.push_back(next); });
    EXPECT_EQ(recorded, (std::vector<std::uint64_t>{later, next}));
}

}  // namespace
}  // namespace tavrind::testing

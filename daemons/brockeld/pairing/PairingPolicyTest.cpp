#include "daemons/brockeld/pairing/PairingPolicy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "daemons/brockeld/pairing/PairRecords.h"
#include "daemons/brockeld/pairing/PairingExpiry.h"
#include "daemons/brockeld/pairing/PairingTestSupport.h"

namespace brockeld {
namespace {

using testing::dict;
namespace stdfs = std::filesystem;

class PairingPolicyTest : public testing::PairingTest {};

TEST_F(PairingPolicyTest, GateAnswersDecideFlagsAndUnknownAnswersRefuse) {
    struct Case {
        int answer;
        bool allowed, skip, challenge;
    } cases[] = {
        {kTGNo, false, false, false},
        {kTGYesWithPrompt, true, false, false},
        {kTGYesWithoutPrompt, true, true, false},
        {kTGChallenge, true, false, true},
        {7, false, true, true},  // unknown: the flags keep what they held
    };
    for (const Case& c : cases) {
        gate_ = c.answer;
        bool skip = true, challenge = true;
        EXPECT_EQ(tg_allow_pairing(nullptr, store_, nullptr, &skip, &challenge), c.allowed) << c.answer;
        EXPECT_EQ(skip, c.skip) << c.answer;
        EXPECT_EQ(challenge, c.challenge) << c.answer;
    }
}

TEST_F(PairingPolicyTest, BeforeSetupHasFinishedEveryStartForgetsAllPairing) {
    const auto escrow = common::fs::hostPath(kEscrowRecordsPath) / "HOST-1.plist";
    auto seed = [&] {
        ASSERT_EQ(store_pair_record(store_, dict({{"HostID", "HOST-1"}, {"SystemBUID", "SYSTEM-1"}})), 0);
        pairing_queue().sync([] {
            pairing_trust_state().host_identifier = "SYSTEM-2";
            add_untrusted_host("SYSTEM-2");
        });
        stdfs::create_directories(escrow.parent_path());
        std::ofstream(escrow) << "secret";
    };
    seed();
    const auto key = copy_pairing_public_key();
    ASSERT_TRUE(key);

    resetPairingState(store_);
    EXPECT_TRUE(copy_pair_record_exists(common::Value("HOST-1"))) << "setup has finished: nothing changes";
    EXPECT_EQ(copy_pairing_public_key(), key);

    platform_.preferences.erase("com.tamsor.tiklowelko/SetupDone");
    resetPairingState(store_);
    EXPECT_FALSE(copy_pair_record_exists(common::Value("HOST-1")));
    pairing_queue().sync([] { EXPECT_FALSE(is_untrusted_host("SYSTEM-2")); });
    EXPECT_FALSE(stdfs::exists(escrow));
    const auto fresh = copy_pairing_public_key();
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, key) << "a new pairing key";
}

}  // namespace
}  // namespace brockeld

#include "daemons/brockeld/pairing/PairingExpiry.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/core/Time.h"
#include "common/log/Capture.h"
#include "common/log/Logging.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "daemons/brockeld/pairing/PairRecords.h"
#include "daemons/brockeld/pairing/PairingTestSupport.h"
#include "daemons/brockeld/services/PairedPeers.h"

namespace brockeld {
namespace {

using common::Value;
using testing::dict;

class PairingExpiryTest : public testing::PairingTest {
protected:
    static void setDate(const std::string& host, Value date) {
        auto prefs = common::prefs::Preferences::forDomain(kPairingDatesDomain);
        ASSERT_TRUE(prefs && prefs->setValue(host, std::move(date)));
    }
    void storeRecord(const std::string& host) { ASSERT_EQ(store_pair_record(store_, dict({{"HostID", host}})), 0); }
    // An escrow record as the escrowing side leaves it (brockeld never writes one).
    static std::filesystem::path writeEscrowRecord(const std::string& host, Value secret) {
        const auto path = common::fs::hostPath(kEscrowRecordsPath) / (host + ".plist");
        std::filesystem::create_directories(path.parent_path());
        auto bytes = common::plist::writeXml(dict({{"BagBag", std::move(secret)}}));
        EXPECT_TRUE(bytes && common::fs::writeFileAtomically(path, *bytes));
        return path;
    }
    static constexpr auto kUnlocked = [] { return true; };
    static inline const common::Bytes kSecret{'s', 'e', 'c', 'r', 'e', 't'};
};

TEST_F(PairingExpiryTest, SweepForgetsHostsPastThirtyDaysAndUndatable) {
    // A margin below the boundary keeps the clock's progress during the test from deciding.
    struct Case {
        const char* host;
        Value date;
        bool kept;
    } cases[] = {
        {"1", Value(common::nowUnix() - kPairingExpirySeconds - 1), false},
        {"2", Value(common::nowUnix() - kPairingExpirySeconds + 5), true},
        {"3", Value("last week"), false},
        {"4", Value(common::nowUnix()), true},
    };
    for (const auto& c : cases) {
        storeRecord(c.host);
        setDate(c.host, c.date);
    }
    auto dates = copy_paired_hosts_and_dates();
    ASSERT_TRUE(dates);
    for (const auto& c : cases) {
        EXPECT_EQ(dates->count(c.host) == 1, c.kept) << c.host;
        EXPECT_EQ(copy_pair_record_exists(Value(c.host)), c.kept) << c.host;
    }
}

TEST_F(PairingExpiryTest, FirstStartWithDatesDatesEveryRecordNow) {
    storeRecord("10");
    storeRecord("11");
    auto prefs = common::prefs::Preferences::forDomain(kPairingDatesDomain);
    ASSERT_TRUE(prefs && prefs->removeValue("10") && prefs->removeValue("11"));
    initialize_pairing_expirations();
    for (const char* host : {"10", "11"}) {
        double date = 0;
        ASSERT_TRUE(get_last_paired_date(host, &date)) << host;
        EXPECT_NEAR(date, common::nowUnix(), 60) << host;
    }
}

TEST_F(PairingExpiryTest, ForgettingAHostTakesItsEscrowRecordAndPeerEntryOnly) {
    storeRecord("H1");
    const auto forgotten = writeEscrowRecord("H1", Value(kSecret));
    const auto kept = writeEscrowRecord("H2", Value(kSecret));
    for (const char* host : {"H1", "H2"}) {
        paired_peer peer;
        peer.identifier = std::string("peer-") + host;
        peer.info = dict({{"HostID", host}});
        ASSERT_TRUE(save_paired_peer(peer));
    }
    remove_pairing_info_for_host("H1");
    EXPECT_FALSE(copy_pair_record_exists(Value("H1")));
    EXPECT_FALSE(std::filesystem::exists(forgotten));
    EXPECT_TRUE(std::filesystem::exists(kept));
    auto peers = copy_paired_peers();
    ASSERT_TRUE(peers);
    for (const auto& peer : *peers)
        EXPECT_EQ(peer.info.stringAt("HostID") != nullptr, peer.identifier == "peer-H2") << peer.identifier;
}

// A record that cannot be deleted is explained by its owner and mode and its folder's; a missing
// one is no failure.
TEST_F(PairingExpiryTest, EscrowRecordThatCannotBeDeletedIsDescribedInTheLog) {
    const auto stuck = common::fs::hostPath(kEscrowRecordsPath) / "H1.plist";
    std::filesystem::create_directories(stuck / "inside");  // unlink refuses a folder
    const bool privateShown = common::log::privateDataShown();
    common::log::setPrivateDataShown(true);  // the paths are private values
    common::log::Capture log;
    destroy_escrow_record("H1");
    EXPECT_TRUE(log.contains("Could not unlink " + stuck.string() + ": ")) << log.dump();
    EXPECT_TRUE(log.contains("stat " + stuck.string() + " uid=")) << log.dump();
    EXPECT_TRUE(log.contains("stat " + stuck.parent_path().string() + " uid=")) << log.dump();

    log.clear();
    destroy_escrow_record("H2");
    EXPECT_FALSE(log.contains("Could not unlink")) << log.dump();
    EXPECT_FALSE(log.contains("stat ")) << log.dump();
    common::log::setPrivateDataShown(privateShown);
}

TEST_F(PairingExpiryTest, EscrowSecretIsReadOnlyOnceTheDeviceWasUnlocked) {
    writeEscrowRecord("H1", Value(kSecret));
    writeEscrowRecord("H3", Value("not data"));
    bool locked = false;
    EXPECT_FALSE(copy_escrow_key("H1", [] { return false; }, &locked));
    EXPECT_TRUE(locked);
    struct Case {
        const char* host;
        std::optional<common::Bytes> secret;
    } cases[] = {
        {"H1", kSecret},
        {"/elsewhere/H1", kSecret},  // only the last path component names the file
        {"H2", std::nullopt},        // no record
        {"H3", std::nullopt},        // not data
        {"..", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(copy_escrow_key(c.host, kUnlocked, &locked), c.secret) << c.host;
        EXPECT_FALSE(locked) << c.host;
    }
}

TEST_F(PairingExpiryTest, EscrowUnlockTellsAnUnreadableBagFromAWrongSecret) {
    const common::Bytes bag = platform::keybag::EscrowBag::create(kSecret);
    std::optional<platform::keybag::EscrowBag> unlocked;
    std::string error;
    ASSERT_TRUE(unlock_with_escrow(&unlocked, kSecret, bag, &error));
    ASSERT_TRUE(unlocked);
    EXPECT_TRUE(unlocked->unlocked());

    EXPECT_FALSE(unlock_with_escrow(nullptr, common::Bytes{'o', 't', 'h', 'e', 'r'}, bag, &error));
    EXPECT_EQ(error, "EscrowFailure");
    EXPECT_FALSE(unlock_with_escrow(nullptr, kSecret, common::Bytes{1, 2, 3}, &error));
    EXPECT_EQ(error, "Failure");
}

}  // namespace
}  // namespace brockeld

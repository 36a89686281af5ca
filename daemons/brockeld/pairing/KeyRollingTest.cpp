#include "daemons/brockeld/pairing/KeyRolling.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "daemons/brockeld/pairing/AutomationRoot.h"
#include "daemons/brockeld/pairing/PairRecords.h"
#include "daemons/brockeld/pairing/PairingExpiry.h"
#include "daemons/brockeld/pairing/PairingTestSupport.h"
#include "daemons/brockeld/services/PairedPeers.h"

namespace brockeld {
namespace {

using common::Value;
namespace stdfs = std::filesystem;

const std::string kAutomationPreference = std::string(kDaemonPreferences) + "/" + std::string(kAutomationRootPreference);

// A device paired with one host (record, escrow record, a PIN-paired peer naming it) that also
// refused another; the release the store last saw is set by each test.
class KeyRollingTest : public testing::PairingTest {
protected:
    void pairEverything() {
        ASSERT_EQ(store_pair_record(store_, host_->deviceRecord()), 0);
        pairing_queue().sync([] { add_untrusted_host("refused"); });
        const auto escrow = common::fs::hostPath(kEscrowRecordsPath) / (host_->hostId + ".plist");
        stdfs::create_directories(escrow.parent_path());
        ASSERT_TRUE(common::fs::writeFileAtomically(escrow, std::string_view("bag")));
        ASSERT_TRUE(save_paired_peer({.identifier = "peer",
                                      .info = Value(common::Dictionary{{"HostID", Value(host_->hostId)}}),
                                      .access = Value(common::Dictionary{{"com.tamsor.developer", Value(true)}})}));
    }
    void lastSeen(std::optional<Value> release) {
        if (release) data_ark_set(store_, std::nullopt, kDarkProductVersionKey, *release);
        else data_ark_remove(store_, std::nullopt, kDarkProductVersionKey);
    }
    bool paired() const { return copy_pair_record_exists(Value(host_->hostId)); }
    bool refusalKept() {
        bool kept = false;
        pairing_queue().sync([&] { kept = is_untrusted_host("refused"); });
        return kept;
    }
    bool escrowKept() const { return !stdfs::is_empty(common::fs::hostPath(kEscrowRecordsPath)); }
    static bool peerNamesHost() {
        auto peers = copy_paired_peers();
        return peers && peers->size() == 1 && peers->front().info.find("HostID");
    }
    std::optional<Value> releaseSeen() { return data_ark_copy(store_, std::nullopt, kDarkProductVersionKey); }
};

TEST_F(KeyRollingTest, OnlyAnUpgradeFromBeforeTheFirstKeptReleaseDropsEveryPairing) {
    struct Case {
        std::optional<Value> previous;
        bool kept;
    } cases[] = {
        {Value("9.1"), true},    // no upgrade
        {Value("4.2"), true},    // the first kept release
        {Value("4.10"), true},   // compared as numbers, not text
        {Value("10.0"), true},
        {Value("4.1.9"), false},
        {Value("3.2"), false},
        {Value(42), false},      // not a release
        {std::nullopt, false},   // never seen: an old release
    };
    for (const auto& c : cases) {
        const std::string name = c.previous ? c.previous->description() : "none";
        pairEverything();
        lastSeen(c.previous);
        const auto key = copy_pairing_public_key();
        ASSERT_TRUE(roll_keys(store_, platform_)) << name;
        EXPECT_EQ(paired(), c.kept) << name;
        EXPECT_EQ(refusalKept(), c.kept) << name;
        EXPECT_EQ(escrowKept(), c.kept) << name;
        EXPECT_EQ(peerNamesHost(), c.kept) << name;
        EXPECT_EQ(copy_pairing_public_key() == key, c.kept) << name << ": a new key only when pairings go";
        EXPECT_EQ(releaseSeen(), Value("9.1")) << name;
    }
}

TEST_F(KeyRollingTest, TheReleaseSeenIsSavedSoTheNextStartKeepsTheNewPairings) {
    lastSeen(Value("3.0"));
    ASSERT_TRUE(roll_keys(store_, platform_));
    pairEverything();
    const auto key = copy_pairing_public_key();
    data_ark_free(store_);
    store_ = lockstart_local(platform_);
    EXPECT_TRUE(paired());
    EXPECT_EQ(copy_pairing_public_key(), key);
}

TEST_F(KeyRollingTest, AReleaseThatCannotBeReadIsNotTakenForAnOldOne) {
    pairEverything();
    platform_.properties.erase("ProductVersion");
    ASSERT_TRUE(roll_keys(store_, platform_));
    EXPECT_EQ(releaseSeen(), Value("9.1"));
    platform_.properties["ProductVersion"] = "9.1";
    ASSERT_TRUE(roll_keys(store_, platform_));
    EXPECT_TRUE(paired());
}

TEST_F(KeyRollingTest, AHostUnderTheAutomationRootKeepsEveryPairing) {
    // Another host, paired under its own root, is kept along with the automation host.
    auto other = peers::host::makeHostPairRecord(*copy_pairing_public_key());
    ASSERT_TRUE(other);
    ASSERT_EQ(store_pair_record(store_, other->deviceRecord()), 0);
    // The setting as data and as text, with other line breaks than the record's copy.
    const common::Bytes pem = host_->rootCertificate.toPem();
    std::string crlf;
    for (char ch : pem) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    for (const Value& setting : {Value(pem), Value(crlf)}) {
        platform_.preferences.insert_or_assign(kAutomationPreference, setting);
        pairEverything();
        lastSeen(std::nullopt);
        const auto key = copy_pairing_public_key();
        ASSERT_TRUE(roll_keys(store_, platform_));
        EXPECT_TRUE(paired());
        EXPECT_TRUE(copy_pair_record_exists(Value(other->hostId)));
        EXPECT_TRUE(refusalKept());
        EXPECT_EQ(copy_pairing_public_key(), key);
        EXPECT_EQ(releaseSeen(), Value("9.1"));
    }

    // Without the setting the built-in root applies, which no test host has.
    platform_.preferences.erase(kAutomationPreference);
    ASSERT_TRUE(copy_automation_root_certificate(platform_));
    lastSeen(std::nullopt);
    ASSERT_TRUE(roll_keys(store_, platform_));
    EXPECT_FALSE(paired());
    EXPECT_FALSE(copy_pair_record_exists(Value(other->hostId)));
}

TEST_F(KeyRollingTest, AnAutomationRootThatIsNoCertificateFailsTheRollAndDropsNothing) {
    platform_.preferences.insert_or_assign(kAutomationPreference, Value("not a certificate"));
    pairEverything();
    lastSeen(Value("3.0"));
    EXPECT_FALSE(roll_keys(store_, platform_));
    EXPECT_TRUE(paired());
    EXPECT_TRUE(refusalKept());
    EXPECT_EQ(releaseSeen(), Value("3.0")) << "tried again at the next start";

    lastSeen(Value("5.0"));
    EXPECT_TRUE(roll_keys(store_, platform_)) << "a kept release needs no automation root";
}

// A first start on a device whose automation root setting holds no certificate.
void startWithBrokenAutomationRoot() {
    common::testing::TempDeviceRoot root;
    testing::FakePlatform platform;
    platform.properties.insert_or_assign("ProductVersion", Value("9.1"));
    platform.preferences.insert_or_assign(kAutomationPreference, Value("not a certificate"));
    lockstart_local(platform);
}

TEST(KeyRollingStartTest, StartUpEndsWhenThePairingsCannotBeRolled) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(startWithBrokenAutomationRoot(), "");
}

}  // namespace
}  // namespace brockeld

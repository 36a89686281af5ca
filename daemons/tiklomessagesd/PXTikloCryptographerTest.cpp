// The device salt's keychain item and the recipient digests made with it, over a keychain in a
// fresh device root.

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "daemons/tiklomessagesd/PXDeviceSaltItem.h"
#include "daemons/tiklomessagesd/PXTikloCryptographer.h"
#include "platform/messagingclient/Diagnostics.h"
#include "platform/security/Digest.h"
#include "platform/security/Keychain.h"
#include "platform/security/SecurityStatus.h"

namespace tiklomessagesd {
namespace {

namespace security = platform::security;
namespace mc = platform::messagingclient;

common::Bytes bytesOf(std::string_view text) { return common::Bytes(text.begin(), text.end()); }

class PXTikloCryptographerTest : public ::testing::Test {
protected:
    // Opens the keychain with explicit groups and a lock state under the test's control, so
    // neither the device's state nor the test's own entitlements play a part.
    void SetUp() override {
        security::KeychainOptions options;
        // Reads the member at each call, so a test can lock and unlock the keychain after it was
        // opened.
        options.lockState = [this] { return lockState_; };
        options.accessGroups = std::vector<std::string>{std::string(kTextInputAccessGroup)};
        auto keychain = security::Keychain::open(std::move(options));
        ASSERT_TRUE(keychain);
        keychain_ = std::move(*keychain);
    }
    std::vector<std::string> loggedTexts() {
        std::vector<std::string> texts;
        // Only event records are taken, so each ordinary line appears once and the texts can be
        // compared as a plain list.
        for (const common::Value& record : mc::diagnosticRecords())
            if (*record.stringAt("kind") == "event") texts.push_back(*record.stringAt("text"));
        return texts;
    }

    // Declared first, so the device root exists before the keychain is opened in it and is removed
    // after the keychain has closed.
    common::testing::TempDeviceRoot root_;
    security::LockState lockState_ = security::LockState::Unlocked;
    std::shared_ptr<security::Keychain> keychain_;
};

TEST_F(PXTikloCryptographerTest, TheFirstSaltIsAddedAndLaterOnesReplaceItWhileLockedWritesFail) {
    // The first store finds no item and adds one; the second matches that item and updates it,
    // which the two different log lines show.
    storeDeviceSalt(*keychain_, bytesOf("first"));
    storeDeviceSalt(*keychain_, bytesOf("second"));
    auto stored = keychain_->copyMatching(deviceSaltQuery());
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ(stored->front().data, bytesOf("second"));
    EXPECT_EQ(stored->front().accessibility, security::Accessibility::WhenUnlocked);
    lockState_ = security::LockState::Locked;
    storeDeviceSalt(*keychain_, bytesOf("third"));
    // The third line speaks of a failed update, not a failed write: being locked is not taken for
    // a missing item, so no add is tried.
    EXPECT_EQ(loggedTexts(), (std::vector<std::string>{"Successfully saved deviceSalt", "Successfully updated deviceSalt",
                                                       "Failed to update deviceSalt in keychain. OSStatus errorCode -25308"}));
    lockState_ = security::LockState::Unlocked;
    // Read after unlocking, to show that the refused store left the earlier salt whole.
    EXPECT_EQ(keychain_->copyFirst(deviceSaltQuery())->data, bytesOf("second"));
}

TEST_F(PXTikloCryptographerTest, DigestsAreTheUnpaddedHexOfTheSaltedNameAndOnlyTheLastNameIsCached) {
    PXTikloCryptographer cryptographer(keychain_);
    EXPECT_EQ(cryptographer.stringDigestForName("alice"), std::nullopt);  // no salt yet
    EXPECT_EQ(cryptographer.stringDigestForName(""), std::nullopt);
    // One read, for "alice", which found nothing; the empty name returns before the keychain is
    // asked.
    EXPECT_EQ(cryptographer.keychainReadsForTesting(), 1u);
    storeDeviceSalt(*keychain_, bytesOf("pepper"));

    auto alice = cryptographer.stringDigestForName("alice");
    ASSERT_TRUE(alice);
    EXPECT_EQ(*alice, recipientDigest("alice", bytesOf("pepper")));
    EXPECT_EQ(cryptographer.stringDigestForName("alice"), alice);
    // The second request for "alice" was answered from the remembered pair, so only one digest was
    // computed.
    EXPECT_EQ(cryptographer.digestsForTesting(), 1u);
    EXPECT_EQ(cryptographer.keychainReadsForTesting(), 2u);  // found once, kept
    (void)cryptographer.stringDigestForName("bob");
    (void)cryptographer.stringDigestForName("alice");
    // One each for "alice", "bob" and "alice" again, since "bob" had taken the single remembered
    // place. The salt was already held, so the reads stay at two.
    EXPECT_EQ(cryptographer.digestsForTesting(), 3u);
    EXPECT_EQ(cryptographer.keychainReadsForTesting(), 2u);
    // A salt stored later reaches only a new cryptographer.
    storeDeviceSalt(*keychain_, bytesOf("salt2"));
    // "carol" has not been asked for before, so this digest is newly computed and shows which salt
    // is in use, not a remembered answer.
    EXPECT_EQ(cryptographer.stringDigestForName("carol"), recipientDigest("carol", bytesOf("pepper")));

    // Each byte in "%x": SHA-1 of "abc" begins a9 99 3e 36 47 06 81 6a ...
    EXPECT_TRUE(recipientDigest("abc", {}).starts_with("a9993e36476816a"));
    // Padded hex of SHA-1 would be exactly 40 characters. Here the byte 06 gives just "6", so "47
    // 06 81 6a" becomes "476816a".
    EXPECT_LT(recipientDigest("abc", {}).size(), 40u);
    // The expected text is built from the joined bytes "namesalt", which fixes the order: name
    // first, then salt, with nothing between them.
    const common::Bytes sha = security::digest(security::DigestAlgorithm::Sha1, bytesOf("namesalt"));
    std::string expected;
    for (std::uint8_t b : sha) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%x", b);
        expected += hex;
    }
    EXPECT_EQ(recipientDigest("name", bytesOf("salt")), expected);
}

TEST_F(PXTikloCryptographerTest, AGroupOutsideTheEntitlementIsRefused) {
    security::KeychainItem item;
    item.itemClass = security::ItemClass::Key;
    item.label = "deviceSalt";
    item.accessGroup = "com.example.other";
    item.keyType = security::KeyType::Opaque;
    item.data = bytesOf("x");
    // The keychain was opened for one group only, so adding an item to another is refused with
    // this status.
    EXPECT_EQ(security::statusCodeOf(keychain_->add(item)), -34018);
    security::KeychainQuery query = deviceSaltQuery();
    query.accessGroup = "com.example.other";
    EXPECT_EQ(security::statusCodeOf(keychain_->copyMatching(query)), -34018);
    // With no group named, the query is refused with the same status; it does not fall back to the
    // entitled group.
    query.accessGroup.reset();
    EXPECT_EQ(security::statusCodeOf(keychain_->copyMatching(query)), -34018);
}

}  // namespace
}  // namespace tiklomessagesd

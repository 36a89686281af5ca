/*
 * Tests escrow bags through their public calls, with no fixture or shared state beyond one
 * constant secret. The first test makes a bag, alters copies of its data or the secret, and runs
 * each case through a helper that parses and unlocks; the second checks that a supplied key comes
 * back unchanged.
 */
#include "platform/keybag/EscrowBag.h"

#include <gtest/gtest.h>

namespace platform::keybag {
namespace {

const common::Bytes kSecret{'e', 's', 'c', 'r', 'o', 'w', '-', 's', 'e', 'c', 'r', 'e', 't'};

// Gives 0 for a bag that opens, otherwise the code from whichever step failed, parsing or
// unlocking. It also checks that unlocked() agrees with the outcome of unlock.
std::int64_t unlockError(const common::Bytes& data, const common::Bytes& secret) {
    auto bag = EscrowBag::fromData(data);
    if (!bag) return bag.error().code();
    auto unlocked = bag->unlock(secret);
    if (!unlocked) {
        EXPECT_FALSE(bag->unlocked());
        return unlocked.error().code();
    }
    EXPECT_TRUE(bag->unlocked());
    return 0;
}

TEST(EscrowBagTest, OnlyItsSecretUnlocksAnIntactBag) {
    const common::Bytes data = EscrowBag::create(kSecret);
    ASSERT_FALSE(data.empty());
    EXPECT_NE(data, EscrowBag::create(kSecret)) << "each bag has its own salt and key";

    // Works on a copy, so the intact data stays usable for the other cases.
    auto flipped = [&](std::size_t at) {
        common::Bytes altered = data;
        altered.at(at) ^= 0x01;
        return altered;
    };
    common::Bytes noIterations = data;
    // Bytes 5 to 8 hold the iteration count. Zero is below the accepted range, and four 0xff bytes
    // make 4294967295, far above the limit of 1000000.
    std::fill(noIterations.begin() + 5, noIterations.begin() + 9, 0);
    common::Bytes endlessIterations = data;
    std::fill(endlessIterations.begin() + 5, endlessIterations.begin() + 9, 0xff);
    struct Case {
        const char* what;
        common::Bytes data, secret;
        std::int64_t error;
    } cases[] = {
        {"its secret", data, kSecret, 0},
        {"another secret", data, common::Bytes{'w', 'r', 'o', 'n', 'g'}, kEscrowBagWrongSecret},
        {"no secret", data, {}, kEscrowBagWrongSecret},
        {"a salt byte altered", flipped(10), kSecret, kEscrowBagWrongSecret},
        {"the wrapped key altered", flipped(data.size() - 1), kSecret, kEscrowBagWrongSecret},
        {"another magic", flipped(0), kSecret, kEscrowBagBadFormat},
        {"another version", flipped(4), kSecret, kEscrowBagBadFormat},
        {"cut short", common::Bytes(data.begin(), data.end() - 1), kSecret, kEscrowBagBadFormat},
        {"no data", {}, kSecret, kEscrowBagBadFormat},
        {"no iterations", noIterations, kSecret, kEscrowBagBadFormat},
        {"an unbounded iteration count", endlessIterations, kSecret, kEscrowBagBadFormat},
    };
    for (const auto& c : cases) EXPECT_EQ(unlockError(c.data, c.secret), c.error) << c.what;
}

TEST(EscrowBagTest, ABagAroundAGivenKeyOpensToThatKey) {
    const common::Bytes key(kEscrowBagKeySize, 0x5a);
    const common::Bytes data = EscrowBag::createWithKey(kSecret, key);
    auto bag = EscrowBag::fromData(data);
    ASSERT_TRUE(bag);
    EXPECT_TRUE(bag->key().empty()) << "locked";
    ASSERT_TRUE(bag->unlock(kSecret));
    EXPECT_EQ(bag->key(), key);
    EXPECT_TRUE(EscrowBag::createWithKey(kSecret, common::Bytes(kEscrowBagKeySize - 1, 1)).empty()) << "a key of another size";
}

}  // namespace
}  // namespace platform::keybag

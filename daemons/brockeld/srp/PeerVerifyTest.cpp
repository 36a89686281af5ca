/*
 * Checks that signatures and key agreement work between matching keys and that altered, malformed
 * or degenerate input is refused. The keys are freshly generated on each run, so the tests compare
 * results with each other and not with fixed vectors.
 */
#include "daemons/brockeld/srp/PeerVerify.h"

#include <gtest/gtest.h>

namespace brockeld::srp {
namespace {

TEST(PeerVerifyTest, SignaturesHoldOnlyForTheirKeyAndMessage) {
    auto key = LongTermKey::generate();
    auto other = LongTermKey::generate();
    ASSERT_TRUE(key && other);
    const common::Bytes message{'h', 'e', 'l', 'l', 'o'};
    auto signature = key->sign(message);
    ASSERT_TRUE(signature);
    EXPECT_TRUE(verifySignature(key->publicKey(), message, *signature));

    common::Bytes tampered = *signature;
    tampered[10] ^= 1;
    const common::Bytes truncatedKey(key->publicKey().begin(), key->publicKey().end() - 1);
    // Each row spoils one input and leaves the other two valid, so a refusal can only come from
    // the named change.
    struct Case {
        const char* what;
        common::Bytes publicKey, message, signature;
    } refused[] = {
        {"another key", other->publicKey(), message, *signature},
        {"another message", key->publicKey(), common::Bytes{'h', 'e', 'l', 'l', 'O'}, *signature},
        {"a changed signature", key->publicKey(), message, tampered},
        {"a short key", truncatedKey, message, *signature},
        {"no signature", key->publicKey(), message, {}},
    };
    for (const auto& c : refused) EXPECT_FALSE(verifySignature(c.publicKey, c.message, c.signature)) << c.what;

    // The seed alone restores the key.
    auto restored = LongTermKey::fromSeed(key->seed());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->publicKey(), key->publicKey());
    // One byte short of the 32 that a seed needs.
    EXPECT_FALSE(LongTermKey::fromSeed(common::Bytes(31, 1)));
}

TEST(PeerVerifyTest, BothEndsAgreeAndLowOrderKeysAreRefused) {
    auto host = EphemeralKey::generate();
    auto device = EphemeralKey::generate();
    ASSERT_TRUE(host && device);
    auto atHost = host->agree(device->publicKey());
    auto atDevice = device->agree(host->publicKey());
    ASSERT_TRUE(atHost && atDevice);
    EXPECT_EQ(*atHost, *atDevice);
    // Both calls name the host's key first, as the key derivation depends on the order.
    EXPECT_EQ(verifiedSessionKey(*atHost, host->publicKey(), device->publicKey()),
              verifiedSessionKey(*atDevice, host->publicKey(), device->publicKey()));

    common::Bytes orderTwo(kPeerKeyBytes, 0);
    orderTwo[0] = 1;  // u = 1: a point of small order
    // The first two keys have the right length but lead to an all-zero secret; the 16-byte one is
    // refused for its length before any agreement is tried.
    for (const auto& bad : {common::Bytes(kPeerKeyBytes, 0), orderTwo, common::Bytes(16, 9)})
        EXPECT_FALSE(device->agree(bad));
}

}  // namespace
}  // namespace brockeld::srp

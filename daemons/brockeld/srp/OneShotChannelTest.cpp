/*
 * Checks the one-shot channel by sealing on one end and opening on the other. The fixture builds a
 * device end and a host end from the same 64-byte key, so a refusal in a test comes from what that
 * test changed. The cases cover both directions, the empty message, fresh nonces, and messages
 * that are altered, sent back or opened under other keys.
 */
#include <gtest/gtest.h>

#include "daemons/brockeld/srp/OneShotChannel.h"

namespace brockeld::srp {
namespace {

class OneShotChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        SharedKey key(common::Bytes(64, 0x5a));
        auto device = OneShotChannel::create(key, ChannelEnd::Device);
        auto host = OneShotChannel::create(key, ChannelEnd::Host);
        ASSERT_TRUE(device && host);
        device_.emplace(std::move(*device));
        host_.emplace(std::move(*host));
    }

    const common::Bytes plaintext_{'{', 'K', 'e', 'y', '}'};
    // Optional because the channel has no public default constructor; SetUp fills both in once
    // create has succeeded.
    std::optional<OneShotChannel> device_;
    std::optional<OneShotChannel> host_;
};

TEST_F(OneShotChannelTest, EachDirectionOpensWhatTheOtherEndSealed) {
    auto fromHost = host_->seal(plaintext_);
    ASSERT_TRUE(fromHost);
    EXPECT_EQ(fromHost->payload.size(), plaintext_.size() + kOneShotTagBytes);
    EXPECT_EQ(fromHost->nonce.size(), kOneShotNonceBytes);
    auto opened = device_->open(fromHost->payload, fromHost->nonce);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, plaintext_);

    auto fromDevice = device_->seal(plaintext_);
    ASSERT_TRUE(fromDevice);
    auto reply = host_->open(fromDevice->payload, fromDevice->nonce);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, plaintext_);
}

TEST_F(OneShotChannelTest, AnEmptyPlaintextIsJustTheTag) {
    auto sealed = device_->seal({});
    ASSERT_TRUE(sealed);
    // No ciphertext precedes the tag, so this is the shortest payload that open accepts.
    EXPECT_EQ(sealed->payload.size(), kOneShotTagBytes);
    auto opened = host_->open(sealed->payload, sealed->nonce);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->empty());
}

TEST_F(OneShotChannelTest, EveryMessageGetsAFreshNonce) {
    auto first = device_->seal(plaintext_);
    auto second = device_->seal(plaintext_);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->nonce, second->nonce);
    // Key and plaintext are the same both times, so the payloads can differ only through the
    // nonce.
    EXPECT_NE(first->payload, second->payload);
}

TEST_F(OneShotChannelTest, TamperedReflectedOrForeignMessagesAreRefused) {
    auto sealed = host_->seal(plaintext_);
    ASSERT_TRUE(sealed);
    struct Case {
        const char* name;
        common::Bytes payload;
        common::Bytes nonce;
    };
    // Takes its bytes by value, so the sealed original stays intact for the other cases and for
    // the checks after the loop.
    auto flip = [](common::Bytes bytes, size_t at) {
        bytes[at] ^= 0x01;
        return bytes;
    };
    const common::Bytes& p = sealed->payload;
    const common::Bytes& n = sealed->nonce;
    // The 15-byte payload and the short nonce fail the length checks. The cut ciphertext is 20
    // bytes, still long enough for a tag, so there it is the tag check that must refuse.
    const Case cases[] = {
        {"flipped ciphertext", flip(p, 0), n},
        {"flipped tag", flip(p, p.size() - 1), n},
        {"flipped nonce", p, flip(n, 3)},
        {"15-byte payload", common::Bytes(p.end() - 15, p.end()), n},
        {"ciphertext cut", common::Bytes(p.begin() + 1, p.end()), n},
        {"short nonce", p, common::Bytes(n.begin(), n.end() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(device_->open(c.payload, c.nonce));
    }
    // The host's own message is not accepted back by the host (separate keys per direction).
    EXPECT_FALSE(host_->open(p, n));
    // Nor by a device that paired with another key.
    auto stranger = OneShotChannel::create(SharedKey(common::Bytes(64, 0x11)), ChannelEnd::Device);
    ASSERT_TRUE(stranger);
    EXPECT_FALSE(stranger->open(p, n));
    // Nor as a handshake message under the same key: the two kinds never stand in for each other.
    auto handshake = OneShotChannel::create(SharedKey(common::Bytes(64, 0x5a)), ChannelEnd::Device, ChannelPurpose::Handshake);
    ASSERT_TRUE(handshake);
    EXPECT_FALSE(handshake->open(p, n));
}

// A default SharedKey is empty, and create turns it down before deriving anything.
TEST(OneShotChannelCreateTest, NeedsASharedKey) { EXPECT_FALSE(OneShotChannel::create(SharedKey(), ChannelEnd::Device)); }

}  // namespace
}  // namespace brockeld::srp

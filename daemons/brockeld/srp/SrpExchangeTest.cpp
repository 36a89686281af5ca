/*
 * Runs SrpServer and SrpClient against each other in one process, passing the challenge and the
 * proofs by hand where a real exchange would send them. The tests cover the matching PIN, a wrong
 * PIN on either side, altered messages and public values that are 0 mod N. Failures are checked by
 * error code where it matters whether a bad proof, a bad value or a finished exchange was the
 * cause.
 */
#include <gtest/gtest.h>

#include "daemons/brockeld/srp/SrpClient.h"
#include "daemons/brockeld/srp/SrpServer.h"

namespace brockeld::srp {
namespace {

constexpr std::string_view kPin = "482913";

// Compares domain and code together, so an error with the same number from another domain does not
// count.
bool isSrpError(const common::Error& error, SrpError code) {
    return error.is(kSrpErrorDomain, static_cast<std::int64_t>(code));
}

TEST(SrpExchangeTest, BothEndsDeriveTheSameKeyWithTheRightPin) {
    auto server = SrpServer::start(kPin);
    ASSERT_TRUE(server) << server.error().description();
    auto client = SrpClient::respond(server->challenge(), kPin);
    ASSERT_TRUE(client) << client.error().description();
    auto serverProof = server->verify(client->proof());
    ASSERT_TRUE(serverProof) << serverProof.error().description();
    auto clientKey = client->confirm(*serverProof);
    ASSERT_TRUE(clientKey) << clientKey.error().description();
    auto serverKey = server->sharedKey();
    ASSERT_TRUE(serverKey);
    EXPECT_EQ(*clientKey, *serverKey);
    // The key is a SHA-512 digest, hence 64 bytes.
    EXPECT_EQ(serverKey->bytes().size(), 64u);
}

// The PIN is the same in both, so the differences come from the random salt and the random
// exponent.
TEST(SrpExchangeTest, EachExchangeHasItsOwnSaltAndKey) {
    auto first = SrpServer::start(kPin);
    auto second = SrpServer::start(kPin);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->challenge().salt, second->challenge().salt);
    EXPECT_NE(first->challenge().serverPublic, second->challenge().serverPublic);
}

TEST(SrpExchangeTest, WrongPinFailsOnTheDeviceAndEndsTheExchange) {
    auto server = SrpServer::start(kPin);
    ASSERT_TRUE(server);
    auto wrong = SrpClient::respond(server->challenge(), "000000");
    // The host cannot tell yet that its PIN is wrong; the mismatch appears when the device checks
    // the proof.
    ASSERT_TRUE(wrong);
    auto refused = server->verify(wrong->proof());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(isSrpError(refused.error(), SrpError::BadProof));
    EXPECT_FALSE(server->sharedKey());
    // One guess per exchange: the right PIN afterwards does not unlock it.
    auto right = SrpClient::respond(server->challenge(), kPin);
    ASSERT_TRUE(right);
    auto late = server->verify(right->proof());
    ASSERT_FALSE(late);
    // BadState and not BadProof: the second proof is turned away before it is looked at.
    EXPECT_TRUE(isSrpError(late.error(), SrpError::BadState));
}

// A device that does not know the PIN (or a man in the middle) cannot make a proof the host accepts.
TEST(SrpExchangeTest, HostRefusesADeviceProofMadeWithAnotherPin) {
    auto impostor = SrpServer::start("111111");
    ASSERT_TRUE(impostor);
    auto client = SrpClient::respond(impostor->challenge(), kPin);
    ASSERT_TRUE(client);
    // The impostor's verifier comes from another PIN, so it derives another key and never gets to
    // make a proof.
    EXPECT_FALSE(impostor->verify(client->proof()));
    // The best the impostor can send is a proof from an exchange of its own.
    auto otherServer = SrpServer::start("111111");
    ASSERT_TRUE(otherServer);
    auto otherClient = SrpClient::respond(otherServer->challenge(), "111111");
    ASSERT_TRUE(otherClient);
    // This exchange succeeds because both its ends use 111111. Its proof is genuine but covers
    // another A, M1 and key.
    auto foreignProof = otherServer->verify(otherClient->proof());
    ASSERT_TRUE(foreignProof);
    auto refused = client->confirm(*foreignProof);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(isSrpError(refused.error(), SrpError::BadProof));
}

struct TamperCase {
    const char* name;
    // A plain function pointer is enough because none of the lambdas captures anything.
    void (*tamper)(SrpProof&);
    SrpError expected;
};

TEST(SrpExchangeTest, TamperedOrDegenerateHostValuesAreRefused) {
    // The first three rows fail at the proof comparison: a changed M1, one of 63 bytes instead of
    // 64, and a changed A that leads the device to another key. The last two are 0 mod N and must
    // be stopped earlier, by the public value check.
    const TamperCase cases[] = {
        {"flipped proof bit", [](SrpProof& p) { p.clientProof[0] ^= 1; }, SrpError::BadProof},
        {"short proof", [](SrpProof& p) { p.clientProof.pop_back(); }, SrpError::BadProof},
        {"flipped A bit", [](SrpProof& p) { p.clientPublic.back() ^= 1; }, SrpError::BadProof},
        {"A is zero", [](SrpProof& p) { std::fill(p.clientPublic.begin(), p.clientPublic.end(), 0); },
         SrpError::BadPublicValue},
        {"A is N", [](SrpProof& p) { p.clientPublic = SrpGroup::shared().pad(SrpGroup::shared().modulus()); },
         SrpError::BadPublicValue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new server, since one refusal ends an exchange for good.
        auto server = SrpServer::start(kPin);
        ASSERT_TRUE(server);
        auto client = SrpClient::respond(server->challenge(), kPin);
        ASSERT_TRUE(client);
        SrpProof proof = client->proof();
        c.tamper(proof);
        auto refused = server->verify(proof);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(isSrpError(refused.error(), c.expected)) << refused.error().description();
    }
}

TEST(SrpExchangeTest, HostRefusesADegenerateDeviceValue) {
    // B is set to N itself, which is non-zero as bytes but 0 mod N. The salt can be anything, as
    // the value is refused before the salt is used.
    SrpChallenge challenge{common::Bytes(16, 7), SrpGroup::shared().pad(SrpGroup::shared().modulus())};
    auto refused = SrpClient::respond(challenge, kPin);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(isSrpError(refused.error(), SrpError::BadPublicValue));
}

}  // namespace
}  // namespace brockeld::srp

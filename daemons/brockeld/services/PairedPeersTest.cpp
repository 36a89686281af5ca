/*
 * Runs the peer store and the device key against a temporary device root, with real pairing
 * sessions where the stored peer has to come from one. PairedSession plays the host: it answers
 * the session's messages with the SRP client and turns the callbacks into answers it can wait for.
 * The tests then read the store back through its public calls, so they cover what was saved and
 * not just what was returned. The keychain environment is reset around each test, because the
 * device key would otherwise outlast the root it was made under.
 */
#include "daemons/brockeld/services/PairedPeers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/brockeld/pairing/PairingEnvironment.h"
#include "daemons/brockeld/services/PairingSession.h"
#include "daemons/brockeld/srp/SrpClient.h"

namespace brockeld {
namespace {

using common::Value;

// A PIN session run to its end as the host would run it.
class PairedSession {
public:
    // The access list and handlers are set before activate. The first callback keeps the PIN,
    // which pair needs later, and returns a callable that does nothing. The three handlers all end
    // in deliver, so a step sees whichever of them comes first.
    PairedSession() {
        session_ = PairingSession::create([this](const std::string& pin) {
            pin_ = pin;
            return [] {};
        });
        session_->setAccessList(Value(common::Dictionary{{"com.tamsor.developer", Value(true)}}));
        session_->setHandlers({.completion = [this](std::optional<int> error) { deliver(Value(error ? "fail" : "done")); },
                               .pin_request = [this](std::uint32_t, int) { deliver(Value("pin")); },
                               .send_data = [this](const common::Bytes& data) { deliver(*common::plist::read(data)); }});
        session_->activate();
    }
    // Sends states 1, 3 and 5 in turn, each built from the answer to the one before. An answer
    // without the expected field, such as the "fail" string, ends the attempt with false.
    bool pair() {
        auto challenge = step(message(1));
        if (!challenge.dataAt("Salt")) return false;
        // The PIN is read only now, after the first answer has arrived.
        auto client = srp::SrpClient::respond({*challenge.dataAt("Salt"), *challenge.dataAt("PublicKey")}, pin_);
        if (!client) return false;
        Value proof = message(3);
        proof.set("PublicKey", client->proof().clientPublic);
        proof.set("Proof", client->proof().clientProof);
        auto confirmed = step(proof);
        if (!confirmed.dataAt("Proof")) return false;
        auto key = client->confirm(*confirmed.dataAt("Proof"));
        if (!key) return false;
        // The channel needs the key that confirm returns, so the host's identity is sent only
        // after the device's proof has been checked.
        auto channel = srp::OneShotChannel::create(*key, srp::ChannelEnd::Host, srp::ChannelPurpose::Handshake);
        // This public key is the one the device stores as the peer's peerKey, which a later test
        // compares.
        auto sealed = channel->seal(*common::plist::writeBinary(Value(common::Dictionary{{"PublicKey", hostKey_.publicKey()}})));
        Value last = message(5);
        last.set("Identity", Value(common::Dictionary{{"Payload", sealed->payload}, {"Nonce", sealed->nonce}}));
        const auto end = step(last);
        return end.string() && *end.string() == "done";
    }
    const srp::LongTermKey& hostKey() const { return hostKey_; }
    const PairingSession* get() const { return session_.get(); }

private:
    static Value message(std::int64_t state) { return Value(common::Dictionary{{"State", Value::int64(state)}}); }
    // The message is sent before the lock is taken, since deliver needs the same lock and may run
    // during the call. An answer that arrives before the wait is not lost, because the predicate
    // looks at the slot first.
    Value step(const Value& message) {
        session_->receivedData(*common::plist::writeBinary(message));
        std::unique_lock guard(lock_);
        answered_.wait(guard, [&] { return answer_.has_value(); });
        // Taking the answer empties the slot; otherwise the next step would return at once with
        // this old one.
        return *std::exchange(answer_, std::nullopt);
    }
    void deliver(Value answer) {
        // There is one slot and no queue, so an answer nobody has taken yet is replaced by the
        // next.
        std::lock_guard guard(lock_);
        answer_ = std::move(answer);
        answered_.notify_all();
    }

    std::shared_ptr<PairingSession> session_;
    // Made anew for each PairedSession, so two of them act as two different hosts.
    srp::LongTermKey hostKey_ = *srp::LongTermKey::generate();
    std::string pin_;
    std::mutex lock_;
    std::condition_variable answered_;
    std::optional<Value> answer_;
};

class PairedPeersTest : public ::testing::Test {
protected:
    // The keychain holding the device's key is opened anew under this test's root.
    void SetUp() override { pairing_environment_install({}); }
    // Also drops an environment whose lock-state callback refers to a local variable of the
    // finished test.
    void TearDown() override { pairing_environment_install({}); }

    common::testing::TempDeviceRoot root_;
};

// The session is active but has exchanged no messages, so it has no peer identifier and the update
// fails before it reaches the store.
TEST_F(PairedPeersTest, UnfinishedSessionHasNoPeerToRecord) {
    PairedSession session;
    EXPECT_FALSE(updateSRPPairingRecord(session.get(), Value(common::Dictionary{{"HostID", Value("H1")}})));
    EXPECT_TRUE(copy_paired_peers()->empty());
}

TEST_F(PairedPeersTest, UpdateAddsToThePeersInfoAndKeepsTheFilePrivate) {
    PairedSession session;
    ASSERT_TRUE(session.pair());
    ASSERT_TRUE(updateSRPPairingRecord(session.get(), Value(common::Dictionary{{"HostID", Value("H1")}})));
    // The second update carries no "HostID", so finding "H1" below proves that entries are merged
    // and not replaced.
    ASSERT_TRUE(updateSRPPairingRecord(session.get(), Value(common::Dictionary{{"Name", Value("Build Host")}})));

    auto peers = copy_paired_peers();
    ASSERT_TRUE(peers);
    ASSERT_EQ(peers->size(), 1u);
    EXPECT_EQ(peers->front().identifier, session.get()->pairedPeerIdentifier());
    EXPECT_EQ(*peers->front().info.stringAt("HostID"), "H1");
    EXPECT_EQ(*peers->front().info.stringAt("Name"), "Build Host");
    EXPECT_TRUE(peers->front().access.find("com.tamsor.developer"));
    EXPECT_EQ(peers->front().peerKey, session.hostKey().publicKey());
    EXPECT_EQ(peers->front().deviceKey, copy_device_peer_key()->publicKey()) << "the device keeps one long-term key";

    struct stat info {};
    ASSERT_EQ(::stat(common::fs::hostPath(kPairedPeersPath).c_str(), &info), 0);
    // The mask removes the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(PairedPeersTest, DeleteClearsHostAndDeveloperAccessOfTheChosenPeers) {
    for (const char* host : {"H1", "H2"})
        ASSERT_TRUE(save_paired_peer({.identifier = std::string("peer-") + host,
                                      .info = Value(common::Dictionary{{"HostID", Value(host)}}),
                                      .access = Value(common::Dictionary{{"com.tamsor.developer", Value(true)},
                                                                         {"com.tamsor.ScreenCapture", Value(true)}})}));
    // The screen capture entry has to survive, as deleting takes one entry from the access list
    // and not the list itself.
    auto cleared = [](const paired_peer& peer) {
        return !peer.info.find("HostID") && !peer.access.find("com.tamsor.developer") &&
               peer.access.find("com.tamsor.ScreenCapture");
    };
    deleteSRPPairingRecord(std::nullopt, false);  // neither: nothing changes
    deleteSRPPairingRecord(std::string("H1"), false);
    const auto peers = copy_paired_peers();
    ASSERT_TRUE(peers);
    ASSERT_EQ(peers->size(), 2u);
    // One comparison checks both directions: the peer of H1 must be cleared, and the peer of H2
    // must not count as cleared.
    for (const auto& peer : *peers) EXPECT_EQ(cleared(peer), peer.identifier == "peer-H1") << peer.identifier;

    // The peer of H1 has nothing left to remove by now, so this also shows that clearing a peer
    // twice does no harm.
    deleteSRPPairingRecord(std::nullopt, true);
    const auto all = copy_paired_peers();
    ASSERT_TRUE(all);
    for (const auto& peer : *all) EXPECT_TRUE(cleared(peer)) << peer.identifier;
}

TEST_F(PairedPeersTest, DeviceKeyIsMadeOnlyWhenTheKeychainHasNone) {
    std::atomic<bool> locked = false;
    pairing_environment environment;
    // Reads the flag at each call, so the test can lock and unlock the same keychain after it has
    // been installed.
    environment.keychain.lockState = [&] {
        return locked ? platform::security::LockState::LockedSinceBoot : platform::security::LockState::Unlocked;
    };
    pairing_environment_install(std::move(environment));
    // The temporary root starts without a device key, so this call makes and stores one; the later
    // calls can only read it.
    auto first = copy_device_peer_key();
    ASSERT_TRUE(first) << first.error().description();
    locked = true;
    EXPECT_FALSE(copy_device_peer_key()) << "a keychain that may not be read now fails; no new key is made";
    locked = false;
    auto again = copy_device_peer_key();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->publicKey(), first->publicKey()) << "every peer was paired with this key";
}

}  // namespace
}  // namespace brockeld

/*
 * Drives the device's pairing, verify and encrypted-read requests end to end, with the host-link
 * client on one end of a socket and the device's request loop on the other. The fixture holds one
 * store and one fake platform for all connections of a test, so a peer recorded over one link can
 * be verified over the next. Many cases first pair with the PIN caught by the installed hook, then
 * read values, verify again or send damaged messages. The environments must be in place before the
 * first connection, and the connections must end before the store is freed.
 */
#include "daemons/brockeld/services/WirelessPairing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/brockeld/BrockelTestSupport.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/Lockstart.h"
#include "daemons/brockeld/Requests.h"
#include "daemons/brockeld/pairing/PairingEnvironment.h"
#include "daemons/brockeld/services/PairedPeers.h"
#include "platform/discovery/ServiceRegistry.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/host/HostServices.h"

namespace brockeld {
namespace {

using common::Value;
using peers::host::HostLinkConnection;
using peers::host::WirelessPairing;
using testing::dict;

// A connection served by the request loop on its own thread, the host's end speaking through the
// host-link client; the PIN the device shows is caught on its way to the wearer.
class WirelessPairingTest : public ::testing::Test {
protected:
    void SetUp() override {
        pairing_environment_install({});  // the device's long-term key: a keychain under this test's root
        platform_.properties = {{"UniqueDeviceID", "UDID-1"}, {"SerialNumber", "SN123"}, {"ProductVersion", "9.1"}};
        store_ = lockstart_local(platform_);
        // The hook records each PIN and hands back the callback that takes it down, which here
        // just sets withdrawn_. The callbacks run for the serving threads while the test thread
        // looks on, hence the mutex around pins_ and the atomic flag.
        wireless_pairing_environment_install({.show_pin = [this](const std::string& pin) {
            std::lock_guard guard(lock_);
            pins_.push_back(pin);
            return std::function<void()>([this] { withdrawn_ = true; });
        }});
    }
    // The order matters. Acceptor threads and served connections use store_ and platform_, so they
    // end first; the PIN hook captures this fixture, so it is replaced next; the store is freed
    // last. The join waits for accept to return, so a test that calls listenOnce must also have
    // something connect to the port.
    void TearDown() override {
        for (auto& acceptor : acceptors_) acceptor.join();
        served_.clear();
        wireless_pairing_environment_install({});
        pairing_environment_install({});
        data_ark_free(store_);
    }

    // Each end of the pair gets one owner: the device's descriptor goes to the served connection
    // and the host's to the returned link. With the defaults the device sees a network host
    // without entitlements, which is what the pairing cases need.
    HostLinkConnection connect(int type = kConnNetwork, std::optional<common::Dictionary> entitlements = std::nullopt) {
        auto [device, host] = testing::socketPair();
        serve(device, type, std::move(entitlements));
        return HostLinkConnection(common::UniqueFd(host));
    }
    // Kept in served_ so the connection goes on being served after this returns, until TearDown
    // clears the list.
    void serve(int device, int type, std::optional<common::Dictionary> entitlements = std::nullopt) {
        served_.emplace_back(std::make_unique<testing::ServedConnection>(store_, &platform_, type, device, std::move(entitlements)));
    }
    // A loopback port whose first connection is served as a network host's.
    std::uint16_t listenOnce() {
        common::UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // sin_port is still zero from the initializer, so bind picks a free port and getsockname
        // writes it back into address. Any failure returns 0, which callers must check before
        // using the port.
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener.get(), 1) != 0 ||
            ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return 0;
        // The lambda holds the listener, so the socket stays open after listenOnce returns and
        // closes once the thread is done. Accepting on a thread lets the caller have the port
        // number before anyone connects.
        acceptors_.emplace_back([this, listener = std::make_shared<common::UniqueFd>(std::move(listener))] {
            const int device = ::accept(listener->get(), nullptr, nullptr);
            if (device >= 0) testing::ServedConnection served(store_, &platform_, kConnNetwork, device);
        });
        return ntohs(address.sin_port);
    }
    // Gives the newest PIN, because a restarted session shows another one, and an empty string if
    // none was shown yet.
    std::string shownPin() {
        std::lock_guard guard(lock_);
        return pins_.empty() ? std::string() : pins_.back();
    }
    // Looks the PIN up when the client asks for it, not when the callback is made: at that point
    // pairing has not started and there is no PIN to copy.
    std::function<common::Result<std::string>()> pinAsShown() {
        return [this]() -> common::Result<std::string> { return shownPin(); };
    }
    static std::function<common::Result<std::string>()> pin(std::string text) {
        return [text]() -> common::Result<std::string> { return text; };
    }
    // The two fixed fields are set after the caller's, so they win if extra already holds the same
    // keys.
    static Value request(const char* name, Value extra = Value(common::Dictionary{})) {
        extra.set("Request", name);
        extra.set("ProtocolVersion", "2");
        return extra;
    }
    // Empty means the pairing succeeded. Otherwise it is the error name the device answered with,
    // or the host's own description when the failure did not come from the device.
    static std::string errorOf(const common::Result<WirelessPairing>& pairing) {
        if (pairing) return "";
        return peers::host::deviceErrorOf(pairing.error()).value_or(pairing.error().description());
    }

    // Declared first, so it is destroyed last and the directory outlives the members below.
    common::testing::TempDeviceRoot root_;
    testing::FakePlatform platform_;
    data_ark* store_ = nullptr;
    std::vector<std::thread> acceptors_;
    std::vector<std::unique_ptr<testing::ServedConnection>> served_;
    std::mutex lock_;
    std::vector<std::string> pins_;
    std::atomic<bool> withdrawn_ = false;
};

TEST_F(WirelessPairingTest, HostWithTheShownPinPairsAndReadsThroughOneShotMessages) {
    auto link = connect();
    auto pairing = WirelessPairing::pair(link, pinAsShown());
    ASSERT_TRUE(pairing) << pairing.error().description();
    EXPECT_EQ(shownPin().size(), 6u);
    EXPECT_TRUE(withdrawn_) << "the PIN comes down once paired";

    // Over the encrypted channel a network host reads what plain text refuses it.
    auto plain = link.request(request("GetValue", dict({{"Key", "SerialNumber"}})));
    // This link has already paired, so the refusal shows that pairing does not widen what plain
    // requests may read; only the sealed path does.
    EXPECT_EQ(*plain->stringAt("Error"), "GetProhibited");
    auto serial = pairing->getValue(link, std::nullopt, "SerialNumber");
    ASSERT_TRUE(serial) << serial.error().description();
    EXPECT_EQ(*serial->stringAt("Value"), "SN123");
    EXPECT_EQ(*serial->stringAt("Key"), "SerialNumber");
    // A step after the end is refused at once and leaves the paired session as it was.
    const auto before = std::chrono::steady_clock::now();
    // The last argument is false, so the step joins the existing session instead of starting one.
    // The time limit of half the step wait proves that the refusal is immediate and not the result
    // of a wait running out.
    auto late = peers::host::pairingStep(link, dict({{"State", Value::int64(5)}}), false);
    EXPECT_EQ(peers::host::deviceErrorOf(late.error()), "GeneralNetworkPairingError");
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(kSrpStepWaitMs / 2));
    EXPECT_TRUE(pairing->getValue(link, std::nullopt, "SerialNumber"));
    // The encrypted channel has limits of its own: the private key is refused even to a paired
    // host.
    auto secret = pairing->getValue(link, std::nullopt, "DevicePrivateKey");
    EXPECT_EQ(peers::host::deviceErrorOf(secret.error()), "GetProhibited");
    auto other = pairing->getValue(link, "com.tamsor.mobile.wireless_brockel", "EnableWifiPairing");
    EXPECT_EQ(peers::host::deviceErrorOf(other.error()), "GetProhibited") << "only reset_adverts is read by domain and key";
}

TEST_F(WirelessPairingTest, PairedHostComesBackThroughVerifyWithoutThePin) {
    // Declared outside the block so that it outlives the first link and its pairing; the verify
    // below then has nothing but the saved identity to work with.
    std::optional<peers::host::WirelessIdentity> identity;
    {
        auto link = connect();
        auto pairing = WirelessPairing::pair(link, pinAsShown());
        ASSERT_TRUE(pairing) << pairing.error().description();
        identity = pairing->identity();
    }
    ASSERT_TRUE(identity);
    // Both sides must have recorded the same two public keys, the host's and the device's, since
    // verify has each end prove the key the other one stored.
    auto peer = copy_paired_peer(identity->peerIdentifier);
    ASSERT_TRUE(peer) << "the pairing stored its peer";
    EXPECT_EQ(peer->peerKey, identity->key.publicKey());
    EXPECT_EQ(peer->deviceKey, identity->devicePublicKey);

    auto link = connect();
    auto verified = WirelessPairing::verify(link, *identity);
    ASSERT_TRUE(verified) << verified.error().description();
    // The single entry is the PIN from the first pairing, so a count of one means verify added
    // none.
    EXPECT_EQ(pins_.size(), 1u) << "verify shows no PIN";
    auto serial = verified->getValue(link, std::nullopt, "SerialNumber");
    ASSERT_TRUE(serial) << serial.error().description();
    EXPECT_EQ(*serial->stringAt("Value"), "SN123");
}

TEST_F(WirelessPairingTest, ToolVerifiesWithTheSavedIdentity) {
    const auto file = root_.path() / "wireless-identity.plist";
    {
        auto link = connect();
        auto pairing = WirelessPairing::pair(link, pinAsShown());
        ASSERT_TRUE(pairing);
        ASSERT_TRUE(pairing->identity()->save(file));
    }
    // The mask drops everything but the permission bits, so the file must be exactly readable and
    // writable by its owner, mode 0600.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write) << "it holds the host's private key";
    const std::uint16_t port = listenOnce();
    ASSERT_NE(port, 0);
    // A separate process repeats the verify with only the saved file, which shows that the file
    // holds all it takes. WRIST_BUILD_DIR must be set, as the tool's path is built from it.
    auto run = platform::testkit::runTool({std::string(std::getenv("WRIST_BUILD_DIR")) + "/tests/peers/host/wrist-host", "--tcp",
                                           std::to_string(port), "srp-verify", file.string(), "-", "SerialNumber"},
                                          root_.path() / "tool");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("<string>SN123</string>"), std::string::npos) << run.output;
}

TEST_F(WirelessPairingTest, VerifyNeedsTheKeysThePairingRecorded) {
    auto link = connect();
    auto pairing = WirelessPairing::pair(link, pinAsShown());
    ASSERT_TRUE(pairing);
    const auto& paired = *pairing->identity();
    // Starts from the good identity each time and applies one change, so a refusal can be traced
    // to that one field.
    auto other = [&](auto change) {
        peers::host::WirelessIdentity changed{paired.key, paired.peerIdentifier, paired.devicePublicKey};
        change(changed);
        return changed;
    };
    const std::vector<std::pair<const char*, peers::host::WirelessIdentity>> refusedByDevice = {
        {"another host's key under this peer's name", other([](auto& id) { id.key = *srp::LongTermKey::generate(); })},
        {"a peer the device never paired", other([](auto& id) { id.peerIdentifier = "0123456789abcdef0123456789abcdef"; })},
    };
    // Both cases use the link that has just paired, so they also show that a failed verify leaves
    // no earlier session key in force. The read then answers MissingValue, whereas a connection
    // that never paired answers GetProhibited.
    for (const auto& [what, identity] : refusedByDevice) {
        auto verified = WirelessPairing::verify(link, identity);
        ASSERT_FALSE(verified) << what;
        EXPECT_EQ(peers::host::deviceErrorOf(verified.error()), "GeneralNetworkPairingError") << what;
        // The failed session has no key: nothing reads through it.
        auto read = link.request(request("GetValueQD", dict({{"Payload", common::Bytes(32, 0)}, {"Nonce", common::Bytes(12, 0)}})));
        EXPECT_EQ(*read->stringAt("Error"), "MissingValue") << what;
    }
    // The host refuses a device that cannot prove the key it paired with.
    auto impostor = WirelessPairing::verify(link, other([](auto& id) { id.devicePublicKey = srp::LongTermKey::generate()->publicKey(); }));
    // There is no device error here, because it is the host that gives up: the device's proof does
    // not match the key in the altered identity.
    ASSERT_FALSE(impostor);
    EXPECT_FALSE(peers::host::deviceErrorOf(impostor.error()));

    // The same identity is tried before and after the records are deleted. Its success here ties
    // the later refusal to the missing record, not to the keys or to the failed attempts before
    // it.
    ASSERT_TRUE(WirelessPairing::verify(link, paired)) << "the recorded keys still verify";
    deleteSRPPairingRecord(std::nullopt, true);
    auto revoked = WirelessPairing::verify(link, paired);
    ASSERT_FALSE(revoked);
    EXPECT_EQ(peers::host::deviceErrorOf(revoked.error()), "GeneralNetworkPairingError") << "a peer without developer access";
}

TEST_F(WirelessPairingTest, VerifyProofIsBoundToItsSession) {
    auto link = connect();
    auto pairing = WirelessPairing::pair(link, pinAsShown());
    ASSERT_TRUE(pairing);
    const auto& identity = *pairing->identity();
    // A host proof signed for one device ephemeral key, replayed into a session with another.
    auto hostEphemeral = *srp::EphemeralKey::generate();
    auto hello = dict({{"State", Value::int64(1)}, {"PublicKey", hostEphemeral.publicKey()}});
    auto first = peers::host::pairingStep(link, hello, true, "QDPairingVerify");
    ASSERT_TRUE(first);
    auto firstMessage = *common::plist::read(*first->find("ExtendedResponse")->dataAt("Payload"));
    const common::Bytes firstDevice = *firstMessage.dataAt("PublicKey");
    // The true flag starts the session over, so from here on the device holds secondDevice and the
    // first exchange is gone.
    auto second = peers::host::pairingStep(link, hello, true, "QDPairingVerify");
    ASSERT_TRUE(second);
    auto secondMessage = *common::plist::read(*second->find("ExtendedResponse")->dataAt("Payload"));
    const common::Bytes secondDevice = *secondMessage.dataAt("PublicKey");
    ASSERT_NE(firstDevice, secondDevice) << "every verify has a fresh device key";

    // The channel key comes from the second exchange, so the device can open the proof. Only the
    // signature still names firstDevice. If the key were stale as well, the step would fail at
    // decryption and the signature check would go untested.
    auto key = srp::verifiedSessionKey(*hostEphemeral.agree(secondDevice), hostEphemeral.publicKey(), secondDevice);
    auto signature = identity.key.sign(srp::hostVerifyTranscript(hostEphemeral.publicKey(), firstDevice, identity.peerIdentifier));
    // Proofs travel under the handshake keys; sealed with the message keys, this one would not
    // open at all.
    auto channel = srp::OneShotChannel::create(key, srp::ChannelEnd::Host, srp::ChannelPurpose::Handshake);
    auto sealed = channel->seal(*common::plist::writeBinary(dict({{"Identifier", identity.peerIdentifier}, {"Signature", *signature}})));
    // Sent without a restart, so it lands in the second session, the one whose key sealed it.
    auto replayed = peers::host::pairingStep(
        link, dict({{"State", Value::int64(3)}, {"Proof", dict({{"Payload", sealed->payload}, {"Nonce", sealed->nonce}})}}), false,
        "QDPairingVerify");
    ASSERT_FALSE(replayed);
    EXPECT_EQ(peers::host::deviceErrorOf(replayed.error()), "GeneralNetworkPairingError");
}

TEST_F(WirelessPairingTest, WrongPinAnswersEnterPinCodeUntilTheSessionResets) {
    auto link = connect();
    for (int attempt = 1; attempt < kMaxPinAttempts; ++attempt) {
        // The text has seven characters and a letter while a shown PIN has six characters, so it
        // cannot match by chance.
        auto wrong = WirelessPairing::pair(link, pin("000000x"));
        EXPECT_EQ(errorOf(wrong), "EnterPinCode") << "attempt " << attempt;
    }
    // pair() restarts the session each time, so each gets a fresh PIN; keep one session here.
    ASSERT_TRUE(peers::host::pairingStep(link, dict({{"State", Value::int64(1)}}), true));
    // An arbitrary public key and proof, so each State 3 step below fails as a wrong PIN would.
    const common::Bytes junk(384, 1);
    for (int attempt = 1; attempt <= kMaxPinAttempts; ++attempt) {
        // The first attempt uses the exchange opened above. Each later one needs a new State 1,
        // sent with false so that the session and its count of failures carry on; with true the
        // limit would not be reached.
        if (attempt > 1) {
            ASSERT_TRUE(peers::host::pairingStep(link, dict({{"State", Value::int64(1)}}), false));
        }
        auto step = peers::host::pairingStep(link, dict({{"State", Value::int64(3)}, {"PublicKey", junk}, {"Proof", common::Bytes(64, 2)}}), false);
        ASSERT_FALSE(step);
        // Attempts 1 to kMaxPinAttempts - 1 ask for the PIN again, and attempt kMaxPinAttempts
        // ends the session.
        EXPECT_EQ(peers::host::deviceErrorOf(step.error()), attempt < kMaxPinAttempts ? "EnterPinCode" : "QDPairingReset");
    }
    auto reply = link.request(request("QDPairingCreate", dict({{"Payload", *common::plist::writeBinary(dict({{"State", Value::int64(3)}}))}})));
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply->stringAt("Error"), "GeneralNetworkPairingError") << "a reset session is gone; this one has no exchange";
}

TEST_F(WirelessPairingTest, BadPinReplyCarriesTheExtendedResponse) {
    auto link = connect();
    ASSERT_TRUE(peers::host::pairingStep(link, dict({{"State", Value::int64(1)}}), true));
    // Sent as a plain request because pairingStep turns an error answer into a failed result, and
    // this case needs to look inside the reply itself.
    auto reply = link.request(request("QDPairingCreate",
                                      dict({{"Payload", *common::plist::writeBinary(dict({{"State", Value::int64(3)},
                                                                                          {"PublicKey", common::Bytes(384, 1)},
                                                                                          {"Proof", common::Bytes(64, 2)}}))}})));
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply->stringAt("Error"), "EnterPinCode");
    EXPECT_EQ(*reply->find("ExtendedResponse")->stringAt("doSRPPair"), "badPinCode");
}

TEST_F(WirelessPairingTest, StepWithoutPayloadKeepsTheSession) {
    auto link = connect();
    ASSERT_TRUE(peers::host::pairingStep(link, dict({{"State", Value::int64(1)}}), true));
    const std::string pinBefore = shownPin();
    // Without a Payload there is no step to run, so the request is refused before it can disturb
    // the open exchange.
    auto missing = link.request(request("QDPairingCreate"));
    EXPECT_EQ(*missing->stringAt("Error"), "MissingValue");
    // Flags other than 1 or true keep the session: the same PIN still pairs.
    auto again = link.request(request("QDPairingCreate", dict({{"Flags", Value::int64(2)},
                                                                {"Payload", *common::plist::writeBinary(dict({{"State", Value::int64(1)}}))}})));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->find("Error"));
    EXPECT_EQ(shownPin(), pinBefore);
    // The count is checked besides the text, since showing an equal PIN a second time would pass
    // the comparison alone.
    EXPECT_EQ(pins_.size(), 1u);
}

TEST_F(WirelessPairingTest, DeviceWithoutIdentifierRefusesTheStep) {
    // Erased after the store is made but before connecting; the connection holds a pointer to
    // platform_, so it sees the identifier gone.
    platform_.properties.erase("UniqueDeviceID");
    auto link = connect();
    auto step = peers::host::pairingStep(link, dict({{"State", Value::int64(1)}}), true);
    EXPECT_EQ(peers::host::deviceErrorOf(step.error()), "GeneralNetworkPairingError");
}

TEST_F(WirelessPairingTest, MalformedOneShotMessagesRevealNothing) {
    auto link = connect();
    auto pairing = WirelessPairing::pair(link, pinAsShown());
    ASSERT_TRUE(pairing);
    // A properly sealed message is the base, and each case spoils one part of it, so nothing else
    // can explain the refusal.
    auto sealed = pairing->seal(dict({{"Key", "SerialNumber"}}));
    common::Bytes wrongTag = *sealed->dataAt("Payload");
    // The tag is the last 16 bytes of the payload, so flipping a bit in the final byte damages the
    // tag and leaves the ciphertext intact.
    wrongTag.back() ^= 1;
    // The 15-byte payload is one byte too short to hold a tag. All three cases must get the same
    // error name, so the peer cannot learn which check failed.
    const std::vector<std::pair<const char*, Value>> cases = {
        {"15-byte payload", dict({{"Payload", common::Bytes(15, 0)}, {"Nonce", *sealed->dataAt("Nonce")}})},
        {"wrong tag", dict({{"Payload", wrongTag}, {"Nonce", *sealed->dataAt("Nonce")}})},
        {"no nonce", dict({{"Payload", *sealed->dataAt("Payload")}})},
    };
    for (const auto& [what, message] : cases) {
        auto reply = link.request(request("GetValueQD", message));
        ASSERT_TRUE(reply) << what;
        EXPECT_EQ(*reply->stringAt("Error"), "MissingValue") << what;
    }
}

TEST_F(WirelessPairingTest, GetValueQdBeforePairingIsRefused) {
    auto link = connect();
    // Payload and nonce have acceptable lengths, so the answer comes from the lack of a pairing
    // and not from the shape of the message.
    auto reply = link.request(request("GetValueQD", dict({{"Payload", common::Bytes(32, 0)}, {"Nonce", common::Bytes(12, 0)}})));
    EXPECT_EQ(*reply->stringAt("Error"), "GetProhibited");
}

TEST_F(WirelessPairingTest, ResetAdvertsRegistersPairingWhileItIsEnabled) {
    // Both values go straight into the store, because EnableWirelessPairing is not open to a
    // network host.
    data_ark_set(store_, kWirelessDomain, "InstanceName", Value("wrist"));
    data_ark_set(store_, kWirelessDomain, "EnableWifiPairing", Value(true));
    auto link = connect();
    auto pairing = WirelessPairing::pair(link, pinAsShown());
    ASSERT_TRUE(pairing);
    // Reading this key is an action: the device renews its registrations and answers true. The
    // registry is therefore inspected only after the read.
    auto reset = pairing->getValue(link, "com.tamsor.mobile.wireless_brockel", "reset_adverts");
    ASSERT_TRUE(reset) << reset.error().description();
    EXPECT_EQ(reset->boolAt("Value"), true);
    auto registered = platform::discovery::registrations();
    ASSERT_TRUE(registered);
    ASSERT_TRUE(registered->count("BROCKEL.PAIRING.SALUTEL"));
    EXPECT_EQ(*registered->at("BROCKEL.PAIRING.SALUTEL").stringAt("RegistrationType"), "_tamsor-pairable._tcp");
    EXPECT_EQ(registered->at("BROCKEL.PAIRING.SALUTEL").int64At("Port"), 32498);
}

TEST_F(WirelessPairingTest, EnableWirelessPairingIsALocalSwitch) {
    {
        // The empty dictionary stands for a local client that presents entitlements but holds
        // none, unlike the default of no dictionary at all.
        auto local = connect(kConnLocal, common::Dictionary{});
        auto on = local.request(request("EnableWirelessPairing", dict({{"Options", true}})));
        ASSERT_TRUE(on);
        EXPECT_FALSE(on->find("Error"));
        EXPECT_EQ(data_ark_copy(store_, kWirelessDomain, "EnableWifiPairing"), Value(true));
        auto off = local.request(request("EnableWirelessPairing", dict({{"Options", false}})));
        EXPECT_FALSE(off->find("Error"));
        // Switching off is checked as the key being gone, not as a stored false.
        EXPECT_FALSE(data_ark_copy(store_, kWirelessDomain, "EnableWifiPairing"));
        // Options must be a boolean; a string is refused with the same error a network host gets.
        auto bad = local.request(request("EnableWirelessPairing", dict({{"Options", "yes"}})));
        EXPECT_EQ(*bad->stringAt("Error"), "GetProhibited");
    }
    auto host = connect(kConnNetwork);
    auto refused = host.request(request("EnableWirelessPairing", dict({{"Options", true}})));
    EXPECT_EQ(*refused->stringAt("Error"), "GetProhibited");
    // Changes the platform that the connections share. The request after it is local and well
    // formed, so the missing passcode is the one reason left to refuse it.
    platform_.lock = kLockStateNoPasscode;
    auto local = connect(kConnLocal, common::Dictionary{});
    auto noPasscode = local.request(request("EnableWirelessPairing", dict({{"Options", true}})));
    EXPECT_EQ(*noPasscode->stringAt("Error"), "PasscodeRequired");
}

}  // namespace
}  // namespace brockeld

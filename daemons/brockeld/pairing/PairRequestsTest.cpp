#include "daemons/brockeld/pairing/PairRequests.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "daemons/brockeld/pairing/PairRecords.h"
#include "daemons/brockeld/pairing/PairingTestSupport.h"
#include "daemons/brockeld/pairing/TrustPrompts.h"
#include "daemons/brockeld/services/PairedPeers.h"
#include "daemons/brockeld/services/WirelessPairing.h"
#include "tests/peers/host/HostServices.h"

namespace brockeld {
namespace {

using common::Value;
using platform::alerts::AlertButton;
using testing::dict;
using testing::ServedHost;

class PairRequestTest : public testing::PairingTest {
protected:
    void SetUp() override {
        PairingTest::SetUp();
        usb_host_connected(true);
    }
    std::string pair(ServedHost& served, common::Dictionary options = {}) {
        auto reply = peers::host::requestPair(served.host(), *host_, "Desk", options);
        if (!reply) return "no reply";
        last_ = *reply;
        const std::string* error = reply->stringAt("Error");
        return error ? *error : "";
    }
    bool paired() const { return copy_pair_record_exists(Value(host_->hostId)); }
    bool posted(const std::string& name) const {
        return std::find(platform_.posted.begin(), platform_.posted.end(), name) != platform_.posted.end();
    }
    // Pairs again until the answer is no longer the pending prompt.
    std::string pairOnceDecided(ServedHost& served, common::Dictionary options = {}) {
        std::string answer;
        testing::eventually([&] { return (answer = pair(served, options)) != "PasswordProtected" || !promptOpen(); });
        return answer;
    }
    bool promptOpen() {
        bool open = false;
        pairing_queue().sync([&] { open = pairing_trust_state().trust_prompt != nullptr; });
        return open;
    }

    Value last_;
};

TEST_F(PairRequestTest, AllowingWithThePasscodeStoresTheRecord) {
    ServedHost served(store_, &platform_, kConnUSB);
    const common::Dictionary extended{{"ExtendedPairingErrors", Value(true)}};
    EXPECT_EQ(pair(served, extended), "PairingDialogResponsePending");
    EXPECT_EQ(pair(served, extended), "PairingDialogResponsePending");
    auto prompt = alerts_.waitFor(0);
    ASSERT_TRUE(prompt);
    EXPECT_NE(prompt->alert.message.find("\"Desk\""), std::string::npos);
    EXPECT_FALSE(paired());

    alerts_.answer(0, AlertButton::Alternate);
    auto passcode = alerts_.waitFor(1);
    ASSERT_TRUE(passcode);
    ASSERT_TRUE(passcode->alert.textField && passcode->alert.textField->secure);
    alerts_.answer(1, AlertButton::Alternate, testing::kPasscode);

    EXPECT_TRUE(testing::eventually([&] { return pair(served, extended).empty(); })) << last_.description();
    EXPECT_EQ(alerts_.count(), 2u) << "the wearer is asked once per attach";
    EXPECT_TRUE(paired());
    EXPECT_EQ(data_ark_copy(store_, std::nullopt, kTrustedHostAttachedKey), Value(true));
    EXPECT_TRUE(posted("com.tamsor.mobile.brockel.trusted_host_attached"));
    EXPECT_TRUE(posted("com.tamsor.mobile.brockel.request_pair"));
}

TEST_F(PairRequestTest, WrongPasscodeOrDenyingRefuses) {
    ServedHost served(store_, &platform_, kConnUSB);
    const common::Dictionary extended{{"ExtendedPairingErrors", Value(true)}};
    ASSERT_EQ(pair(served, extended), "PairingDialogResponsePending");
    alerts_.answer(0, AlertButton::Alternate);
    alerts_.answer(1, AlertButton::Alternate, "9999");
    EXPECT_TRUE(testing::eventually([&] { return !promptOpen(); }));
    EXPECT_FALSE(paired());

    // A failed passcode decides nothing: the wearer is asked again, and this time says no.
    EXPECT_EQ(pair(served, extended), "PairingDialogResponsePending");
    alerts_.answer(2, AlertButton::Default);
    EXPECT_TRUE(testing::eventually([&] { return pair(served, extended) == "UserDeniedPairing"; }));
    EXPECT_EQ(pair(served), "PasswordProtected") << "without extended errors the host hears the general refusal";
    EXPECT_FALSE(paired());
    pairing_queue().sync([&] { EXPECT_TRUE(is_untrusted_host(host_->systemBuid)); });

    common::Dictionary rights{{"com.tamsor.private.brockel.brockel_query", Value(true)}};
    ServedHost local(store_, &platform_, kConnLocal, rights);
    auto trusted = local.request(dict({{"Request", "IsHostTrusted"}, {"Client", "com.tamsor.sync"}}));
    ASSERT_TRUE(trusted);
    EXPECT_EQ(*trusted->stringAt("Error"), "UserDeniedPairing");
}

TEST_F(PairRequestTest, DecisionHoldsOnlyForItsAttach) {
    ServedHost served(store_, &platform_, kConnUSB);
    ASSERT_EQ(pair(served), "PasswordProtected");
    alerts_.answer(0, AlertButton::Default);
    ASSERT_TRUE(testing::eventually([&] { return !promptOpen(); }));
    usb_host_disconnected(store_, true);
    usb_host_connected(true);
    const common::Dictionary extended{{"ExtendedPairingErrors", Value(true)}};
    EXPECT_EQ(pair(served, extended), "PairingDialogResponsePending");
    EXPECT_EQ(alerts_.count(), 2u);
}

TEST_F(PairRequestTest, LockedDeviceLeavesThePromptOpenAndAllowingShowsTheNotice) {
    platform_.lock = 1;
    ServedHost served(store_, &platform_, kConnUSB);
    EXPECT_EQ(pair(served), "PasswordProtected");
    ASSERT_TRUE(alerts_.waitFor(0));
    alerts_.answer(0, AlertButton::Alternate);
    auto notice = alerts_.waitFor(1);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->alert.level, platform::alerts::AlertLevel::Caution);
    ASSERT_TRUE(testing::eventually([&] { return !promptOpen(); }));
    pairing_queue().sync([&] {
        EXPECT_EQ(pairing_trust_state().allowed_connection, 0u);
        EXPECT_EQ(pairing_trust_state().denied_connection, 0u);
    });
    EXPECT_FALSE(paired());
}

TEST_F(PairRequestTest, NoPromptBeforeSetupOrWhenTheProfileSaysSo) {
    struct Case {
        const char* name;
        bool setupDone;
        int gate;
    } cases[] = {
        {"before setup", false, kTGYesWithPrompt},
        {"profile without prompt", true, kTGYesWithoutPrompt},
    };
    for (const auto& c : cases) {
        platform_.preferences.insert_or_assign("com.tamsor.tiklowelko/SetupDone", Value(c.setupDone));
        gate_ = c.gate;
        destroy_all_pair_records(true);
        ServedHost served(store_, &platform_, kConnUSB);
        EXPECT_EQ(pair(served), "") << c.name;
        EXPECT_TRUE(paired()) << c.name;
    }
    EXPECT_EQ(alerts_.count(), 0u);
}

TEST_F(PairRequestTest, RefusalsBeforeThePrompt) {
    const Value goodRecord = host_->deviceRecord();
    Value lowerCase = goodRecord;
    std::string id = host_->hostId;
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    lowerCase.set("HostID", id);
    struct Case {
        const char* name;
        int type;
        Value message;
        int gate;
        const char* error;
    } cases[] = {
        {"network", kConnNetwork, dict({{"Request", "Pair"}, {"PairRecord", goodRecord}}), kTGYesWithoutPrompt,
         "PairingProhibitedOverThisConnection"},
        {"no record", kConnUSB, dict({{"Request", "Pair"}}), kTGYesWithoutPrompt, "MissingPairRecord"},
        {"bad host name", kConnUSB, dict({{"Request", "Pair"}, {"PairRecord", goodRecord}, {"HostName", 5}}),
         kTGYesWithoutPrompt, "MissingValue"},
        {"profile refuses", kConnUSB, dict({{"Request", "Pair"}, {"PairRecord", goodRecord}}), kTGNo, "PasswordProtected"},
        {"unknown gate answer", kConnUSB, dict({{"Request", "Pair"}, {"PairRecord", goodRecord}}), 7, "PasswordProtected"},
        {"lower-case host id", kConnUSB, dict({{"Request", "Pair"}, {"PairRecord", lowerCase}}), kTGYesWithoutPrompt,
         "InvalidPairRecord"},
    };
    for (const auto& c : cases) {
        gate_ = c.gate;
        ServedHost served(store_, &platform_, c.type);
        auto reply = served.request(c.message);
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->stringAt("Error") ? *reply->stringAt("Error") : "", c.error) << c.name;
    }
    EXPECT_FALSE(paired());
    EXPECT_EQ(alerts_.count(), 0u);
}

TEST_F(PairRequestTest, ChallengeFromTheProfile) {
    gate_ = kTGChallenge;
    ServedHost served(store_, &platform_, kConnUSB);
    EXPECT_EQ(pair(served), "PasswordProtected");
    EXPECT_EQ(pair(served, {{"ExtendedPairingErrors", Value(true)}}), "TGChallengeRequired");
    const Value* challenge = last_.find("ExtendedResponse");
    ASSERT_TRUE(challenge);
    ASSERT_TRUE(challenge->dataAt("PairingChallenge"));
    EXPECT_EQ(challenge->dataAt("PairingChallenge")->size(), 1024u);
}

TEST_F(PairRequestTest, UnpairAndResetPairing) {
    ASSERT_EQ(store_pair_record(store_, host_->deviceRecord()), 0);
    const Value unpair = dict({{"Request", "Unpair"}, {"PairRecord", dict({{"HostID", host_->hostId}})}});
    const Value unknown = dict({{"Request", "Unpair"}, {"PairRecord", dict({{"HostID", "1-2"}})}});
    const common::Dictionary resetRight{{"com.tamsor.private.brockel.reset-pairing", Value(true)}};
    struct Case {
        const char* name;
        int type;
        common::Dictionary entitlements;
        Value message;
        const char* error;
    } cases[] = {
        {"unpair unknown host", kConnUSB, {}, unknown, "InvalidHostID"},
        {"unpair from a local client", kConnLocal, {}, unpair, "InvalidConnection"},
        {"reset without the right", kConnLocal, {}, dict({{"Request", "ResetPairing"}, {"FullReset", true}}), "RemoveProhibited"},
        {"reset without FullReset", kConnLocal, resetRight, dict({{"Request", "ResetPairing"}}), "MissingValue"},
    };
    for (const auto& c : cases) {
        ServedHost served(store_, &platform_, c.type, c.entitlements);
        auto reply = served.request(c.message);
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->stringAt("Error") ? *reply->stringAt("Error") : "", c.error) << c.name;
    }
    ASSERT_TRUE(paired());
    {
        ServedHost usb(store_, &platform_, kConnUSB);
        auto reply = usb.request(unpair);
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->contains("Error"));
        EXPECT_FALSE(paired());
    }
    ASSERT_EQ(store_pair_record(store_, host_->deviceRecord()), 0);
    pairing_queue().sync([&] { add_untrusted_host("refused-host"); });
    const auto oldKey = copy_pairing_public_key();
    ServedHost local(store_, &platform_, kConnLocal, resetRight);
    auto reply = local.request(dict({{"Request", "ResetPairing"}, {"FullReset", true}}));
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->contains("Error"));
    EXPECT_FALSE(paired());
    pairing_queue().sync([&] { EXPECT_FALSE(is_untrusted_host("refused-host")); });
    EXPECT_NE(copy_pairing_public_key(), oldKey) << "a reset makes a new pairing key";
}

// A network host PIN-paired with a device that allows wireless pairing, then sending PairQD.
class WirelessPairRequestTest : public PairRequestTest {
protected:
    void SetUp() override {
        PairRequestTest::SetUp();
        platform_.properties.insert_or_assign("UniqueDeviceID", Value("UDID-1"));
        data_ark_set(store_, kWirelessDomain, "EnableWifiPairing", Value(true));
        gate_ = kTGYesWithoutPrompt;
        wireless_pairing_environment_install({.show_pin = [this](const std::string& pin) {
            std::lock_guard guard(pinLock_);
            pin_ = pin;
            return std::function<void()>([] {});
        }});
    }
    void TearDown() override {
        wireless_pairing_environment_install({});
        PairRequestTest::TearDown();
    }
    common::Result<peers::host::WirelessPairing> pinPair(ServedHost& served) {
        return peers::host::WirelessPairing::pair(served.host(), [this]() -> common::Result<std::string> {
            std::lock_guard guard(pinLock_);
            return pin_;
        });
    }
    bool mayVerify(const peers::host::WirelessIdentity& identity) {
        auto peer = copy_paired_peer(identity.peerIdentifier);
        return peer && paired_peer_may_verify(*peer);
    }
    // PIN pairing and PairQD; the host's wireless identity.
    std::optional<peers::host::WirelessIdentity> pairWirelessly() {
        ServedHost served(store_, &platform_, kConnNetwork);
        auto pairing = pinPair(served);
        EXPECT_TRUE(pairing) << pairing.error().description();
        if (!pairing) return std::nullopt;
        auto payload = pairing->pairHost(served.host(), host_->deviceRecord(), "Desk");
        EXPECT_TRUE(payload) << payload.error().description();
        return pairing->identity();
    }

    std::mutex pinLock_;
    std::string pin_;
};

TEST_F(WirelessPairRequestTest, PairQdStoresTheRecordAndNamesTheHostInItsPeer) {
    ServedHost served(store_, &platform_, kConnNetwork);
    auto pairing = pinPair(served);
    ASSERT_TRUE(pairing) << pairing.error().description();
    auto payload = pairing->pairHost(served.host(), host_->deviceRecord(), "Desk");
    ASSERT_TRUE(payload) << payload.error().description();
    EXPECT_EQ(*payload->stringAt("UDID"), "UDID-1");
    EXPECT_TRUE(paired());
    auto peer = copy_paired_peer(pairing->identity()->peerIdentifier);
    ASSERT_TRUE(peer);
    EXPECT_EQ(*peer->info.stringAt("HostID"), host_->hostId);
    EXPECT_EQ(data_ark_copy(store_, kWirelessDomain, "EnableWifiDebugging"), Value(true));
    EXPECT_EQ(data_ark_copy(store_, std::nullopt, kTrustedHostAttachedKey), Value(true));
}

TEST_F(WirelessPairRequestTest, WearerAllowsTheWirelessHost) {
    gate_ = kTGYesWithPrompt;
    ServedHost served(store_, &platform_, kConnNetwork);
    auto pairing = pinPair(served);
    ASSERT_TRUE(pairing) << pairing.error().description();
    auto pairQd = [&]() -> std::string {
        auto sealed = pairing->seal(dict({{"PairRecord", host_->deviceRecord()}, {"HostName", "Desk"},
                                          {"PairingOptions", dict({{"ExtendedPairingErrors", true}})}}));
        sealed->set("Request", "PairQD");
        auto reply = served.request(*sealed);
        if (!reply) return "no reply";
        return reply->stringAt("Error") ? *reply->stringAt("Error") : "";
    };
    EXPECT_EQ(pairQd(), "PairingDialogResponsePending");
    alerts_.answer(0, AlertButton::Alternate);
    alerts_.answer(1, AlertButton::Alternate, testing::kPasscode);
    std::string answer;
    EXPECT_TRUE(testing::eventually([&] { return (answer = pairQd()).empty(); })) << answer;
    EXPECT_TRUE(paired());
    EXPECT_EQ(alerts_.count(), 2u) << "one trust prompt and one passcode prompt";
}

TEST_F(WirelessPairRequestTest, UnpairTakesTheWirelessAccessAway) {
    auto identity = pairWirelessly();
    ASSERT_TRUE(identity && mayVerify(*identity));
    ServedHost served(store_, &platform_, kConnNetwork);
    auto reply = served.request(dict({{"Request", "Unpair"}, {"PairRecord", dict({{"HostID", host_->hostId}})}}));
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->contains("Error"));
    EXPECT_FALSE(mayVerify(*identity)) << "the unpaired host's peer keeps no developer access";
    EXPECT_FALSE(copy_paired_peer(identity->peerIdentifier)->info.find("HostID"));
    EXPECT_FALSE(peers::host::WirelessPairing::verify(served.host(), *identity));
}

TEST_F(WirelessPairRequestTest, ResetPairingTakesEveryPeersAccess) {
    auto identity = pairWirelessly();
    ASSERT_TRUE(identity && mayVerify(*identity));
    ServedHost local(store_, &platform_, kConnLocal, common::Dictionary{{"com.tamsor.private.brockel.reset-pairing", Value(true)}});
    auto reply = local.request(dict({{"Request", "ResetPairing"}, {"FullReset", false}}));
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->contains("Error"));
    EXPECT_FALSE(mayVerify(*identity)) << "a reset leaves no PIN-paired peer its access";
}

TEST_F(WirelessPairRequestTest, FailedPairQdCarriesNoPayload) {
    ServedHost served(store_, &platform_, kConnNetwork);
    auto pairing = pinPair(served);
    ASSERT_TRUE(pairing);
    auto sealedPair = [&] {
        auto sealed = pairing->seal(dict({{"PairRecord", host_->deviceRecord()}}));
        sealed->set("Request", "PairQD");
        return *sealed;
    };
    auto refusal = [&](const Value& message) -> std::string {
        auto reply = served.request(message);
        if (!reply) return "no reply";
        EXPECT_FALSE(reply->contains("Payload")) << reply->description();
        return reply->stringAt("Error") ? *reply->stringAt("Error") : "";
    };
    EXPECT_EQ(refusal(dict({{"Request", "PairQD"}, {"Payload", common::Bytes(32, 7)}, {"Nonce", common::Bytes(12, 0)}})),
              "MissingValue");

    // The record stored, the peer could not be named: the record goes again.
    ASSERT_TRUE(std::filesystem::remove(common::fs::hostPath(kPairedPeersPath)));
    EXPECT_EQ(refusal(sealedPair()), "InvalidResponse");
    EXPECT_FALSE(paired());

    gate_ = kTGYesWithPrompt;
    platform_.lock = kLockStateNoPasscode;
    EXPECT_EQ(refusal(sealedPair()), "PasscodeRequired");

    data_ark_remove(store_, kWirelessDomain, "EnableWifiPairing");
    EXPECT_EQ(refusal(dict({{"Request", "PairQD"}, {"PairRecord", host_->deviceRecord()}})), "PairingProhibitedOverThisConnection")
        << "without wireless pairing PairQD is the plain Pair, refused over the network";
}

}  // namespace
}  // namespace brockeld

// The Wi-Fi payload's handler in process, over a fresh device root: the network record of each
// kind of security, its EAP secrets, the MCC/MNC rewrite, a missing EAP user name, auto-join off,
// and a set-aside network's removal and its return, with its secrets, after a failed update of
// the same name.
#include <gmock/gmock.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tavrind/NewHandlers/TGNewWiFiPayloadHandler.h"
#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "daemons/tavrind/tavrind/TGProfileHandler.h"
#include "daemons/tavrind/tests/TGPayloadTestSupport.h"
#include "daemons/tavrind/writers/TGKeychain.h"
#include "platform/profiles/PayloadTypes.h"

namespace tavrind::testing {
namespace {

namespace profiles = platform::profiles;
using common::Array;
using common::Dictionary;
using common::Value;

// GoogleTest builds a new fixture object for each test, so networks stored by one test aren't in
// the root of the next. Members are built in declaration order, which puts root_ in place before
// installer_ is fetched and before SetUp writes its first file. installer_ is a reference to the
// shared object, so the fixture doesn't own it.
class TGWiFiPayloadHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The state file starts with an empty Networks array, since the tests count networks
        // exactly: one installation must give a list of one. A fatal failure in SetUp skips the
        // test body, so no test runs against a half-made root.
        auto bytes = common::plist::writeBinary(Value(Dictionary{{"Networks", Value(Array{})}}));
        const auto host = common::fs::hostPath(platform::wifi::kStateFile);
        ASSERT_TRUE(common::fs::makeDirectories(host.parent_path()));
        ASSERT_TRUE(common::fs::writeFileAtomically(host, *bytes));
    }
    // The name "Net" is filled in just when the payload has none. The content is taken by value,
    // so the caller's dictionary stays as it was. Payloads share the uuid "WIFI-PAYLOAD" unless a
    // test passes its own.
    std::shared_ptr<TGProfileHandler> profileWith(Dictionary content, const std::string& uuid = "WIFI-PAYLOAD") {
        if (!content.count("SSID_STR")) content["SSID_STR"] = Value("Net");
        return profileHandlerWithPayload(profiles::kWiFiPayloadType, std::move(content), uuid);
    }
    // The cast isn't checked at run time. It holds because profileWith puts a Wi-Fi payload first
    // in the profile. Keep the profile in a variable when its handler is needed over several
    // statements; a temporary one lasts just to the end of its expression.
    static TGNewWiFiPayloadHandler& wifi(const std::shared_ptr<TGProfileHandler>& profile) {
        return static_cast<TGNewWiFiPayloadHandler&>(*profile->payloadHandlers().front());
    }
    // A new client is made on each call, so the result reflects what is stored at that moment.
    // When no list can be copied the result is an empty vector, the same as for a list without
    // networks.
    static std::vector<platform::wifi::Network> networks() {
        auto list = platform::wifi::WiFiManagerClient::create()->copyNetworks();
        return list ? *list : std::vector<platform::wifi::Network>{};
    }

    common::testing::TempDeviceRoot root_;
    TGInstaller& installer_ = TGInstaller::sharedInstaller();
};

TEST_F(TGWiFiPayloadHandlerTest, TheRecordOfEachKindOfSecurity) {
    const Dictionary eap{{"AcceptEAPTypes", Value(Array{Value::int64(13)})}, {"TLSTrustedCertificates", Value(Array{Value(common::Bytes{9})})}};
    // An empty authSelectors means the record must have no WPA_IE at all. The same member decides
    // whether the WPA property is expected, so the two must appear together or not at all.
    struct Case {
        const char* name;
        Dictionary payload;
        std::optional<Value> authSelectors;
        bool enterprise;
    };
    // The first payload has no EncryptionType, so its EAP configuration must not make the network
    // secured or enterprise. The WPA row expects the selector list [0], and the WPA2 row with EAP
    // expects [2] and an enterprise profile.
    const Case cases[] = {
        {"open, even with an EAP configuration", {{"EAPClientConfiguration", Value(eap)}}, std::nullopt, false},
        {"WPA without EAP", {{"EncryptionType", "WPA"}}, Value(Array{Value::int64(0)}), false},
        {"WPA2 with EAP", {{"EncryptionType", "WPA2"}, {"EAPClientConfiguration", Value(eap)}}, Value(Array{Value::int64(2)}), true},
    };
    for (const Case& c : cases) {
        auto record = wifi(profileWith(c.payload)).networkRecord({});
        ASSERT_TRUE(record) << c.name;
        const Value* selectors = record->property("WPA_IE");
        EXPECT_EQ(selectors ? std::optional(*selectors->find("IE_KEY_WPA_AUTHSELS")) : std::nullopt, c.authSelectors) << c.name;
        EXPECT_EQ(record->property("EnterpriseProfile") != nullptr, c.enterprise) << c.name;
        EXPECT_EQ(record->property("WPA") != nullptr, c.authSelectors.has_value()) << c.name;
        if (c.enterprise) {  // its own trusted certificates stay
            EXPECT_EQ(*record->property("EnterpriseProfile")->find("EAPClientConfiguration")->find("TLSTrustedCertificates"), eap.at("TLSTrustedCertificates"));
        }
    }
    // The pairs turn on the fourth character: a 0 there becomes F, as in 3100 to 310F and 31200 to
    // 312F0, where the last 0 stays. 3101 has a 1 in that place, and 310 ends in 0 but has no
    // fourth character, so both stay.
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{{"3100", "310F"}, {"3101", "3101"}, {"310", "310"}, {"31200", "312F0"}})
        EXPECT_EQ(TGNewWiFiPayloadHandler::rewrittenMCCAndMNC(in), out) << in;
}

TEST_F(TGWiFiPayloadHandlerTest, AMissingUserNameAddsNothingAndAutoJoinOffDisablesTheNetwork) {
    auto nameless = profileWith({{"EncryptionType", "WPA2"}, {"Password", "pw"},
                                 {"EAPClientConfiguration", Value(Dictionary{{"AcceptEAPTypes", Value(Array{Value::int64(25)})}})}});
    EXPECT_EQ(wifi(nameless).userInputFields().size(), 1u);
    // The user input is passed empty, so the one field asked for above stays unanswered and the
    // installation must fail. The outer error 13000 wraps the cause, 13004, and neither a network
    // nor an installed state may remain.
    auto refused = wifi(nameless).installWithInstaller(installer_, {}, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), 13000);
    EXPECT_EQ(refused.error().underlying()->code(), 13004);
    EXPECT_TRUE(networks().empty());
    EXPECT_FALSE(wifi(nameless).isInstalled());

    // Turning auto-join off must not keep the network out of the list: it is stored, counts as
    // installed and is merely not enabled.
    auto manual = profileWith({{"AutoJoin", false}});
    ASSERT_TRUE(wifi(manual).installWithInstaller(installer_, {}, nullptr));
    ASSERT_EQ(networks().size(), 1u);
    EXPECT_FALSE(networks()[0].isEnabled());
    EXPECT_TRUE(wifi(manual).isInstalled());
}

TEST_F(TGWiFiPayloadHandlerTest, EAPSecretsGoToTheKeychainAndNeverIntoTheNetworkRecord) {
    const Dictionary eap{{"AcceptEAPTypes", Value(Array{Value::int64(25)})},
                         {"UserName", "ann"},
                         {"UserPassword", "eap-s3cret"},
                         {"TTLSInnerAuthentication", "MSCHAPv2"}};
    auto profile = profileWith({{"SSID_STR", "Office"}, {"EncryptionType", "WPA2"}, {"EAPClientConfiguration", Value(eap)}});
    ASSERT_TRUE(wifi(profile).installWithInstaller(installer_, {}, nullptr));
    // The raw bytes of the whole file are searched, so the password would be found under whatever
    // key it was written, not just in the property read below.
    auto bytes = common::fs::readFile(common::fs::hostPath(platform::wifi::kStateFile));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()).find("eap-s3cret"), std::string::npos);
    const auto list = networks();
    ASSERT_EQ(list.size(), 1u);
    // The pointer leads into list, which has to stay alive while stored is used.
    const Value* stored = list[0].property("EnterpriseProfile")->find("EAPClientConfiguration");
    EXPECT_EQ(*stored->find("UserName"), Value("ann"));
    EXPECT_FALSE(stored->find("UserPassword"));
    auto secrets = keychainData("Belvo EAP", "Office", true);
    ASSERT_TRUE(secrets);
    // The secret item is itself a property list holding just the password. The user name and the
    // inner authentication stay out of it.
    EXPECT_EQ(common::plist::read(*secrets), Value(Dictionary{{"UserPassword", "eap-s3cret"}}));

    // Another network of that name whose proxy has no server fails after its secrets were
    // stored: the first one's are back.
    Dictionary other = eap;
    // Only the password differs from the first EAP configuration, and the SSID is the same, so
    // both networks use the same secret item. Had the failure not been undone, the item would hold
    // "other" or be gone.
    other["UserPassword"] = Value("other");
    auto failing = profileWith({{"SSID_STR", "Office"}, {"EncryptionType", "WPA2"}, {"EAPClientConfiguration", Value(other)},
                                {"ProxyType", "Manual"}, {"ProxyUsername", "bob"}},
                               "WIFI-2");
    ASSERT_FALSE(wifi(failing).installWithInstaller(installer_, {}, nullptr));
    secrets = keychainData("Belvo EAP", "Office", true);
    ASSERT_TRUE(secrets);
    EXPECT_EQ(common::plist::read(*secrets), Value(Dictionary{{"UserPassword", "eap-s3cret"}}));
}

TEST_F(TGWiFiPayloadHandlerTest, RemovingASetAsideNetworkLeavesTheNewerOne) {
    auto old = profileWith({{"SSID_STR", "Home"}});
    ASSERT_TRUE(wifi(old).installWithInstaller(installer_, {}, nullptr));
    old->setAsideWithInstaller(installer_);
    EXPECT_FALSE(wifi(old).isInstalled());
    auto newer = profileWith({{"SSID_STR", "Home 2"}});
    ASSERT_TRUE(wifi(newer).installWithInstaller(installer_, {}, nullptr));
    // Both payloads have the default uuid and differ in their SSID. Removing the old profile must
    // therefore not reach "Home 2" through the shared uuid.
    old->remove();
    const auto left = networks();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].ssid(), "Home 2");
    EXPECT_TRUE(wifi(newer).isInstalled());
}

TEST_F(TGWiFiPayloadHandlerTest, AFailedUpdateOfTheSameNetworkBringsTheSetAsideOneBack) {
    // The two passwords end up in separate keychain items under the SSID, "Belvo" for the
    // network's and "Belvo EAP" for the user's, so each gets its own value to be followed.
    const auto secured = [](const char* password, const char* eapPassword) {
        const Dictionary eap{{"AcceptEAPTypes", Value(Array{Value::int64(25)})}, {"UserName", "ann"}, {"UserPassword", eapPassword}};
        return Dictionary{{"SSID_STR", "Home"}, {"EncryptionType", "WPA2"}, {"Password", password}, {"EAPClientConfiguration", Value(eap)}};
    };
    Dictionary first = secured("old-pass", "old-eap");
    // The update has no Priority, so finding 3 at the end proves that the old record came back and
    // not the update's.
    first["Priority"] = Value::int64(3);
    auto old = profileWith(first, "WIFI-OLD");
    ASSERT_TRUE(wifi(old).installWithInstaller(installer_, {}, nullptr));
    old->setAsideWithInstaller(installer_);
    // The update's version of the network replaces the record and its secrets, then the update
    // fails and goes.
    auto update = profileWith(secured("new-pass", "new-eap"), "WIFI-NEW");
    ASSERT_TRUE(wifi(update).installWithInstaller(installer_, {}, nullptr));
    // Checked midway because the last checks would also pass if the update had never replaced the
    // old password.
    ASSERT_EQ(keychainData("Belvo", "Home", true), common::Bytes({'n', 'e', 'w', '-', 'p', 'a', 's', 's'}));
    // Removing the update must not bring the old network back by itself: the list stays empty
    // until unsetAside, which therefore comes after the removal.
    update->remove();
    EXPECT_TRUE(networks().empty());
    old->unsetAside();
    const auto left = networks();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].ssid(), "Home");
    EXPECT_EQ(*left[0].property("Priority"), Value::int64(3));
    EXPECT_TRUE(wifi(old).isInstalled());
    EXPECT_EQ(keychainData("Belvo", "Home", true), common::Bytes({'o', 'l', 'd', '-', 'p', 'a', 's', 's'}));
    auto secrets = keychainData("Belvo EAP", "Home", true);
    ASSERT_TRUE(secrets);
    EXPECT_EQ(common::plist::read(*secrets), Value(Dictionary{{"UserPassword", "old-eap"}}));
}

}  // namespace
}  // namespace tavrind::testing

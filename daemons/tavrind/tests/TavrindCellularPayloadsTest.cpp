// The cellular and access-point payloads installed through the daemon as a client installs
// them: one managed cellular profile at a time, and access-point defaults that a device without
// a GSM radio skips, so that their removal changes nothing.
#include <gmock/gmock.h>

#include "common/prefs/ManagedDomains.h"
#include "daemons/tavrind/tests/TGPayloadTestSupport.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/telephony/ManagedCellular.h"

namespace tavrind::testing {
namespace {

using common::Array;
using common::Dictionary;

class TavrindCellularPayloadsTest : public TavrindPayloadDeviceTest {};

TEST_F(TavrindCellularPayloadsTest, OneManagedCellularProfileAndAccessPointsOnlyWithAGSMRadio) {
    bootWithInstaller({}, [] { ASSERT_TRUE(platform::telephony::setRadioCapabilities(true, false)); });
    const Dictionary accessPoints{{"AccessPointNames", Value(Array{Value(Dictionary{{"Name", "data.example"}, {"Password", "apn-s3cret"}})})}};
    ASSERT_EQ(installProfile("com.example.cellular", {Value(payloadDictionary(profiles::kCellularPayloadType, "CELL-1", accessPoints))}),
              installed("com.example.cellular"));
    auto managed = platform::telephony::managedCellularProfile();
    ASSERT_TRUE(managed && *managed);
    EXPECT_EQ((**managed).at("AccessPointNames"), Value(Array{Value(Dictionary{{"apn", "data.example"}, {"password", "apn-s3cret"}})}));
    EXPECT_EQ(text(stubFile("com.example.cellular")).find("apn-s3cret"), std::string::npos);

    const Value second = installProfile("com.example.cellular-2", {Value(payloadDictionary(profiles::kCellularPayloadType, "CELL-2", accessPoints))});
    EXPECT_EQ(errorChain(second), (std::vector<std::int64_t>{4001, 4018})) << json(second);
    removeProfile("com.example.cellular");
    managed = platform::telephony::managedCellularProfile();
    ASSERT_TRUE(managed);
    EXPECT_FALSE(*managed);

    // No GSM radio: the access-point payload installs, but writes nothing.
    ASSERT_TRUE(common::prefs::writeManagedDomain("com.tamsor.managedCarrier", {}));
    const Dictionary defaults{{"DefaultsData", Value(Dictionary{{"accessPoints", Value(Array{Value("internet")})}})}};
    ASSERT_EQ(installProfile("com.example.apn", {Value(payloadDictionary(profiles::kAPNPayloadType, "APN-1", defaults))}), installed("com.example.apn"));
    auto stub = installedStub("com.example.apn");
    ASSERT_TRUE(stub);
    EXPECT_EQ(stub->payloads().front().content.at("TGWasInstalled"), Value(false));
    EXPECT_FALSE(common::prefs::managedDomainValues("com.tamsor.managedCarrier"));
    // Another source's access points stay through the removal.
    ASSERT_TRUE(common::prefs::writeManagedDomain("com.tamsor.managedCarrier", {{"accessPoints", Value(Array{Value("carrier")})}}));
    removeProfile("com.example.apn");
    EXPECT_EQ(common::prefs::managedDomainValues("com.tamsor.managedCarrier"), (Dictionary{{"accessPoints", Value(Array{Value("carrier")})}}));
}

TEST_F(TavrindCellularPayloadsTest, AManagedCellularConfigurationInPlaceRefusesTheNextOneAndStays) {
    // The profile checks see no other cellular profile; the configuration in place is found by the handler.
    const Dictionary inPlace{{"AccessPointNames", Value(Array{Value(Dictionary{{"apn", "carrier.example"}})})}};
    bootWithInstaller({}, [&] {
        ASSERT_TRUE(platform::telephony::setRadioCapabilities(true, false));
        ASSERT_TRUE(platform::telephony::setManagedCellularProfile(inPlace));
    });
    const Dictionary accessPoints{{"AccessPointNames", Value(Array{Value(Dictionary{{"Name", "data.example"}})})}};
    const Value refused = installProfile("com.example.cellular", {Value(payloadDictionary(profiles::kCellularPayloadType, "CELL-1", accessPoints))});
    const auto chain = errorChain(refused);
    ASSERT_FALSE(chain.empty()) << json(refused);
    EXPECT_EQ(chain.front(), 4001) << json(refused);
    EXPECT_EQ(chain.back(), 36000) << json(refused);
    EXPECT_FALSE(installedStub("com.example.cellular"));
    auto managed = platform::telephony::managedCellularProfile();
    ASSERT_TRUE(managed && *managed);
    EXPECT_EQ(**managed, inPlace);
}

TEST_F(TavrindCellularPayloadsTest, AccessPointPasswordsReachTheCarrierDefaultsButNotTheStubAndSurviveAFailedUpdate) {
    bootWithInstaller({}, [] { ASSERT_TRUE(platform::telephony::setRadioCapabilities(true, true)); });
    const Dictionary carrier{{"AccessPointNames", Value(Array{Value(Dictionary{{"apn", "data.example"}, {"username", "ann"}, {"password", "apn-s3cret"}})})}};
    ASSERT_EQ(installProfile("com.example.apn", {Value(payloadDictionary(profiles::kAPNPayloadType, "APN-1", {{"DefaultsData", Value(carrier)}}))}),
              installed("com.example.apn"));
    EXPECT_EQ(common::prefs::managedDomainValues("com.tamsor.managedCarrier"), carrier);
    EXPECT_EQ(text(stubFile("com.example.apn")).find("apn-s3cret"), std::string::npos);
    auto stub = installedStub("com.example.apn");
    ASSERT_TRUE(stub);
    EXPECT_EQ(*stub->payloads().front().content.at("DefaultsData").find("AccessPointNames")->array()->front().find("username"), Value("ann"));

    // An update failing in a later payload writes the first version's access points back,
    // passwords included, though its stub lacks them.
    const Dictionary other{{"AccessPointNames", Value(Array{Value(Dictionary{{"apn", "other.example"}, {"password", "other-s3cret"}})})}};
    const Value failed = installProfile("com.example.apn", {Value(payloadDictionary(profiles::kAPNPayloadType, "APN-2", {{"DefaultsData", Value(other)}})),
                                                            Value(payloadDictionary(profiles::kCalDAVAccountPayloadType, "CAL-X", {}))});
    ASSERT_FALSE(errorChain(failed).empty()) << json(failed);
    EXPECT_EQ(errorChain(failed).back(), 17001);
    EXPECT_EQ(common::prefs::managedDomainValues("com.tamsor.managedCarrier"), carrier);
    EXPECT_EQ(text(stubFile("com.example.apn")).find("s3cret"), std::string::npos);

    // The stub still names what the removal takes back.
    removeProfile("com.example.apn");
    EXPECT_FALSE(common::prefs::managedDomainValues("com.tamsor.managedCarrier"));
}

}  // namespace
}  // namespace tavrind::testing

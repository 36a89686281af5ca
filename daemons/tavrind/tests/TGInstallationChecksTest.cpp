// The ephemeral multi-user check of a new profile, in process over a fresh device root, with the
// payload tables a test sets: which payload it refuses with which code, and only in that mode.

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tavrind/tavrind/TGInstallationChecks.h"
#include "daemons/tavrind/tests/TGPayloadTestSupport.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/profiles/ProfilePaths.h"

namespace tavrind::testing {
namespace {

using common::Array;
using common::Dictionary;

constexpr std::string_view kAnyType = "com.example.refused.anywhere";
constexpr std::string_view kUserType = "com.example.refused.for-user";
constexpr std::string_view kSystemType = "com.example.refused.for-system";
constexpr std::string_view kFineType = "com.example.fine";

class TGInstallationChecksTest : public ::testing::Test {
protected:
    void SetUp() override { profiles::setEphemeralMultiUserTablesForTesting(profiles::EphemeralMultiUserTables{{kAnyType}, {kUserType}, {kSystemType}}); }
    void TearDown() override { profiles::setEphemeralMultiUserTablesForTesting(std::nullopt); }

    static void setUserMode(std::optional<std::int64_t> mode) {
        const auto host = common::fs::hostPath(profiles::kCloudConfigurationDetailsFilePath);
        ASSERT_TRUE(common::fs::makeDirectories(host.parent_path()));
        Dictionary details;
        if (mode) details[std::string(profiles::kCloudConfigurationUserModeKey)] = Value::int64(*mode);
        ASSERT_TRUE(common::fs::writeFileAtomically(host, *common::plist::writeBinary(Value(std::move(details)))));
    }
    static profiles::Profile profileOf(std::initializer_list<std::string_view> types) {
        Array payloads;
        int n = 0;
        for (std::string_view type : types) payloads.emplace_back(payloadDictionary(type, "P-" + std::to_string(++n), {}));
        auto profile = profiles::Profile::profileWithData(*common::plist::writeBinary(Value(profileDictionary("com.example.shared", std::move(payloads)))));
        EXPECT_TRUE(profile);
        return *profile;
    }
    // The refusal's code, key and argument; code 0 when the check passed.
    static std::tuple<std::int64_t, std::string, Array> refusal(const common::Result<void>& checked) {
        if (checked) return {0, "", {}};
        const Value details(checked.error().details());
        const std::string* key = details.stringAt(profiles::kErrorLocalizationKey);
        const Array* arguments = details.arrayAt(profiles::kErrorArgumentsKey);
        return {checked.error().code(), key ? *key : "", arguments ? *arguments : Array{}};
    }

    common::testing::TempDeviceRoot root_;
};

TEST_F(TGInstallationChecksTest, InEphemeralMultiUserModeTheFirstRefusedPayloadNamesItsTypeAndTable) {
    setUserMode(1);
    struct Case {
        std::initializer_list<std::string_view> types;
        InstallationType installation;
        std::int64_t code;  // 0: accepted
        const char* key;
        std::string_view named;
    };
    const char* const kAny = "ERROR_UNACCEPTABLE_PAYLOAD_IN_MULTI_USER_P_TYPE";
    const char* const kUser = "ERROR_UNACCEPTABLE_USER_PAYLOAD_IN_MULTI_USER_P_TYPE";
    const char* const kSystem = "ERROR_UNACCEPTABLE_SYSTEM_PAYLOAD_IN_MULTI_USER_P_TYPE";
    for (const Case& c : {Case{{kAnyType}, InstallationType::System, 4030, kAny, kAnyType},
                          Case{{kAnyType}, InstallationType::User, 4030, kAny, kAnyType},
                          Case{{kUserType}, InstallationType::User, 4033, kUser, kUserType},
                          Case{{kUserType}, InstallationType::System, 0, "", ""},
                          Case{{kSystemType}, InstallationType::System, 4032, kSystem, kSystemType},
                          Case{{kSystemType}, InstallationType::User, 0, "", ""},
                          Case{{kFineType}, InstallationType::System, 0, "", ""},
                          // Payload order decides, not the tables' order.
                          Case{{kFineType, kUserType, kAnyType}, InstallationType::User, 4033, kUser, kUserType},
                          Case{{kFineType, kSystemType, kAnyType}, InstallationType::System, 4032, kSystem, kSystemType},
                          Case{{kUserType, kAnyType}, InstallationType::System, 4030, kAny, kAnyType}}) {
        const auto [code, key, arguments] = refusal(checkPayloadsForEphemeralMultiUser(profileOf(c.types), c.installation));
        EXPECT_EQ(code, c.code) << *c.types.begin() << " x" << c.types.size();
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(arguments, c.code ? Array{Value(std::string(c.named))} : Array{});
    }
}

TEST_F(TGInstallationChecksTest, OutsideEphemeralMultiUserModeNoPayloadIsRefused) {
    for (std::optional<std::int64_t> mode : {std::optional<std::int64_t>(), std::optional<std::int64_t>(0), std::optional<std::int64_t>(2)}) {
        setUserMode(mode);
        for (InstallationType installation : {InstallationType::System, InstallationType::User})
            EXPECT_TRUE(checkPayloadsForEphemeralMultiUser(profileOf({kAnyType, kUserType, kSystemType}), installation)) << mode.value_or(-1);
    }
}

TEST_F(TGInstallationChecksTest, TheDevicesOwnTablesRefuseNoPayloadOfAHandledType) {
    profiles::setEphemeralMultiUserTablesForTesting(std::nullopt);
    setUserMode(1);
    for (std::string_view type : {profiles::kRestrictionsPayloadType, profiles::kWiFiPayloadType, profiles::kCalDAVAccountPayloadType,
                                  profiles::kEmailAccountPayloadType, profiles::kWebClipPayloadType, profiles::kFontPayloadType})
        for (InstallationType installation : {InstallationType::System, InstallationType::User})
            EXPECT_TRUE(checkPayloadsForEphemeralMultiUser(profileOf({type}), installation)) << type;
}

}  // namespace
}  // namespace tavrind::testing

/*
 * Exercises the profile framework over a temporary device root: handing files to mobile, the
 * commands a connection sends to its daemon, passcode changes, restriction reads, installs by two
 * users, the pairing gate and the wrapping of bare certificates. Device paths go through hostPath
 * to land under that root. The connection tests start a service double that records calls and can
 * be told to fail. The restriction and pairing tests write store files and then ask the shared
 * objects, so the answers have to follow the files as they change.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/fs/Users.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/device/DeviceTestSupport.h"
#include "platform/profiles/CertificatePayloads.h"
#include "platform/profiles/CertificateWrapper.h"
#include "platform/profiles/InstalledProfiles.h"
#include "platform/profiles/Ownership.h"
#include "platform/profiles/testing/EffectiveSettings.h"
#include "platform/profiles/ProfileConnection.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/TavrindProtocol.h"
#include "platform/profiles/testing/ProfileServiceDouble.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/security/Digest.h"
#include "platform/security/Pkcs12.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"
#include "platform/threadidentity/ThreadIdentity.h"

namespace platform::profiles {
namespace {

namespace fs = std::filesystem;

// Every file starts out owned by root, so a change to mobile shows up as a different uid, and a
// file that must be left alone shows up as uid 0.
class OwnershipTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running, so the lchown calls below
        // are not reached without root.
        if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    }
    // Takes a device path, creates the folders above it and returns the host path. Only the file
    // itself is given to root explicitly; new folders belong to whoever runs the test.
    fs::path make(const std::string& devicePath) {
        fs::path host = common::fs::hostPath(devicePath);
        fs::create_directories(host.parent_path());
        std::ofstream(host) << "x";
        EXPECT_EQ(::lchown(host.c_str(), 0, 0), 0);
        return host;
    }
    // Uses lstat so that a link reports its own owner. With stat, the check on "to-secret" would
    // read the owner of the secret file behind it.
    static uid_t ownerOf(const fs::path& host) {
        struct stat st {};
        EXPECT_EQ(::lstat(host.c_str(), &st), 0) << host;
        return st.st_uid;
    }

    // The test framework builds a new fixture object for each test, so owners changed in one test
    // do not carry over to the next.
    common::testing::TempDeviceRoot root_;
};

// Builds one tree with a nested file, a link to a file and a link to a folder, the last two
// pointing outside the tree, then checks both what changed and what did not.
TEST_F(OwnershipTest, ContentsAtEveryDepthGoToMobileButNoLinkIsFollowed) {
    const fs::path secret = make("/private/etc/secret");
    const fs::path top = common::fs::hostPath("/private/var/Managed Preferences/mobile");
    const fs::path nested = make("/private/var/Managed Preferences/mobile/a/b/prefs.plist");
    const fs::path outsideDir = common::fs::hostPath("/private/etc/outside");
    fs::create_directories(outsideDir);
    const fs::path outsideFile = make("/private/etc/outside/file");
    fs::create_symlink(secret, top / "to-secret");
    fs::create_directory_symlink(outsideDir, top / "a" / "to-outside");
    // Sets the starting owner of both folders, so that mobile on "a" and root on the top folder
    // can be read as results of the call.
    ASSERT_EQ(::lchown((top / "a").c_str(), 0, 0), 0);
    ASSERT_EQ(::lchown(top.c_str(), 0, 0), 0);

    ASSERT_TRUE(changeOwnershipOfDirectoryContentsToMobile("/private/var/Managed Preferences/mobile"));
    EXPECT_EQ(ownerOf(nested), common::fs::kMobileUid);
    EXPECT_EQ(ownerOf(nested.parent_path()), common::fs::kMobileUid);
    EXPECT_EQ(ownerOf(top / "a"), common::fs::kMobileUid);
    EXPECT_EQ(ownerOf(top / "to-secret"), common::fs::kMobileUid);  // the link itself
    // The folder named in the call keeps its owner; only what lies beneath it changes hands.
    EXPECT_EQ(ownerOf(top), 0u);
    EXPECT_EQ(ownerOf(secret), 0u);
    // Stays with root because the walk does not descend through "to-outside", although that link
    // sits inside the tree.
    EXPECT_EQ(ownerOf(outsideFile), 0u);
    EXPECT_EQ(ownerOf(outsideDir), 0u);
}

// Separates two places a link can stand: as the last part of the path, where the call succeeds and
// the target keeps its owner, and as a folder on the way, where the call fails.
TEST_F(OwnershipTest, AFileReachedThroughALinkIsLeftAlone) {
    const fs::path secret = make("/private/etc/master");
    const fs::path prefs = common::fs::hostPath("/private/var/mobile/Library/Preferences");
    fs::create_directories(prefs);
    fs::create_symlink(secret, prefs / ".GlobalPreferences.plist");
    ASSERT_TRUE(changeOwnershipOfFileToMobile("/private/var/mobile/Library/Preferences/.GlobalPreferences.plist"));
    EXPECT_EQ(ownerOf(secret), 0u);

    // A link in place of a folder on the way fails the whole repair.
    const fs::path logs = common::fs::hostPath("/private/var/mobile/Library/Logs");
    // Creating the link throws if something already exists at that path, so the folder has to go
    // first.
    fs::remove_all(logs);  // the skeleton's folder
    fs::create_directory_symlink(secret.parent_path(), logs);
    EXPECT_FALSE(changeOwnershipOfFileToMobile("/private/var/mobile/Library/Logs/master"));
    EXPECT_EQ(ownerOf(secret), 0u);

    const fs::path plain = make("/private/var/mobile/Library/Preferences/plain.plist");
    ASSERT_TRUE(changeOwnershipOfFileToMobile("/private/var/mobile/Library/Preferences/plain.plist"));
    EXPECT_EQ(ownerOf(plain), common::fs::kMobileUid);
    // A file that does not exist is reported as a failure, not passed over as nothing to do.
    EXPECT_FALSE(changeOwnershipOfFileToMobile("/private/var/mobile/Library/Preferences/missing.plist"));
}

class ProfileConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = testing::ProfileServiceDouble::start();
        ASSERT_TRUE(started) << started.error().description();
        service_ = std::move(*started);
    }

    common::testing::TempDeviceRoot root_;
    // Declared after the root, so it is destroyed first and the double shuts down while its device
    // root still exists.
    std::unique_ptr<testing::ProfileServiceDouble> service_;
};

// Sends eight commands and compares them with the eight selectors recorded, then looks into the
// arguments by position, so calls[4] is the fifth command.
TEST_F(ProfileConnectionTest, CommandsReachTheDaemonInOrderWithTheirArguments) {
    auto& connection = ProfileConnection::shared();
    connection.performBootTimeChecks();
    connection.notifyDeviceUnlocked();
    connection.checkCarrierProfile(true);
    connection.migrateWithContext(3, true);
    // The four commands above give the test no result to check, so it waits until the double has
    // counted four calls before sending those whose results it asserts.
    ASSERT_TRUE(service_->waitForCalls(4));
    ASSERT_TRUE(connection.setBoolValue(false, kFeatureAppInstallationAllowed));
    ASSERT_TRUE(connection.setValue(common::Value::int64(1), kFeaturePasscodeKeyboardComplexity));
    ASSERT_TRUE(connection.applyRestrictionDictionary({}, "com.example.type", "uuid-1", "A client"));
    ASSERT_TRUE(connection.shutDown());

    const auto calls = service_->calls();
    // The boot-time checks arrive under the check-in selector, and setting a bool and setting a
    // value share one selector, told apart only by their arguments.
    ASSERT_EQ(service_->selectors(), (std::vector<std::string>{std::string(kCheckIn), std::string(kNotifyDeviceUnlocked),
                                                               std::string(kCheckCarrierProfile), std::string(kMigrateWithContext),
                                                               std::string(kSetParametersForSettingsByType),
                                                               std::string(kSetParametersForSettingsByType),
                                                               std::string(kApplyRestrictionDictionary), std::string(kShutDown)}));
    EXPECT_EQ(calls[2].arguments, (common::Array{common::Value(true)}));
    // 3 is the number of MigrationContext::RestoreFromDifferentDevice; it crosses to the daemon as
    // a 64-bit integer, followed by the flag.
    EXPECT_EQ(calls[3].arguments, (common::Array{common::Value::int64(3), common::Value(true)}));
    // One user setting, into the system's settings.
    const common::Value boolSetting(common::Dictionary{
        {"restrictedBool", common::Value(common::Dictionary{{std::string(kFeatureAppInstallationAllowed),
                                                             common::Value(common::Dictionary{{"value", false}})}})}});
    // Compares all six arguments, nulls included, so a changed default or a dropped trailing
    // argument fails here. A bool travels under "restrictedBool", keyed by feature, in a
    // dictionary of its own with "value".
    EXPECT_EQ(calls[4].arguments,
              (common::Array{boolSetting, common::Value(), common::Value(true), common::Value(false), common::Value(), common::Value()}));
    // Other values go under "restrictedValue" in the same shape. The pointer is checked before it
    // is used because find gives null for a missing key.
    const common::Value* valueSetting = calls[5].arguments[0].find("restrictedValue");
    ASSERT_TRUE(valueSetting);
    EXPECT_EQ(*valueSetting, common::Value(common::Dictionary{{std::string(kFeaturePasscodeKeyboardComplexity),
                                                               common::Value(common::Dictionary{{"value", common::Value::int64(1)}})}}));
    // The caller's three strings take positions 2 to 4, in the order they were passed.
    EXPECT_EQ(calls[6].arguments[2], common::Value("com.example.type"));
    EXPECT_EQ(calls[6].arguments[3], common::Value("uuid-1"));
    EXPECT_EQ(calls[6].arguments[4], common::Value("A client"));
}

TEST_F(ProfileConnectionTest, TheDaemonsErrorIsTheCallersAndAMissingDaemonFails) {
    // The failure is tied to one selector, so the query further down still gets its normal reply.
    service_->failWith(std::string(kSetParametersForSettingsByType),
                       common::Error(std::string(kXPCErrorDomain), kXPCErrorLacksEntitlement, "lacks"));
    auto refused = ProfileConnection::shared().setBoolValue(true, kFeatureDiagnosticsSubmissionAllowed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().domain(), kXPCErrorDomain);
    EXPECT_EQ(refused.error().code(), kXPCErrorLacksEntitlement);

    // A reply with values before its error: the values come back without it.
    auto installed = ProfileConnection::shared().callSync(kIsProfileInstalled, {common::Value("com.example.profile")});
    ASSERT_TRUE(installed);
    EXPECT_EQ(*installed, (common::Array{common::Value(false)}));

    // Destroying the double leaves no service to answer, and the same shared connection must then
    // report a failure.
    service_.reset();
    EXPECT_FALSE(ProfileConnection::shared().shutDown());
}

using PasscodeChangeTest = platform::device::testing::InProcessDeviceTest;

// The old passcode must be the one set: a wrong or missing one changes nothing.
TEST_F(PasscodeChangeTest, APasscodeChangesOnlyFromItselfAndAMissingNewOneRemovesIt) {
    // Walks through a full cycle: none set, set from nothing, two refused removals, then a removal
    // with the right old passcode.
    auto& connection = ProfileConnection::shared();
    EXPECT_FALSE(connection.isPasscodeSet());
    ASSERT_TRUE(connection.changePasscodeFrom(std::nullopt, std::string("123456")));
    EXPECT_TRUE(connection.isPasscodeSet());
    // Tries no old passcode and then a different one. Both calls ask for removal, so one wrongly
    // accepted would show at once as no passcode set.
    for (const std::optional<std::string>& wrong : {std::optional<std::string>(), std::optional<std::string>("654321")}) {
        EXPECT_FALSE(connection.changePasscodeFrom(wrong, std::nullopt));
        EXPECT_TRUE(connection.isPasscodeSet());
    }
    ASSERT_TRUE(connection.changePasscodeFrom(std::string("123456"), std::nullopt));
    EXPECT_FALSE(connection.isPasscodeSet());
}

// Unset is an answer of its own, distinct from a stored false: a missing value gives kUnset, true
// gives kYes and false gives kNo.
TEST(RestrictionManagerTest, ARestrictionIsUnsetUntilSet) {
    common::testing::TempDeviceRoot root;
    // The same manager is asked before and after each write, so an answer kept from an earlier
    // read would fail the test.
    auto& manager = RestrictionManager::shared();
    EXPECT_EQ(manager.effectiveRestrictedBoolForSetting(kFeaturePasscodeRequired), RestrictionManager::kUnset);
    ASSERT_TRUE(testing::writeEffectiveBool(kFeaturePasscodeRequired, true));
    EXPECT_EQ(manager.effectiveRestrictedBoolForSetting(kFeaturePasscodeRequired), RestrictionManager::kYes);
    ASSERT_TRUE(testing::writeEffectiveBool(kFeaturePasscodeRequired, false));
    EXPECT_EQ(manager.effectiveRestrictedBoolForSetting(kFeaturePasscodeRequired), RestrictionManager::kNo);
}

// The wearer's settings daemon installs and removes profiles as mobile, over the state a fixture
// (root) left, and root's daemons then change it again.
TEST(InstalledProfilesTest, ProcessesOfEveryUserInstallAndRemoveProfiles) {
    if (::geteuid() != 0) GTEST_SKIP() << "taking on another user needs root";
    common::testing::TempDeviceRoot root;
    // Without search permission for others, mobile could not reach any file below the root once
    // the thread changes user.
    fs::permissions(root.path(), fs::perms(0755));  // reached by every user, as a device's root
    // Seeds one profile while still root, which gives mobile an existing state to change as well
    // as a profile to remove.
    ASSERT_TRUE(setInstalledProfilesState({{"Profiles", common::Array{common::Value(common::Dictionary{
                                                            {"Identifier", "com.example.fixture"}, {"Data", common::Bytes{'d'}}})}}}));
    const auto document = [](const char* identifier) {
        return *common::plist::writeXml(common::Value(common::Dictionary{{"PayloadIdentifier", identifier}}));
    };
    const auto mobile = common::fs::userNamed("mobile");
    ASSERT_TRUE(mobile);
    // From here to restore nothing is asserted: a failed ASSERT returns from the test at once and
    // would leave the thread running as mobile. The install result is kept and checked after the
    // switch back.
    ASSERT_TRUE(threadidentity::assume(mobile->uid, mobile->gid));
    const auto installed = installProfileData(document("com.example.mobile"));
    removeProfileWithIdentifier("com.example.fixture");
    ASSERT_TRUE(threadidentity::restore());
    ASSERT_TRUE(installed) << installed.error().description();
    // Shows that mobile's removal took effect on a profile that root had stored.
    EXPECT_FALSE(installedProfileDataWithIdentifier("com.example.fixture"));
    ASSERT_TRUE(installProfileData(document("com.example.root")));
    std::vector<std::string> identifiers;
    // Collects the identifiers in listing order, mobile's install before root's. A profile without
    // an identifier would appear as an empty string and break the comparison.
    for (const ProfileInfo& info : installedConfigurationProfileInfo(nullptr)) identifiers.push_back(info.identifier.value_or(""));
    EXPECT_EQ(identifiers, (std::vector<std::string>{"com.example.mobile", "com.example.root"}));
}

// Starts no service double: the tests put their answers into files under the device root and query
// the shared connection directly.
class ProfileQuestionsTest : public ::testing::Test {
protected:
    // Replaces the whole file, so keys from an earlier call are gone unless given again. The
    // pairing test relies on this to drop AllowPairing between its two calls.
    void details(common::Dictionary values) {
        const auto file = common::fs::hostPath(kCloudConfigurationDetailsFilePath);
        std::filesystem::create_directories(file.parent_path());
        ASSERT_TRUE(common::fs::writeFileAtomically(file, *common::plist::writeXml(common::Value(std::move(values))), 0644));
    }
    // Both arguments default to null, which stands for a host that sends neither options nor a
    // challenge.
    static HostPairing gate(const common::Value* options = nullptr, const common::Bytes* challenge = nullptr) {
        return ProfileConnection::shared().hostMayPairWithOptions(options, challenge);
    }

    common::testing::TempDeviceRoot root_;
};

// Pairs each feature with the method that answers for it and asks twice, so a method reading the
// wrong feature would still say yes after the write.
TEST_F(ProfileQuestionsTest, RestrictionsAnswerTheFeatureQuestions) {
    auto& connection = ProfileConnection::shared();
    struct Case {
        std::string_view feature;
        bool (ProfileConnection::*asked)() const;
    } cases[] = {{kFeatureDeviceNameModificationAllowed, &ProfileConnection::isDeviceNameModificationAllowed},
                 {kFeatureAppInstallationAllowed, &ProfileConnection::isAppInstallationAllowed},
                 {kFeatureAppRemovalAllowed, &ProfileConnection::isAppRemovalAllowed}};
    for (const auto& c : cases) {
        // With no value stored, the feature counts as allowed.
        EXPECT_TRUE((connection.*c.asked)()) << c.feature;
        ASSERT_TRUE(testing::writeEffectiveBool(c.feature, false));
        EXPECT_FALSE((connection.*c.asked)()) << c.feature;
    }
}

// Steps through the gate's four answers, changing one input at a time: no details file,
// supervision without pairing, supervision with a listed host, then a restriction on top.
TEST_F(ProfileQuestionsTest, ThePairingGateRefusesAllowsOrChallenges) {
    // Without a details file the device counts as unsupervised, and a host may pair once the user
    // agrees.
    EXPECT_EQ(gate(), HostPairing::YesWithPrompt);
    EXPECT_FALSE(ProfileConnection::shared().isSupervised());

    details({{kCloudConfigurationIsSupervisedKey, true}, {kCloudConfigurationAllowPairingKey, false}});
    EXPECT_TRUE(ProfileConnection::shared().isSupervised());
    EXPECT_EQ(gate(), HostPairing::No);

    testkit::TestCertificateAuthority authority("Supervisor");
    const auto supervisor = authority.issueClient("Supervising host");
    // Leaves AllowPairing out and lists one host certificate, so the outcome now depends on proof
    // that the host holds the matching key.
    details({{kCloudConfigurationIsSupervisedKey, true},
             {kCloudConfigurationSupervisorHostsKey, common::Value(common::Array{common::Value(supervisor.certificate.toDer())})}});
    const common::Bytes challenge(1024, 0x17);
    // A challenge without a response in the options is answered with Challenge, not with a
    // refusal.
    EXPECT_EQ(gate(nullptr, &challenge), HostPairing::Challenge);
    // Builds the options a host would send: the challenge signed with SHA-256 under the given key,
    // stored under the response key.
    const auto answer = [&](const security::PrivateKey& key) {
        return common::Value(common::Dictionary{
            {std::string(kPairingChallengeResponseKey), common::Value(*key.sign(security::DigestAlgorithm::Sha256, challenge))}});
    };
    const auto signedBySupervisor = answer(supervisor.key);
    EXPECT_EQ(gate(&signedBySupervisor, &challenge), HostPairing::YesWithoutPrompt);
    // This key's certificate comes from the same authority but is not in the list, so a shared
    // issuer is not enough; the signature must match a listed certificate.
    const auto signedByAnother = answer(authority.issueClient("Another host").key);
    EXPECT_EQ(gate(&signedByAnother, &challenge), HostPairing::Challenge);
    // The right key signed the bytes of 0x17, but the gate now checks against bytes of 0x18, so an
    // answer to one challenge does not serve for another.
    const common::Bytes otherChallenge(1024, 0x18);
    EXPECT_EQ(gate(&signedBySupervisor, &otherChallenge), HostPairing::Challenge);

    // A restriction refuses whatever the supervision says.
    ASSERT_TRUE(testing::writeEffectiveBool(kFeatureHostPairingAllowed, false));
    // Uses the same options and challenge that gave YesWithoutPrompt above, so only the
    // restriction can account for the change.
    EXPECT_EQ(gate(&signedBySupervisor, &challenge), HostPairing::No);
}

}  // namespace
}  // namespace platform::profiles

namespace platform::profiles {
namespace {

// A bare certificate file reads as the profile that wraps it; nothing else does, and profile
// data cannot make itself a wrapper.
TEST(CertificateWrapperTest, ACertificateOrArchiveFileIsAProfileOfOneCertificatePayload) {
    // The authority's root serves as the bare certificate, in DER and in PEM; the identity it
    // issues fills the password-protected archive.
    testkit::TestCertificateAuthority authority("Wrapped Root");
    const security::TlsIdentity identity = authority.issueClient("Wrapped Identity");
    const common::Bytes archive = security::exportPkcs12(identity, "pw").value();
    struct Case {
        const char* name;
        common::Bytes data;
        std::string_view payloadType;
        std::string displayName;
    };
    // A certificate lends the profile its subject summary as a name, while the archive, read here
    // without its password, gets a fixed one.
    for (const Case& c : {Case{"DER", authority.root().toDer(), kPkcs1CertificatePayloadType, *authority.root().subjectSummary()},
                          Case{"PEM", authority.root().toPem(), kPemCertificatePayloadType, *authority.root().subjectSummary()},
                          Case{"archive", archive, kPkcs12CertificatePayloadType, "Identity Certificate"}}) {
        SCOPED_TRACE(c.name);
        auto profile = Profile::profileWithData(c.data);
        ASSERT_TRUE(profile) << profile.error().description();
        EXPECT_TRUE(profile->isCertificateWrapper());
        // The identifier is the prefix plus the hex SHA-256 of the file's bytes, so the DER and
        // PEM forms of one certificate make two different profiles.
        const std::string digest = hexString(security::digest(security::DigestAlgorithm::Sha256, c.data));
        EXPECT_EQ(profile->identifier(), std::string(kCertificateWrapperIdentifierPrefix) + digest);
        EXPECT_EQ(profile->friendlyName(), c.displayName);
        ASSERT_EQ(profile->payloads().size(), 1u);
        EXPECT_EQ(profile->payloads().front().type, c.payloadType);
        // The payload holds the file's bytes as they came: PEM input stays PEM and is not
        // converted to DER.
        EXPECT_EQ(certificateData(profile->payloads().front()), c.data);
        // The stub keeps it a wrapper, without the archive's key material.
        auto stored = Profile::profileWithStoredData(profile->stubData().value());
        ASSERT_TRUE(stored);
        EXPECT_TRUE(stored->isCertificateWrapper());
        EXPECT_EQ(stored->identifier(), profile->identifier());
    }

    // An otherwise ordinary profile that sets the wrapper key itself. It parses, but
    // profileWithData does not take the claim over; the stub above was read through
    // profileWithStoredData and stayed a wrapper.
    const common::Dictionary claiming{{"PayloadType", "Configuration"}, {"PayloadIdentifier", "com.example.claims"}, {"PayloadUUID", "U"},
                                      {"PayloadVersion", common::Value::int64(1)}, {std::string(kCertificateWrapperKey), common::Value(true)},
                                      {"PayloadContent", common::Value(common::Array{})}};
    auto claimed = Profile::profileWithData(*common::plist::write(common::Value(claiming), common::plist::Format::Xml));
    ASSERT_TRUE(claimed);
    EXPECT_FALSE(claimed->isCertificateWrapper());
    // Input that is neither a profile, a certificate nor an archive, down to no bytes at all, is
    // refused with the same code, 1000.
    for (const common::Bytes& other : {common::Bytes{0x30, 0x03, 0x02, 0x01, 0x00}, common::Bytes{'n', 'o', 'p', 'e'}, common::Bytes{}}) {
        auto refused = Profile::profileWithData(other);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code(), 1000);
    }
}

}  // namespace
}  // namespace platform::profiles

// Profiles from a profile service: the device enrols with its signed answer to the challenge, takes
// the identity the service issues, retrieves the final profile signed with it and installs that,
// and the service hears of it; what goes wrong on the way is reported with where it happened.

#include "common/fs/StateFile.h"
#include "daemons/tavrind/tests/TavrindBuiltInIdentity.h"
#include "daemons/tavrind/tests/TavrindTestSupport.h"
#include "platform/profiles/CertificatePayloads.h"
#include "platform/profiles/HTTPTransaction.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/security/Keychain.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"
#include "tests/peers/ota-profile-server/OtaProfileServer.h"

namespace tavrind::testing {
namespace {

using common::Array;
using common::Dictionary;
namespace security = platform::security;

class TavrindProfileServiceTest : public TavrindDeviceTest {
protected:
    void SetUp() override {
        TavrindDeviceTest::SetUp();
        boot();
        provisionBuiltInIdentity();
        installer_ = probe("tavrin-installer",
                           {{std::string(profiles::kConfigurationProfilesEntitlement), Value(Array{Value("SilentNonUIInstallation"), Value("Removal")})}},
                           std::string("com.example.installer"));
    }
    std::string serviceFile(const Dictionary& profile, const std::string& name) {
        auto bytes = common::plist::write(Value(profile), common::plist::Format::Xml);
        EXPECT_TRUE(bytes);
        const auto path = device_->root() / (name + ".mobileconfig");
        EXPECT_TRUE(common::fs::writeFileAtomically(path, *bytes, 0644));
        return "@data:" + path.string();
    }
    Value installService(const Dictionary& profile, const std::string& name, Dictionary options = {}) {
        return reply(installer_, {profiles::kInstallProfileData, {Value(serviceFile(profile, name)), Value(false), Value(std::move(options))}});
    }
    // The device trusts the service's TLS server: its root, installed silently.
    void trustServer(const security::Certificate& root) {
        Dictionary payload{{"PayloadType", std::string(profiles::kRootCertificatePayloadType)}, {"PayloadIdentifier", "com.example.server-root.cert"},
                           {"PayloadUUID", "SERVER-ROOT-UUID"}, {"PayloadVersion", Value::int64(1)}, {"PayloadContent", Value(root.toDer())}};
        Dictionary profile{{"PayloadType", "Configuration"}, {"PayloadIdentifier", "com.example.server-root"}, {"PayloadUUID", "SERVER-ROOT-PROFILE"},
                           {"PayloadVersion", Value::int64(1)}, {"PayloadContent", Value(Array{Value(payload)})}};
        ASSERT_EQ(installService(profile, "server-root"), Value(Array{Value("com.example.server-root"), Value()}));
    }
    static Dictionary serviceProfile(const std::string& url) {
        return {{"PayloadType", std::string(profiles::kProfileServicePayloadType)}, {"PayloadIdentifier", "com.example.service"},
                {"PayloadUUID", "SERVICE-UUID"}, {"PayloadVersion", Value::int64(1)}, {"PayloadDisplayName", "Enrolment"},
                {"PayloadContent", Value(Dictionary{{"URL", url}, {"DeviceAttributes", Value(Array{Value("UDID"), Value("VERSION")})},
                                                    {"Challenge", "enrol-me"}, {"ConfirmInstallation", true}})}};
    }
    static Dictionary finalProfile() {
        Dictionary restrictions{{"PayloadType", "com.tamsor.applicationaccess"}, {"PayloadIdentifier", "com.example.final.restrictions"},
                                {"PayloadUUID", "FINAL-RESTRICTIONS"}, {"PayloadVersion", Value::int64(1)},
                                {std::string(profiles::kRestrictedBoolKey), Value(Dictionary{{std::string(profiles::kFeatureCameraAllowed), Value(Dictionary{{"value", false}})}})}};
        return {{"PayloadType", "Configuration"}, {"PayloadIdentifier", "com.example.final"}, {"PayloadUUID", "FINAL-UUID"},
                {"PayloadVersion", Value::int64(1)}, {"PayloadContent", Value(Array{Value(restrictions)})}};
    }
    std::optional<profiles::Profile> storedProfile(const std::string& identifier, const char* directory = profiles::kSystemProfileStorageDirectory) {
        auto bytes = common::fs::readFile(device_->host(std::string(directory) + "/" + profiles::hashedFilenameWithExtension(identifier, "stub")));
        if (!bytes) return std::nullopt;
        auto parsed = profiles::Profile::profileWithData(*bytes);
        return parsed ? std::optional<profiles::Profile>(*parsed) : std::nullopt;
    }
    static std::size_t identityCount() {
        security::KeychainOptions options;
        options.storePath = std::string(security::kSystemKeychainDevicePath);
        auto keychain = security::Keychain::open(std::move(options));
        security::KeychainQuery query;
        query.itemClass = security::ItemClass::Identity;
        query.limit = security::KeychainQuery::Limit::All;
        auto items = (*keychain)->copyMatching(query);
        return items ? items->size() : 0;
    }
    // The errors of a reply, outermost first.
    static std::vector<common::Error> errorChain(const Value& got) {
        std::vector<common::Error> chain;
        for (auto e = errorOf(profiles::kInstallProfileData, got); e; e = e->underlying()) chain.push_back(*e);
        return chain;
    }

    std::string installer_;
};

TEST_F(TavrindProfileServiceTest, TheFinalProfileInstallsWithItsServiceProfileAndTheServiceHearsOfIt) {
    auto server = peers::ota::OtaProfileServer::start({.finalProfile = finalProfile()}).value();
    trustServer(server->serverRoot());
    const Value got = installService(serviceProfile(server->url()), "service");
    ASSERT_EQ(got, Value(Array{Value("com.example.final"), Value()})) << json(got);

    // Enrolment answered the challenge; the retrieval and the confirmation came signed by the issued identity.
    ASSERT_TRUE(server->http().waitForRequests(3));
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].at("CHALLENGE"), Value("enrol-me"));
    EXPECT_TRUE(requests[0].count("UDID"));
    EXPECT_FALSE(requests[1].count("CHALLENGE"));
    EXPECT_TRUE(server->confirmed());

    auto stored = storedProfile("com.example.final");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->installOptions().at(std::string(profiles::kInstallProfileOptionIsOTAInstallation)), Value(true));
    auto service = stored->otaProfile();
    ASSERT_TRUE(service);
    EXPECT_EQ(service->identifier(), "com.example.service");
    EXPECT_FALSE(service->challenge()) << "the stub keeps no enrolment secret";
    ASSERT_TRUE(service->enrollmentIdentityPersistentID());
    EXPECT_EQ(identityCount(), 1u);
    EXPECT_FALSE(storedProfile("com.example.service"));

    // An update asks the service again with the identity it has: no second enrolment.
    Dictionary next = finalProfile();
    next["PayloadDisplayName"] = "Final, updated";
    server->setFinalProfile(next);
    const Value updated = reply(installer_, {profiles::kUpdateProfileIdentifier, {Value("com.example.final"), Value(false)}});
    EXPECT_EQ(updated, Value(Array{Value("com.example.final"), Value()})) << json(updated);
    ASSERT_TRUE(server->http().waitForRequests(5));
    EXPECT_FALSE(server->requests()[3].count("CHALLENGE"));
    auto replaced = storedProfile("com.example.final");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->friendlyName(), "Final, updated");
    EXPECT_EQ(replaced->installOptions().at(std::string(profiles::kInstallProfileOptionIsOTAUpdate)), Value(true));
    EXPECT_EQ(replaced->installOptions().at(std::string(profiles::kInstallProfileOptionSignatureVersion)),
              Value::int64(profiles::Profile::newProfileSignatureVersion()));
    EXPECT_EQ(identityCount(), 1u);

    // The identity stays while the final profile does.
    EXPECT_EQ(reply(installer_, {profiles::kRemoveProfile, {Value("com.example.final"), Value::int64(1)}}), Value(Array{Value()}));
    EXPECT_EQ(identityCount(), 0u);
}

TEST_F(TavrindProfileServiceTest, FailuresOfTheServiceAreReportedAndLeaveNoIdentity) {
    auto server = peers::ota::OtaProfileServer::start({.finalProfile = finalProfile(), .enrolmentPayloads = 2}).value();
    trustServer(server->serverRoot());
    server->http().route("/moved", peers::http::Reply{.status = 301, .headers = {{"Location", server->url("/gone")}}});
    server->http().route("/gone", peers::http::Reply{.dropBeforeReply = true});
    std::string plain = server->url();
    plain.replace(0, 5, "http");

    struct Case {
        const char* name;
        std::string url;
        std::int64_t innermost;
        std::optional<std::string> redirectedTo;
    };
    const std::vector<Case> cases{
        {"an enrolment answer of two identities", server->url(), 24002, std::nullopt},
        {"a permanent redirect, then no answer", server->url("/moved"), -1005, server->url("/gone")},
        {"plain http", plain, -1022, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Value got = installService(serviceProfile(c.url), "failing");
        const auto chain = errorChain(got);
        ASSERT_FALSE(chain.empty()) << json(got);
        EXPECT_EQ(chain.front().code(), 4001);
        EXPECT_EQ(chain.back().code(), c.innermost) << json(got);
        std::optional<std::string> redirectedTo;
        for (const common::Error& e : chain)
            if (auto it = e.details().find(std::string(profiles::kErrorPermanentlyRedirectedURLStringKey)); it != e.details().end() && it->second.string())
                redirectedTo = *it->second.string();
        EXPECT_EQ(redirectedTo, c.redirectedTo);
        EXPECT_FALSE(storedProfile("com.example.final"));
        EXPECT_EQ(identityCount(), 0u);
    }
}

TEST_F(TavrindProfileServiceTest, AFinalProfileThatFailsAfterEnrolmentLeavesNoIdentity) {
    auto server = peers::ota::OtaProfileServer::start({.finalProfile = finalProfile()}).value();
    trustServer(server->serverRoot());
    Dictionary expired = finalProfile();
    expired["RemovalDate"] = Value(common::Date{common::now().seconds - 3600});
    Dictionary managementOnly = finalProfile();
    managementOnly["PayloadContent"] = Value(Array{Value(Dictionary{{"PayloadType", std::string(profiles::kNetworkUsageRulesPayloadType)},
                                                                    {"PayloadIdentifier", "com.example.final.rules"}, {"PayloadUUID", "FINAL-RULES"},
                                                                    {"PayloadVersion", Value::int64(1)}})});
    struct Case {
        const char* name;
        Dictionary profile;
        std::int64_t innermost;
    };
    const std::vector<Case> cases{
        {"refused before its installation", expired, 4026},
        {"refused by its installation", managementOnly, 4022},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->setFinalProfile(c.profile);
        const Value got = installService(serviceProfile(server->url()), "service");
        const auto chain = errorChain(got);
        ASSERT_FALSE(chain.empty()) << json(got);
        EXPECT_EQ(chain.back().code(), c.innermost) << json(got);
        EXPECT_TRUE(server->http().waitForRequests(2)) << "the service enrolled the device first";
        EXPECT_FALSE(storedProfile("com.example.final"));
        EXPECT_EQ(identityCount(), 0u);
    }
}

// A user's profile from a profile service is updated in the user's store.
TEST_F(TavrindProfileServiceTest, AnUpdateOfAUsersProfileStaysInTheUsersStore) {
    auto server = peers::ota::OtaProfileServer::start({.finalProfile = finalProfile()}).value();
    trustServer(server->serverRoot());
    const Value got = installService(serviceProfile(server->url()), "service",
                                     {{std::string(profiles::kInstallProfileOptionInstallationType), Value::int64(2)}});
    ASSERT_EQ(got, Value(Array{Value("com.example.final"), Value()})) << json(got);
    ASSERT_TRUE(storedProfile("com.example.final", profiles::kUserProfileStorageDirectory));

    Dictionary next = finalProfile();
    next["PayloadDisplayName"] = "Final, updated";
    server->setFinalProfile(next);
    const Value updated = reply(installer_, {profiles::kUpdateProfileIdentifier, {Value("com.example.final"), Value(false)}});
    EXPECT_EQ(updated, Value(Array{Value("com.example.final"), Value()})) << json(updated);
    auto replaced = storedProfile("com.example.final", profiles::kUserProfileStorageDirectory);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->friendlyName(), "Final, updated");
    EXPECT_FALSE(storedProfile("com.example.final"));
    EXPECT_EQ(profiles::Manifest::shared().allInstalledUserProfileIdentifiers(), std::vector<std::string>{"com.example.final"});
}

// The retrieval must answer with a configuration profile this device reads; anything else is
// refused before it is installed, and the identity enrolled on the way goes.
TEST_F(TavrindProfileServiceTest, AFinalAnswerThatIsNoConfigurationProfileOfThisFormatIsRefused) {
    auto server = peers::ota::OtaProfileServer::start({.finalProfile = finalProfile()}).value();
    trustServer(server->serverRoot());
    Dictionary newer = finalProfile();
    newer["PayloadVersion"] = Value::int64(profiles::kProfileFormatVersion + 1);
    struct Case {
        const char* name;
        std::function<void()> answer;
        std::int64_t innermost;
    };
    const std::vector<Case> cases{
        {"a bare certificate", [&] { server->setFinalProfileData(server->serverRoot().toDer()); }, 24003},
        {"another profile service", [&] { server->setFinalProfile(serviceProfile(server->url())); }, 24003},
        {"a profile of a newer format", [&] { server->setFinalProfile(newer); }, profiles::kProfileErrorUnsupportedVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.answer();
        const Value got = installService(serviceProfile(server->url()), "service");
        const auto chain = errorChain(got);
        ASSERT_FALSE(chain.empty()) << json(got);
        EXPECT_EQ(chain.front().code(), 4001);
        EXPECT_EQ(chain.back().code(), c.innermost) << json(got);
        EXPECT_FALSE(storedProfile("com.example.final"));
        EXPECT_EQ(identityCount(), 0u);
    }
}

}  // namespace
}  // namespace tavrind::testing

// Pairing and sessions end to end: brockeld, the device simulator and the alert daemon started
// by the real launcher, the USB multiplexer stand-in in front, the host-link client as the host
// and the alert API as the wearer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <netinet/in.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "daemons/brockeld/BrockelTestSupport.h"
#include "daemons/brockeld/pairing/PairRecords.h"
#include "daemons/brockeld/pairing/PairingExpiry.h"
#include "daemons/brockeld/pairing/PairingTestSupport.h"
#include "platform/alerts/AlertResponder.h"
#include "platform/device/Device.h"
#include "platform/device/SimulatedDrivers.h"
#include "platform/ipc/Entitlements.h"
#include "platform/profiles/ProfileConnection.h"
#include "platform/profiles/testing/EffectiveSettings.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "tests/peers/host/HostPairing.h"
#include "platform/testkit/Ports.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"

namespace brockeld {
namespace {

using common::Value;
using platform::alerts::AlertButton;
using platform::testkit::Succeeded;
namespace stdfs = std::filesystem;

constexpr const char* kPasscode = "2468";
constexpr std::string_view kMuxProgram = "/usr/libexec/wrist-hostbridged";
constexpr std::string_view kJobFile = "/System/Library/ZideveDaemons/com.tamsor.mobile.brockeld.plist";

bool eventually(const std::function<bool()>& condition) {
    return platform::testkit::waitUntil(condition, testing::kLaunchedWait);
}

class PairingProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::testkit::DeviceOptions options;
        options.alerts = true;
        device_ = std::make_unique<platform::testkit::Device>(std::move(options));
        ASSERT_THAT(device_->install("brockeld"), Succeeded());
        // Installed here rather than at boot, so the launcher's TCP listener can move to a port of
        // this test's own.
        const auto job = device_->host(kJobFile);
        testing::writeJobOnPort(job, job, platform::testkit::freeLoopbackPort());
        auto setup = common::prefs::Preferences::forDomain("com.tamsor.tiklowelko");
        ASSERT_TRUE(setup && setup->setValue("SetupDone", Value(true)));

        const auto mux = device_->host(kMuxProgram);
        stdfs::create_directories(mux.parent_path());
        stdfs::copy_file(WRIST_HOSTBRIDGED_PATH, mux, stdfs::copy_options::overwrite_existing);
        ASSERT_TRUE(platform::ipc::grantEntitlementsForTesting(kMuxProgram,
                                                               {{"com.tamsor.private.brockel.usb-multiplexer", true}}));
        ASSERT_THAT(device_->boot(), Succeeded());
        ASSERT_THAT(device_->simulator().setPasscode(kPasscode), Succeeded());
        ASSERT_THAT(device_->simulator().unlock(kPasscode), Succeeded());
        muxSocket_ = device_->root() / "mux.sock";
        mux_ = platform::testkit::spawn({mux.string(), "--listen", muxSocket_.string()}, {device_->root() / "mux.log"});
        ASSERT_GT(mux_, 0);
    }
    void TearDown() override {
        if (HasFailure()) {
            auto services = device_->simulator().matchServices(platform::device::ServiceMatch::byClass("TamsorUSBDeviceMux"));
            std::cerr << "mux services: " << (services ? common::Value(*services).description() : services.error().description()) << "\n";
            for (const auto& log : {device_->launcherLog(), device_->root() / "mux.log", device_->jobLog("com.tamsor.mobile.brockeld")}) {
                std::ifstream in(log);
                std::cerr << log << ":\n" << std::string(std::istreambuf_iterator<char>(in), {}) << "\n";
            }
        }
        if (mux_ > 0) {
            ::kill(mux_, SIGTERM);
            ::waitpid(mux_, nullptr, 0);
        }
        device_->shutdown();
    }

    peers::host::HostLinkConnection connect() {
        auto link = testing::connectThroughMultiplexer(muxSocket_);
        EXPECT_TRUE(link);
        return std::move(*link);
    }

    std::unique_ptr<platform::testkit::Device> device_;
    stdfs::path muxSocket_;
    pid_t mux_ = -1;
};

TEST_F(PairingProcessTest, PairThenSessionThenExpiry) {
    auto trusted = device_->notification("com.tamsor.mobile.brockel.trusted_host_attached");
    auto link = connect();
    auto publicKey = peers::host::copyDevicePublicKey(link);
    ASSERT_THAT(publicKey, Succeeded());
    auto record = peers::host::makeHostPairRecord(*publicKey);
    ASSERT_THAT(record, Succeeded());

    ASSERT_TRUE(testing::askUntilPromptOpen(link, *record)) << testing::pairError(link, *record);
    ASSERT_TRUE(testing::answerTheAlert(AlertButton::Alternate)) << "the trust prompt";
    ASSERT_TRUE(testing::answerTheAlert(AlertButton::Alternate, kPasscode)) << "the passcode prompt";
    EXPECT_TRUE(eventually([&] { return testing::pairError(link, *record).empty(); }));
    EXPECT_THAT(trusted.get(), Succeeded());
    auto listed = platform::alerts::listPendingAlerts();
    ASSERT_THAT(listed, Succeeded());
    EXPECT_TRUE(listed->empty());
    // The credential manager heard that a trusted host is attached.
    namespace cm = platform::device::credential_manager;
    auto driver = device_->simulator().matchServices(platform::device::ServiceMatch::byClass(std::string(cm::kServiceClass)));
    ASSERT_THAT(driver, Succeeded());
    ASSERT_EQ(driver->size(), 1u);
    const common::Dictionary* driverProperties = driver->front().dictionaryAt("Properties");
    ASSERT_TRUE(driverProperties && driverProperties->count(std::string(cm::kTrustedDeviceNoticesProperty)));
    EXPECT_GE(*driverProperties->at(std::string(cm::kTrustedDeviceNoticesProperty)).asInt64(), 1);
    const auto file = device_->host(std::string(kPairRecordsPath) + "/" + record->hostId + ".plist");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto session = peers::host::startSession(link, *record);
    ASSERT_THAT(session, Succeeded());
    auto serial = link.request([] {
        Value m{common::Dictionary{}};
        m.set("Request", "GetValue");
        m.set("Key", "SerialNumber");
        return m;
    }());
    ASSERT_THAT(serial, Succeeded());
    EXPECT_TRUE(serial->stringAt("Value")) << serial->description();
    ASSERT_THAT(peers::host::stopSession(link, *session), Succeeded());

    // Another root's client certificate: no session.
    auto stranger = peers::host::makeHostPairRecord(*publicKey, record->hostId);
    ASSERT_THAT(stranger, Succeeded());
    peers::host::HostPairRecord forged = *record;
    forged.hostCertificate = stranger->hostCertificate;
    forged.hostKey = stranger->hostKey;
    {
        auto other = connect();
        if (peers::host::startSession(other, forged)) {
            EXPECT_FALSE(other.request(Value(common::Dictionary{{"Request", Value("QueryType")}})));
        }
    }

    // Thirty days and a second later the record is gone at the next StartSession.
    auto dates = common::prefs::Preferences::forDomain(kPairingDatesDomain);
    ASSERT_TRUE(dates && dates->setValue(record->hostId, Value(common::nowUnix() - kPairingExpirySeconds - 1)));
    auto late = connect();
    auto refused = peers::host::startSession(late, *record);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().description(), ::testing::HasSubstr("InvalidHostID"));
    EXPECT_FALSE(stdfs::exists(file));
}

TEST_F(PairingProcessTest, DenyingPutsTheHostOnTheUntrustedList) {
    auto link = connect();
    auto record = peers::host::makeHostPairRecord(link);
    ASSERT_THAT(record, Succeeded());
    ASSERT_TRUE(testing::askUntilPromptOpen(link, *record)) << testing::pairError(link, *record);
    // The prompt's texts come from the strings installed with brockeld.
    auto pending = platform::alerts::listPendingAlerts();
    ASSERT_THAT(pending, Succeeded());
    ASSERT_EQ(pending->size(), 1u);
    EXPECT_EQ(pending->front().alert.header, "Trust This Computer?");
    EXPECT_EQ(pending->front().alert.defaultButton, "Don't Trust");
    EXPECT_EQ(pending->front().alert.alternateButton, std::optional<std::string>("Trust"));
    ASSERT_TRUE(testing::answerTheAlert(AlertButton::Default)) << "the trust prompt";
    EXPECT_TRUE(eventually([&] { return testing::pairError(link, *record) == "UserDeniedPairing"; }));
    auto untrusted = common::plist::readFile(device_->host(kUntrustedHostsPath));
    ASSERT_THAT(untrusted, Succeeded());
    EXPECT_TRUE(untrusted->find(record->systemBuid));
    EXPECT_FALSE(stdfs::exists(device_->host(std::string(kPairRecordsPath) + "/" + record->hostId + ".plist")));
}

// The configuration-profile gate as the profile connection answers it: a restriction refuses
// pairing, a supervised device challenges every host but its supervisor, who pairs without the
// trust prompt; the restriction and supervision values follow the profiles.
TEST_F(PairingProcessTest, ProfilesRefuseOrChallengePairingAndShowInTheirValues) {
    namespace profiles = platform::profiles;
    auto link = connect();
    auto record = peers::host::makeHostPairRecord(link);
    ASSERT_THAT(record, Succeeded());
    const common::Dictionary extended{{"ExtendedPairingErrors", Value(true)}};
    auto errorOf = [&](const common::Dictionary& options) {
        auto reply = peers::host::requestPair(link, *record, std::nullopt, options);
        const std::string* error = reply ? reply->stringAt("Error") : nullptr;
        return error ? *error : std::string();
    };

    ASSERT_TRUE(profiles::testing::writeEffectiveBool(profiles::kFeatureHostPairingAllowed, false));
    EXPECT_EQ(errorOf(extended), "TGProtected");
    EXPECT_EQ(errorOf({}), "PasswordProtected");
    ASSERT_TRUE(profiles::testing::writeEffectiveBool(profiles::kFeatureHostPairingAllowed, true));

    platform::testkit::TestCertificateAuthority supervision("Supervisor");
    const auto supervisor = supervision.issueClient("Supervising host");
    const auto details = device_->host(profiles::kCloudConfigurationDetailsFilePath);
    stdfs::create_directories(details.parent_path());
    ASSERT_TRUE(common::fs::writeFileAtomically(
        details,
        *common::plist::writeXml(Value(common::Dictionary{
            {profiles::kCloudConfigurationIsSupervisedKey, Value(true)},
            {profiles::kCloudConfigurationSupervisorHostsKey, Value(common::Array{Value(supervisor.certificate.toDer())})}})),
        0644));
    auto challenged = peers::host::requestPair(link, *record, std::nullopt, extended);
    ASSERT_THAT(challenged, Succeeded());
    ASSERT_EQ(challenged->stringAt("Error") ? *challenged->stringAt("Error") : "", "TGChallengeRequired");
    const Value* extendedResponse = challenged->find("ExtendedResponse");
    const common::Bytes* challenge = extendedResponse ? extendedResponse->dataAt("PairingChallenge") : nullptr;
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->size(), 1024u);
    // The supervisor's answer pairs at once: no prompt is shown.
    common::Dictionary answered = extended;
    answered[std::string(profiles::kPairingChallengeResponseKey)] =
        Value(*supervisor.key.sign(platform::security::DigestAlgorithm::Sha256, *challenge));
    EXPECT_EQ(errorOf(answered), "");
    EXPECT_TRUE(stdfs::exists(device_->host(std::string(kPairRecordsPath) + "/" + record->hostId + ".plist")));
    auto pending = platform::alerts::listPendingAlerts();
    ASSERT_THAT(pending, Succeeded());
    EXPECT_TRUE(pending->empty());

    // Values a paired host reads in its session.
    ASSERT_TRUE(profiles::testing::writeEffectiveBool(profiles::kFeatureAppInstallationAllowed, false));
    auto session = peers::host::startSession(link, *record);
    ASSERT_THAT(session, Succeeded());
    auto valueOf = [&](const char* domain, const char* key) {
        auto reply = link.request(Value(common::Dictionary{
            {"Request", Value("GetValue")}, {"Domain", Value(domain)}, {"Key", Value(key)}, {"ProtocolVersion", Value("2")}}));
        const Value* value = reply ? reply->find("Value") : nullptr;
        return value ? *value : Value();
    };
    EXPECT_EQ(valueOf("com.tamsor.mobile.restriction", "ProhibitAppInstall"), Value(true));
    EXPECT_EQ(valueOf("com.tamsor.mobile.restriction", "ProhibitAppDelete"), Value(false));
    EXPECT_EQ(valueOf("com.tamsor.mobile.garvel", "DeviceIsGarveld"), Value(true));
}

}  // namespace
}  // namespace brockeld

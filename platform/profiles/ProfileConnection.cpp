#include "platform/profiles/ProfileConnection.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "common/core/Fd.h"
#include "common/core/Time.h"
#include "platform/simfeed/Feed.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/security/Certificate.h"

namespace platform::profiles {

namespace {

const common::Log kLog{"com.tamsor.platform.profiles", "connection"};

std::filesystem::path recordFile() { return common::fs::platformStateDir() / "profiles" / "calls.log"; }

}  // namespace

ProfileConnection& ProfileConnection::shared() {
    static ProfileConnection* const connection = new ProfileConnection;
    return *connection;
}

namespace {

common::Value cloudConfigurationDetails() {
    auto details = common::plist::readFile(common::fs::hostPath(kCloudConfigurationDetailsFilePath));
    return details && details->isDictionary() ? std::move(*details) : common::Value(common::Dictionary{});
}

// True unless a restriction turned the feature off.
bool allowed(std::string_view feature) {
    return RestrictionManager::shared().effectiveRestrictedBoolForSetting(feature) != RestrictionManager::kNo;
}

bool answeredBySupervisor(const common::Value& supervisors, const common::Value* options, const common::Bytes* challenge) {
    const common::Bytes* response = options ? options->dataAt(kPairingChallengeResponseKey) : nullptr;
    if (!response || !challenge || challenge->empty()) return false;
    for (const auto& der : *supervisors.array()) {
        const common::Bytes* bytes = der.data();
        auto certificate = bytes ? security::Certificate::fromDer(*bytes) : common::fail(common::PlatformError::Invalid, "");
        auto key = certificate ? certificate->publicKey() : common::Result<security::PublicKey>(common::Unexpected(certificate.error()));
        if (key && key->verify(security::DigestAlgorithm::Sha256, *challenge, *response)) return true;
    }
    return false;
}

}  // namespace

HostPairing ProfileConnection::hostMayPairWithOptions(const common::Value* options, const common::Bytes* challenge) const {
    if (!allowed(kFeatureHostPairingAllowed)) return HostPairing::No;
    const common::Value details = cloudConfigurationDetails();
    if (details.boolAt(kCloudConfigurationIsSupervisedKey) != true) return HostPairing::YesWithPrompt;
    if (details.boolAt(kCloudConfigurationAllowPairingKey) == false) return HostPairing::No;
    const common::Value* supervisors = details.find(kCloudConfigurationSupervisorHostsKey);
    if (!supervisors || !supervisors->isArray() || supervisors->array()->empty()) return HostPairing::YesWithPrompt;
    return answeredBySupervisor(*supervisors, options, challenge) ? HostPairing::YesWithoutPrompt : HostPairing::Challenge;
}

bool ProfileConnection::isSupervised() const {
    return cloudConfigurationDetails().boolAt(kCloudConfigurationIsSupervisedKey) == true;
}
bool ProfileConnection::isDeviceNameModificationAllowed() const { return allowed(kFeatureDeviceNameModificationAllowed); }
bool ProfileConnection::isAppInstallationAllowed() const { return allowed(kFeatureAppInstallationAllowed); }
bool ProfileConnection::isAppRemovalAllowed() const { return allowed(kFeatureAppRemovalAllowed); }

common::Result<void> ProfileConnection::setBoolValue(bool value, std::string_view setting) {
    return RestrictionManager::setEffectiveBoolForTesting(setting, value);
}

common::Result<void> ProfileConnection::setValue(common::Value value, std::string_view setting) {
    return RestrictionManager::setEffectiveValueForTesting(setting, std::move(value));
}

void ProfileConnection::performBootTimeChecks() { record("performBootTimeChecks"); }
void ProfileConnection::notifyDeviceUnlocked() { record("notifyDeviceUnlocked"); }
void ProfileConnection::checkCarrierProfile() { record("checkCarrierProfile"); }
void ProfileConnection::shutDown() { record("shutDown"); }
void ProfileConnection::migrateWithContext(int context, bool passcodeWasSetInBackup) {
    record("migrateWithContext:" + std::to_string(context) + ":" + (passcodeWasSetInBackup ? "1" : "0"));
}
void ProfileConnection::sendCloudConfigurationDetailsChangedNotification() { record("cloudConfigurationDetailsChanged"); }

// One line per call, "<name> <date>", appended in one write so calls from several threads
// or processes never interleave.
void ProfileConnection::record(std::string_view call) {
    const auto file = recordFile();
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    common::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    std::ostringstream line;
    line.precision(17);
    line << call << ' ' << common::now().seconds << '\n';
    const std::string text = line.str();
    if (!fd.valid() || ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        kLog.error("could not record %{public}s: %{errno}d", std::string(call), errno);
}

namespace {
constexpr std::string_view kSettingsFeed = "profiles.settings";
}

common::Result<void> ProfileConnection::setParametersForSettingsByType(const common::Dictionary& parameters) {
    return simfeed::append(kSettingsFeed, common::Dictionary{{"Call", "setParametersForSettingsByType:"}, {"Dictionary", parameters}});
}

common::Result<void> ProfileConnection::applyRestrictionDictionary(const common::Dictionary& restrictions,
                                                                   std::string_view clientType, std::string_view clientUUID) {
    return simfeed::append(kSettingsFeed, common::Dictionary{{"Call", "applyRestrictionDictionary:"},
                                                             {"Dictionary", restrictions},
                                                             {"ClientType", clientType},
                                                             {"ClientUUID", clientUUID}});
}

common::Result<std::vector<common::Value>> ProfileConnection::recordedSettings() { return simfeed::records(kSettingsFeed); }

common::Result<std::vector<RecordedCall>> ProfileConnection::recordedCalls() {
    std::vector<RecordedCall> calls;
    if (!std::filesystem::exists(recordFile())) return calls;
    auto bytes = TRY(common::fs::readFile(recordFile()));
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    RecordedCall call;
    while (lines >> call.name >> call.date.seconds) calls.push_back(call);
    return calls;
}

}  // namespace platform::profiles

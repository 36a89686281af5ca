#include "platform/profiles/ProfileConnection.h"

#include <memory>
#include <mutex>
#include <optional>

#include "common/fs/DeviceRoot.h"
#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "platform/device/Device.h"
#include "platform/ipc/ProxyConnection.h"
#include "platform/notify/Notify.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/Restrictions.h"
#include "platform/profiles/TavrindProtocol.h"
#include "platform/security/Certificate.h"

namespace platform::profiles {

namespace {

const common::Log kLog{"com.tamsor.platform.profiles", "connection"};

using common::Array;
using common::Result;
using common::Value;

// The one connection to the daemon's public service; a new one replaces it once it is over.
class ServiceConnection {
public:
    ipc::ProxyConnection get() {
        std::lock_guard lock(mutex_);
        if (!connection_) {
            ipc::ProxyConnection connection(ipc::Connection::toService(std::string(kProfileServicePublicName)));
            connection.setRemoteInterface(xpcProtocolInterface());
            connection.setInterruptionHandler([] {});
            const std::uint64_t generation = ++generation_;
            connection.setInvalidationHandler([this, generation] { drop(generation); });
            connection.activate();
            connection_ = connection;
        }
        return *connection_;
    }

private:
    void drop(std::uint64_t generation) {
        std::lock_guard lock(mutex_);
        if (generation == generation_) connection_.reset();
    }

    std::mutex mutex_;
    std::optional<ipc::ProxyConnection> connection_;
    std::uint64_t generation_ = 0;
};

ServiceConnection& serviceConnection() {
    static ServiceConnection* const connection = new ServiceConnection;
    return *connection;
}

// The reply's values without its error, or the error it carries.
Result<Array> valuesOf(std::string_view selector, Result<Value> reply) {
    if (!reply) return common::fail(reply.error());
    const Array* values = reply->array();
    if (!values) return common::fail(common::PlatformError::Malformed, std::string(selector) + ": the reply is not an array");
    Array out = *values;
    if (const auto at = replyErrorIndex(selector); at && *at < out.size()) {
        if (auto error = decodeOptionalError(out[*at])) return common::fail(std::move(*error));
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(*at));
    }
    return out;
}

bool wentAway(const common::Error& error) {
    return error.domain() == common::kPlatformErrorDomain && error.code() == static_cast<std::int64_t>(common::PlatformError::Interrupted);
}

Result<void> succeeded(Result<Array> values) {
    if (!values) return common::fail(std::move(values).error());
    return {};
}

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

// One setting in the layout of a settings dictionary: {category: {setting: {"value": value}}}.
common::Dictionary oneSetting(Category category, std::string_view setting, Value value) {
    const std::string_view valueKey = category == Category::Bool ? kRestrictedBoolValueKey : kRestrictedValueValueKey;
    return {{std::string(categoryKey(category)),
             Value(common::Dictionary{{std::string(setting), Value(common::Dictionary{{std::string(valueKey), std::move(value)}})}})}};
}

struct PendingCall {
    std::string selector;
    Array arguments;
    ProfileConnection::Completion completion;
    bool resent = false;
};

void finish(PendingCall& call, Result<Value> reply) {
    if (call.completion) std::move(call.completion)(valuesOf(call.selector, std::move(reply)));
}

void send(std::shared_ptr<PendingCall> call) {
    serviceConnection().get().remoteProxy().call(
        call->selector, call->arguments, [call](Value reply) { finish(*call, std::move(reply)); },
        [call](common::Error error) {
            if (wentAway(error) && !call->resent) {
                call->resent = true;
                send(call);
                return;
            }
            finish(*call, common::fail(std::move(error)));
        });
}

}  // namespace

ProfileConnection& ProfileConnection::shared() {
    static ProfileConnection* const connection = new ProfileConnection;
    return *connection;
}

bool ProfileConnection::isPasscodeSet() const {
    auto state = device::Device::shared().lockState();
    return state && state->passcodeSet;
}

common::Result<void> ProfileConnection::changePasscodeFrom(const std::optional<std::string>& from,
                                                           const std::optional<std::string>& to) const {
    return device::Device::shared().setPasscode(to.value_or(std::string()), from);
}

void ProfileConnection::call(std::string_view selector, Array arguments, Completion completion) const {
    send(std::make_shared<PendingCall>(PendingCall{std::string(selector), std::move(arguments), std::move(completion)}));
}

Result<Array> ProfileConnection::callSync(std::string_view selector, Array arguments) const {
    auto reply = serviceConnection().get().remoteProxy().callSync(std::string(selector), arguments);
    if (!reply && wentAway(reply.error())) reply = serviceConnection().get().remoteProxy().callSync(std::string(selector), std::move(arguments));
    return valuesOf(selector, std::move(reply));
}

void ProfileConnection::tell(std::string_view selector, Array arguments) const {
    call(selector, std::move(arguments), [selector = std::string(selector)](Result<Array> values) {
        if (!values) kLog.error("%{public}s failed: %@", selector, values.error());
    });
}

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
bool ProfileConnection::isFarquelEnrolled() const {
    const std::string* url = cloudConfigurationDetails().stringAt(kCloudConfigurationConfigurationURLKey);
    return url && !url->empty();
}
bool ProfileConnection::isMultiUserMode() const { return cloudConfigurationDetails().int64At(kCloudConfigurationUserModeKey) == 1; }
bool ProfileConnection::isEphemeralMultiUser() const {
    auto state = device::Device::shared().lockState();
    return state && state->deviceMode == "MultiUser";
}
bool ProfileConnection::isDeviceNameModificationAllowed() const { return allowed(kFeatureDeviceNameModificationAllowed); }
bool ProfileConnection::isAppInstallationAllowed() const { return allowed(kFeatureAppInstallationAllowed); }
bool ProfileConnection::isAppRemovalAllowed() const { return allowed(kFeatureAppRemovalAllowed); }

Result<void> ProfileConnection::setBoolValue(bool value, std::string_view setting) const {
    return setParametersForSettingsByType(oneSetting(Category::Bool, setting, Value(value)));
}

Result<void> ProfileConnection::setValue(Value value, std::string_view setting) const {
    return setParametersForSettingsByType(oneSetting(Category::Value, setting, std::move(value)));
}

Result<void> ProfileConnection::setParametersForSettingsByType(const common::Dictionary& parameters) const {
    // Into the system's settings, with no configuration, passcode or credentials.
    return succeeded(callSync(kSetParametersForSettingsByType, {Value(parameters), Value(), Value(true), Value(false), Value(), Value()}));
}

Result<void> ProfileConnection::applyRestrictionDictionary(const common::Dictionary& restrictions, std::string_view clientType,
                                                           std::string_view clientUUID, std::string_view localizedClientDescription) const {
    return succeeded(callSync(kApplyRestrictionDictionary,
                              {Value(restrictions), Value(), Value(clientType), Value(clientUUID),
                               localizedClientDescription.empty() ? Value() : Value(localizedClientDescription), Value()}));
}

void ProfileConnection::performBootTimeChecks() const { tell(kCheckIn, {}); }
void ProfileConnection::notifyDeviceUnlocked() const { tell(kNotifyDeviceUnlocked, {}); }
void ProfileConnection::checkCarrierProfile(bool forceReinstallation) const { tell(kCheckCarrierProfile, {Value(forceReinstallation)}); }
void ProfileConnection::migrateWithContext(int context, bool passcodeWasSetInBackup) const {
    tell(kMigrateWithContext, {Value::int64(context), Value(passcodeWasSetInBackup)});
}

Result<void> ProfileConnection::shutDown() const { return succeeded(callSync(kShutDown, {})); }

void ProfileConnection::sendCloudConfigurationDetailsChangedNotification() const {
    if (auto posted = notify::post(kCloudConfigurationDetailsChangedNotification); !posted)
        kLog.error("Could not post %{public}s: %@", kCloudConfigurationDetailsChangedNotification, posted.error());
}

}  // namespace platform::profiles

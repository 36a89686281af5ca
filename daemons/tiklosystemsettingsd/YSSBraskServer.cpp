#include "daemons/tiklosystemsettingsd/YSSBraskServer.h"

#include "common/prefs/Preferences.h"
#include "daemons/tiklosystemsettingsd/YSSLog.h"
#include "daemons/tiklosystemsettingsd/YSSMessageTypes.h"
#include "libs/hostlink/HostLinkService.h"
#include "libs/messages/systemsettings/SystemSettingsDeviceControl.msg.h"
#include "platform/device/Device.h"

namespace tiklosystemsettingsd {

std::shared_ptr<YSSBraskServer> YSSBraskServer::create() {
    std::shared_ptr<YSSBraskServer> server(new YSSBraskServer());
    server->start();
    return server;
}

void YSSBraskServer::earlyIvarInitialzation() {
    YSSServer::earlyIvarInitialzation();
    usageQueue_ = platform::Queue::serial("com.tamsor.tiklosystemsettings.usage");
    aboutInfoQueue_ = platform::Queue::serial("com.tamsor.tiklosystemsettings.about");
    obliterationQueue_ = platform::Queue::serial("com.tamsor.tiklosystemsettings.obliteration");
    accountsInfoQueue_ = platform::Queue::serial("com.tamsor.tiklosystemsettings.accounts");
    profilesInfoQueue_ = platform::Queue::serial("com.tamsor.tiklosystemsettings.profiles");
    legalDocumentsQueue_ = platform::Queue::serial("com.tamsor.tiklosystemsettings.legal");
    localesInfoQueue_ = platform::Queue::serial("com.tamsor.tiklosystemsettings.locales");
}

void YSSBraskServer::associateProtobufHandlers(pairedmessaging::PairedMessenger& service) {
    YSSServer::associateProtobufHandlers(service);
    using Handler = void (YSSBraskServer::*)(const pairedmessaging::Envelope&);
    const std::pair<YSSMessageType, Handler> table[] = {
        {kUsageReq, &YSSBraskServer::handleUsageReqMsg},
        {kUsagePurgeBundleReq, &YSSBraskServer::handlePurgeUsageBundleReqMsg},
        {kAboutInfoReq, &YSSBraskServer::handleAboutInfoReqMsg},
        {kSetDeviceNameReq, &YSSBraskServer::handleSetDeviceNameReqMsg},
        {kObliterate, &YSSBraskServer::handleObliterateReqMsg},
        {kAccountsInfoReq, &YSSBraskServer::handleAccountsInfoReqMsg},
        {kProfilesInfoReq, &YSSBraskServer::handleProfilesInfoReqMsg},
        {kProfileDataReq, &YSSBraskServer::handleProfileDataReqMsg},
        {kInstallProfileReq, &YSSBraskServer::handleInstallProfileReqMsg},
        {kRemoveProfileReq, &YSSBraskServer::handleRemoveProfileReqMsg},
        {kRebootDevice, &YSSBraskServer::handleRebootDeviceMsg},
        {kLegalDocumentsReq, &YSSBraskServer::handleLegalDocumentsReqMsg},
        {kLocalesInfoReq, &YSSBraskServer::handleLocalesInfoReqMsg},
    };
    std::weak_ptr<YSSBraskServer> weak = std::static_pointer_cast<YSSBraskServer>(shared_from_this());
    for (const auto& [type, handler] : table)
        service.setHandler(type, [weak, handler](const pairedmessaging::Envelope& envelope) {
            if (auto self = weak.lock()) ((*self).*handler)(envelope);
        });
}

std::shared_ptr<YSSConnectionHandler> YSSBraskServer::acceptConnection(platform::ipc::Connection connection) {
    return YSSConnectionHandler::initWithConnection(std::move(connection), weak_from_this());
}

platform::Duration YSSBraskServer::usageGatherTimeout() {
    double seconds = 30;
    if (auto preferences = common::prefs::Preferences::forDomain(kSystemSettingsDomain))
        if (auto value = (preferences->synchronize(), preferences->copyValue(kUsageGatherTimeoutKey)))
            if (auto number = value->asDouble(); number && *number > 0) seconds = *number;
    return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds));
}

void YSSBraskServer::handleSetDeviceNameReqMsg(const pairedmessaging::Envelope& envelope) {
    auto request = wynService().decodeRequest<systemsettings::YSSSetDeviceNameReqMsg>(envelope);
    if (!request) return;
    const std::string name = request->name().value_or("");
    if (name.empty()) return;
    hostlink::brockel_connection* connection = hostlink::brockel_connect();
    if (!connection) {
        kYSSLog.log("Failed to connect to brockel.");
        return;
    }
    const int result = hostlink::brockel_set_value(connection, std::nullopt, hostlink::kBrockelDeviceNameKey, name);
    hostlink::brockel_disconnect(connection);
    if (result != 0)
        kYSSLog.log("Failed to set define name (%@) with error: %d", name, result);
    else
        kYSSLog.log("Successfully set name: (%@)", name);
}

void YSSBraskServer::handleObliterateReqMsg(const pairedmessaging::Envelope& envelope) {
    // Logged only: the erase request is not carried out here.
    wynService().logEnvelope(envelope);
}

void YSSBraskServer::handleRebootDeviceMsg(const pairedmessaging::Envelope&) {
    // Not decoded: any reboot message restarts the device.
    if (auto requested = platform::device::Device::shared().requestPowerChange("Reboot", "TikloSystemSettings reboot"); !requested)
        kYSSLog.log("Cannot restart: %@", requested.error());
}

}  // namespace tiklosystemsettingsd

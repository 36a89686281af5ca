// The phone lists, fetches, installs and removes the wrist device's configuration profiles.
#include "daemons/tiklosystemsettingsd/YSSBraskServer.h"
#include "daemons/tiklosystemsettingsd/YSSLog.h"
#include "libs/messages/systemsettings/ProfileInfoConversion.h"
#include "libs/messages/systemsettings/SystemSettingsProfiles.msg.h"
#include "platform/profiles/InstalledProfiles.h"

namespace tiklosystemsettingsd {

namespace profiles = platform::profiles;
using namespace systemsettings;

void YSSBraskServer::handleProfilesInfoReqMsg(const pairedmessaging::Envelope& envelope) {
    if (!wynService().decodeRequest<YSSProfilesInfoReqMsg>(envelope)) return;
    auto self = std::static_pointer_cast<YSSBraskServer>(shared_from_this());
    wynService().respondOn(profilesInfoQueue_, envelope, false, [self]() -> std::shared_ptr<platform::pb::Message> {
        auto response = std::make_shared<YSSProfilesInfoRespMsg>();
        std::optional<profiles::ProfileInfo> mdm;
        const auto installed = profiles::installedConfigurationProfileInfo(&mdm);
        if (mdm) {
            response->setMdmProfile(profileRecordFromInfo(*mdm, self->archiver()));
            kYSSLog.log("- MDM profile: %@", response->mdmProfile()->dictionaryRepresentation());
        }
        for (const auto& info : installed) {
            auto record = profileRecordFromInfo(info, self->archiver());
            response->addConfigProfile(record);
            kYSSLog.log("- Config profile: %@", record->dictionaryRepresentation());
        }
        return response;
    });
}

void YSSBraskServer::handleProfileDataReqMsg(const pairedmessaging::Envelope& envelope) {
    auto request = wynService().decodeRequest<YSSProfileDataReqMsg>(envelope);
    if (!request) return;
    wynService().respondOn(profilesInfoQueue_, envelope, false, [request]() -> std::shared_ptr<platform::pb::Message> {
        auto response = std::make_shared<YSSProfileDataRespMsg>();
        if (request->identifier()) response->setProfileData(profiles::installedProfileDataWithIdentifier(*request->identifier()));
        kYSSLog.log("Replying: {profileData: (%lu bytes)}",
                    static_cast<unsigned long>(response->profileData() ? response->profileData()->size() : 0));
        return response;
    });
}

void YSSBraskServer::handleInstallProfileReqMsg(const pairedmessaging::Envelope& envelope) {
    auto request = wynService().decodeRequest<YSSInstallProfileReqMsg>(envelope);
    if (!request) return;
    auto self = std::static_pointer_cast<YSSBraskServer>(shared_from_this());
    wynService().respondOn(profilesInfoQueue_, envelope, false, [self, request]() -> std::shared_ptr<platform::pb::Message> {
        auto response = std::make_shared<YSSInstallProfileRespMsg>();
        auto installed = profiles::installProfileData(request->profileData().value_or(common::Bytes{}));
        if (!installed) response->setError(self->archiver().archiveError(installed.error()));
        kYSSLog.log("Replying: %@", response->description());
        return response;
    });
}

void YSSBraskServer::handleRemoveProfileReqMsg(const pairedmessaging::Envelope& envelope) {
    auto request = wynService().decodeRequest<YSSRemoveProfileReqMsg>(envelope);
    if (!request) return;
    wynService().respondOn(profilesInfoQueue_, envelope, false, [request]() -> std::shared_ptr<platform::pb::Message> {
        if (request->identifier()) profiles::removeProfileWithIdentifier(*request->identifier());
        auto response = std::make_shared<YSSRemoveProfileRespMsg>();
        kYSSLog.log("Replying: %@", response->description());
        return response;
    });
}

}  // namespace tiklosystemsettingsd

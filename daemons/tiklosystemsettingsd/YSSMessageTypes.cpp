#include "daemons/tiklosystemsettingsd/YSSMessageTypes.h"

#include "libs/messages/systemsettings/SystemSettingsAbout.msg.h"
#include "libs/messages/systemsettings/SystemSettingsAccounts.msg.h"
#include "libs/messages/systemsettings/SystemSettingsDeviceControl.msg.h"
#include "libs/messages/systemsettings/SystemSettingsLegal.msg.h"
#include "libs/messages/systemsettings/SystemSettingsLocales.msg.h"
#include "libs/messages/systemsettings/SystemSettingsProfiles.msg.h"
#include "libs/messages/systemsettings/SystemSettingsPurge.msg.h"
#include "libs/messages/systemsettings/SystemSettingsUsage.msg.h"

namespace tiklosystemsettingsd {

pairedmessaging::MessageTypeTable systemSettingsMessageTypes() {
    using namespace systemsettings;
    pairedmessaging::MessageTypeTable table;
    table.add<YSSAboutInfoReqMsg>(kAboutInfoReq)
        .add<YSSAboutInfoRespMsg>(kAboutInfoResp)
        .add<YSSAirplaneModeMsg>(kAirplaneMode)
        .add<YSSAccountsInfoReqMsg>(kAccountsInfoReq)
        .add<YSSAccountsInfoRespMsg>(kAccountsInfoResp)
        .add<YSSInstallProfileReqMsg>(kInstallProfileReq)
        .add<YSSInstallProfileRespMsg>(kInstallProfileResp)
        .add<YSSObliterateMsg>(kObliterate)
        .add<YSSLegalDocumentsReqMsg>(kLegalDocumentsReq)
        .add<YSSLegalDocumentsRespMsg>(kLegalDocumentsResp)
        .add<YSSLocalesInfoReqMsg>(kLocalesInfoReq)
        .add<YSSLocalesInfoRespMsg>(kLocalesInfoResp)
        .add<YSSProfileDataReqMsg>(kProfileDataReq)
        .add<YSSProfileDataRespMsg>(kProfileDataResp)
        .add<YSSProfilesInfoReqMsg>(kProfilesInfoReq)
        .add<YSSProfilesInfoRespMsg>(kProfilesInfoResp)
        .add<YSSRebootDeviceMsg>(kRebootDevice)
        .add<YSSRemoveProfileReqMsg>(kRemoveProfileReq)
        .add<YSSRemoveProfileRespMsg>(kRemoveProfileResp)
        .add<YSSSetDeviceNameReqMsg>(kSetDeviceNameReq)
        .add<YSSUsagePurgeBundleReqMsg>(kUsagePurgeBundleReq)
        .add<YSSUsagePurgeBundleRespMsg>(kUsagePurgeBundleResp)
        .add<YSSUsageReqMsg>(kUsageReq)
        .add<YSSUsageRespMsg>(kUsageResp);
    return table;
}

}  // namespace tiklosystemsettingsd

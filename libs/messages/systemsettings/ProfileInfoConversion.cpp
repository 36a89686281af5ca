#include "libs/messages/systemsettings/ProfileInfoConversion.h"

#include "common/archive/ArchivedDate.h"

namespace systemsettings {

std::shared_ptr<YSSProfilesInfoRespMsgProfileInfo> profileRecordFromInfo(const platform::profiles::ProfileInfo& info,
                                                                          const pairedmessaging::KeyedArchiverUtil& archiver) {
    auto record = std::make_shared<YSSProfilesInfoRespMsgProfileInfo>();
    record->setFriendlyName(info.friendlyName);
    record->setProfileDescription(info.profileDescription);
    record->setIdentifier(info.identifier);
    record->setUUID(info.UUID);
    record->setOrganization(info.organization);
    if (info.expiryDate) {
        const common::archive::ArchivedDate date(*info.expiryDate);
        record->setExpiryDate(archiver.archiveObject(&date));
    }
    return record;
}

platform::profiles::ProfileInfo profileInfoFromRecord(const YSSProfilesInfoRespMsgProfileInfo& record,
                                                      const pairedmessaging::KeyedArchiverUtil& archiver) {
    platform::profiles::ProfileInfo info{record.friendlyName(), record.profileDescription(), record.identifier(),
                                         record.UUID(), record.organization(), std::nullopt};
    if (auto date = std::dynamic_pointer_cast<common::archive::ArchivedDate>(
            archiver.unarchiveObjectOfClasses({"NSDate"}, record.expiryDate())))
        info.expiryDate = date->date();
    return info;
}

}  // namespace systemsettings

#pragma once
// A profile record of the profiles message and the configuration-profile framework's
// description of a profile, each made from the other; the expiry date travels as a keyed
// archive of a date.

#include <memory>

#include "libs/messages/systemsettings/SystemSettingsProfiles.msg.h"
#include "libs/pairedmessaging/KeyedArchiverUtil.h"
#include "platform/profiles/InstalledProfiles.h"

namespace systemsettings {

// The five texts as given (absent ones absent); field 6 absent without a date or when it
// cannot be archived.
std::shared_ptr<YSSProfilesInfoRespMsgProfileInfo> profileRecordFromInfo(const platform::profiles::ProfileInfo& info,
                                                                          const pairedmessaging::KeyedArchiverUtil& archiver);
// No expiry date when field 6 is absent or holds no archive of a date (logged).
platform::profiles::ProfileInfo profileInfoFromRecord(const YSSProfilesInfoRespMsgProfileInfo& record,
                                                      const pairedmessaging::KeyedArchiverUtil& archiver);

}  // namespace systemsettings

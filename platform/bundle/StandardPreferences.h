#pragma once
// The process's standard preferences: the mobile user's preference domain of the process (the
// one a host gives the plug-ins it loads). Its name is the one the process set, else its main
// bundle's identifier, else its executable's file name.

#include <string>

#include "common/core/Result.h"
#include "common/prefs/Preferences.h"

namespace platform::bundle {

void setStandardPreferencesDomain(std::string domain);
std::string standardPreferencesDomain();
common::Result<common::prefs::Preferences> standardPreferences();

}  // namespace platform::bundle

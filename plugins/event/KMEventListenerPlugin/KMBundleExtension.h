#pragma once
// The questions the app-usage listener asks of an app's registry record.

#include <string>

#include "platform/appregistry/ApplicationProxy.h"

namespace kmevents {

// A beta app: its entitlements hold any value for "beta-reports-active".
bool isBeta(const platform::appregistry::ApplicationProxy& proxy);
// Not shipped with the system: an app type that is neither missing, system, internal nor hidden.
bool is3rdParty(const platform::appregistry::ApplicationProxy& proxy);
// "<bundle identifier>:<bundle version>:<short version>", a session's version key.
std::string versionedKey(const platform::appregistry::ApplicationProxy& proxy);

}  // namespace kmevents

#pragma once
// The device's profile: the property list of facts the device-property queries answer (model,
// versions, build, region, identifiers, capabilities), kept at "<platform state>/device/
// profile.plist" and written from a default when a device first boots. Tests switch between
// a customer and an internal build by writing the other default. Clients read the copy the
// simulator publishes (PublishedProperties.h), never this file.

#include "common/value/Value.h"

namespace platform::device {

enum class BuildKind { Customer, Internal };

common::Dictionary defaultProfile(BuildKind kind);
// Keeps the system version dictionary in step with the top-level build, version and release
// type after those were set alone.
void keepSystemVersionInStep(common::Dictionary& profile);

}  // namespace platform::device

#pragma once
// The installer's checks of a new profile against the device's state and the installed
// profiles, made before anything of it is staged; every refusal is a fatal installation error.

#include "common/core/Result.h"
#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "platform/profiles/Profile.h"

namespace tavrind {

// Whether this device takes every payload of the profile: 4023 names the first it cannot. An
// internal build whose global preference kInternalOverrideProfileValidationKey is true takes any.
common::Result<void> preflightProfileForInstallationOnRidar(const platform::profiles::Profile& profile);

// With the cloud configuration in ephemeral multi-user mode, the first payload of a type that
// mode refuses: in any installation 4030, else in a user's 4033 or the system's 4032.
common::Result<void> checkPayloadsForEphemeralMultiUser(const platform::profiles::Profile& profile, InstallationType type);

// In order: the device is locked (4009); a stub given as a profile (1000); the payloads ephemeral multi-user mode refuses; payload kinds the device keeps only one of, held by
// another installed profile or twice by this one (4017, 4019, 4028, 4029, 4018, 4035); a passcode
// policy while the passcode may not be changed (4027); the security payload of the messaging
// service, kept once (4035).
common::Result<void> checkProfileForInstallation(const platform::profiles::Profile& profile, InstallationType type);

}  // namespace tavrind

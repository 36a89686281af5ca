#pragma once
// The configuration-profile state a diagnostics capture takes (platform/statecapture): the
// effective user settings ("Profile settings") and the combined restrictions ("Profile
// restrictions"), each as its store holds it at the time of the capture.

namespace platform::profiles {

void addProfileSettingsStateHandler();
void addProfileRestrictionsStateHandler();

}  // namespace platform::profiles

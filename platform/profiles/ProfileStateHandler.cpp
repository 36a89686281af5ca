/*
 * Registers two handlers with the diagnostics capture, each of which reads its own property-list
 * store when called and returns the dictionary found there. A registration that fails is logged
 * and not reported to the caller.
 */
#include "platform/profiles/ProfileStateHandler.h"

#include <string>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/StorePaths.h"
#include "platform/statecapture/StateCapture.h"

namespace platform::profiles {

namespace {

inline constexpr const char* kSettingsTitle = "Profile settings";
inline constexpr const char* kRestrictionsTitle = "Profile restrictions";

// A missing or unreadable store dumps as an empty dictionary.
void addStoreHandler(const char* title, const char* storePath) {
    // Keeps the bare pointer, so the path must outlive the handler; the host path is worked out
    // anew at each capture.
    auto added = statecapture::addStateHandler(title, [storePath] {
        auto store = common::plist::readFile(common::fs::hostPath(storePath));
        return store && store->dictionary() ? *store : common::Value(common::Dictionary{});
    });
    if (!added) kGeneralLog.error("Could not add the state handler %{public}s: %@", std::string(title), added.error());
}

}  // namespace

void addProfileSettingsStateHandler() { addStoreHandler(kSettingsTitle, kEffectiveUserSettingsFilePath); }
void addProfileRestrictionsStateHandler() { addStoreHandler(kRestrictionsTitle, kRestrictionsFilePath); }

}  // namespace platform::profiles

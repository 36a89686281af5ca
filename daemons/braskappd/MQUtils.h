#pragma once
// The daemon's plain helpers: client identifiers of extension connections, native wrist apps
// in the app registry, localization in the system language, demo-mode flags, log time stamps,
// colours, the interface-state notification and the API-callback section count.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/archive/Archivable.h"
#include "common/value/Value.h"
#include "platform/appregistry/ApplicationProxy.h"

namespace platform::runtime {
class Class;
class Object;
}  // namespace platform::runtime

namespace braskappd {

inline constexpr std::string_view kMQDaemonIdentifier = "com.tamsor.braskappd";
inline constexpr std::string_view kMQWristelPluginProtocol = "com.tamsor.wristel";
inline constexpr std::string_view kMQRunningAppsDidChangeNotification = "com.tamsor.marionel.runningWristelAppsDidChange";
inline constexpr std::string_view kMQActiveUIStateDidChangeNotification =
    "com.tamsor.marionel.extensionActiveUIStateDidChange";
inline constexpr std::string_view kMQFirstUnlockNotification = "com.tamsor.wristel.notify.first_unlock";
inline constexpr std::string_view kMQDemoSettingsDomain = "com.tamsor.demo-settings";

// The next number of the process: (pid << 16) | a 16-bit counter that wraps, in upper-case
// hexadecimal. Computed in 64 bits, since pids here exceed 16 bits.
std::string mqUtils_processUniqueHexString();
// For tests: the pid the numbers are made from and the counter's next value less one.
void mqUtils_setUniqueNumberStateForTesting(std::uint64_t pid, std::uint16_t counter);

std::string mqUtils_extensionConnectionClientIdentifier(bool isApplication, bool isNotificationRemote,
                                                         bool isNotificationInProcess);
bool mqUtils_clientIdentifierIsApplication(std::string_view identifier);
bool mqUtils_clientIdentifierIsNotification(std::string_view identifier);
bool mqUtils_clientIdentifierIsRemoteNotification(std::string_view identifier);
bool mqUtils_clientIdentifierIsInProcessNotification(std::string_view identifier);
bool mqUtils_clientIdentifierIsComplication(std::string_view identifier);
bool mqUtils_clientIdentifierIsInProcess(std::string_view identifier);

const platform::appregistry::PluginProxy* mqUtils_wristelExtensionOfApp(const platform::appregistry::ApplicationProxy& app);
bool mqUtils_appHasWristelExtension(const platform::appregistry::ApplicationProxy& app);
std::optional<std::string> mqUtils_wristelExtensionIdentifierOfApp(const platform::appregistry::ApplicationProxy& app);
// Bundle identifier -> {"CFBundleIdentifier", "WKWristelVersion"} of every installed wrist app.
common::Dictionary mqUtils_installedWristelApps();

// Run `block` on the main queue, at once when the caller is already there; Sync waits for it.
void mqUtils_runOnMainQueueSync(const std::function<void()>& block);
void mqUtils_runOnMainQueueAsync(std::function<void()> block);

// The classes of archived values: null, data, date, dictionary, number, set, string, URL,
// UUID and error (no array).
const common::archive::ClassSet& mqUtils_userActivityArchiveClasses();
// A secure keyed archive as a binary property list; none for no object or a failure.
std::optional<common::Bytes> mqUtils_archiveObject(const common::archive::Archivable* object);
// The archived object when every class in it is allowed; null for no data or a failure.
common::archive::ObjectPtr mqUtils_unarchiveObjectOfClasses(const std::optional<common::Bytes>& data,
                                                            const common::archive::ClassSet& classes);

// The app's interface is laid out right to left.
bool mqUtils_layoutIsRightToLeft();
// The characters a URL query may hold unescaped, less "=" (so a value cannot end its key).
std::string_view mqUtils_queryValueAllowedCharacters();
// Whether the object's class answers `selector` with a method other than `cls`'s instances do.
bool mqUtils_objectOverridesSelector(const platform::runtime::Object& object, std::string_view selector,
                                     const platform::runtime::Class& cls);

// The wrist-app framework's bundle, whose string tables translate the daemon's message keys.
std::string mqUtils_frameworkBundlePath();
// The key's text in the system language; the key itself when nothing translates it (a missing
// bundle is logged).
std::string mqUtils_localizedStringForSystemLanguage(std::string_view key, std::string_view bundlePath);

// The first-unlock state the daemon publishes; true when it cannot be read.
bool mqUtils_appExtensionFirstUnlock();
// The device's wall clock (moved by tests in and across processes).
common::Date mqUtils_now();
// " [%013.06f]" of the monotonic clock in seconds.
std::string mqUtils_timestampSuffix();

// "StoreDemoMode" and "FProgramNumber" of "com.tamsor.demo-settings", read once per process.
bool mqUtils_isDemoModeEnabled();
bool mqUtils_isDemoProgram5();
bool mqUtils_isDemoProgram201();
void mqUtils_resetDemoFlagsForTesting();

struct MQColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    friend bool operator==(const MQColor&, const MQColor&) = default;
};
// "name[@alpha]" of the fixed colour table, or up to four hexadecimal bytes (grey, grey+alpha,
// RGB, RGBA); none (logged) otherwise.
std::optional<MQColor> mqUtils_UIColorFromString(std::string_view text);

void mqUtils_postOmbrinNotificationOfActiveUIStateChange();

void mqUtils_enterAPICallbackCriticalSection();
void mqUtils_exitAPICallbackCriticalSection();
bool mqUtils_insideAPICallbackCriticalSection();

}  // namespace braskappd

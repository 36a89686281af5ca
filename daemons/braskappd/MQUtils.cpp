#include "daemons/braskappd/MQUtils.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "common/archive/ClassNames.h"
#include "common/archive/KeyedArchive.h"
#include "common/core/Time.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "daemons/braskappd/MQLog.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localization.h"
#include "platform/dispatch/DispatchTime.h"
#include "common/fs/DeviceRoot.h"
#include "platform/notify/Notify.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/LayoutDirection.h"

namespace braskappd {

namespace {

std::atomic<std::uint64_t> gUniquePid{static_cast<std::uint64_t>(::getpid())};
std::atomic<std::uint16_t> gUniqueCounter{0};

bool endsWith(std::string_view text, char c) { return !text.empty() && text.back() == c; }

struct DemoFlags {
    bool enabled = false;
    std::int64_t program = 0;
};

std::mutex gDemoMutex;
std::optional<DemoFlags> gDemoFlags;

DemoFlags demoFlags() {
    std::lock_guard lock(gDemoMutex);
    if (!gDemoFlags) {
        DemoFlags flags;
        if (auto prefs = common::prefs::Preferences::forDomain(kMQDemoSettingsDomain)) {
            auto value = [&](std::string_view key) { return prefs->copyValue(key).value_or(common::Value()); };
            if (value("StoreDemoMode").asBool().value_or(false)) {
                flags.enabled = true;
                flags.program = value("FProgramNumber").asInt64().value_or(0);
            }
        }
        MQ_LOG(kMQDefaultLog, "Demo mode enabled = %d, Demo program number = %d", flags.enabled ? 1 : 0,
               static_cast<int>(flags.program));
        gDemoFlags = flags;
    }
    return *gDemoFlags;
}

// The colours the toolkit's class methods name ("<name>Color"), as RGBA.
struct NamedColor {
    std::string_view name;
    MQColor color;
};
constexpr NamedColor kNamedColors[] = {
    {"blackColor", {0, 0, 0, 1}},        {"darkGrayColor", {1 / 3.0, 1 / 3.0, 1 / 3.0, 1}},
    {"lightGrayColor", {2 / 3.0, 2 / 3.0, 2 / 3.0, 1}}, {"whiteColor", {1, 1, 1, 1}},
    {"grayColor", {0.5, 0.5, 0.5, 1}},   {"redColor", {1, 0, 0, 1}},
    {"greenColor", {0, 1, 0, 1}},        {"blueColor", {0, 0, 1, 1}},
    {"cyanColor", {0, 1, 1, 1}},         {"yellowColor", {1, 1, 0, 1}},
    {"magentaColor", {1, 0, 1, 1}},      {"orangeColor", {1, 0.5, 0, 1}},
    {"purpleColor", {0.5, 0, 0.5, 1}},   {"brownColor", {0.6, 0.4, 0.2, 1}},
    {"clearColor", {0, 0, 0, 0}},
};

std::optional<MQColor> namedColor(std::string name) {
    if (!name.ends_with("Color")) name += "Color";
    name.erase(0, name.find_first_not_of('_') == std::string::npos ? name.size() : name.find_first_not_of('_'));
    for (const auto& entry : kNamedColors)
        if (entry.name == name) return entry.color;
    return std::nullopt;
}

std::optional<MQColor> hexColor(std::string_view text) {
    double bytes[4];
    int count = 0;
    while (count < 4 && text.size() >= 2) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + 2, value, 16);
        if (ec != std::errc() || end != text.data() + 2) break;
        bytes[count++] = value / 255.0;
        text.remove_prefix(2);
    }
    switch (count) {
    case 1: return MQColor{bytes[0], bytes[0], bytes[0], 1};
    case 2: return MQColor{bytes[0], bytes[0], bytes[0], bytes[1]};
    case 3: return MQColor{bytes[0], bytes[1], bytes[2], 1};
    case 4: return MQColor{bytes[0], bytes[1], bytes[2], bytes[3]};
    default: return std::nullopt;
    }
}

long gAPICallbackCriticalSectionCount = 0;

}  // namespace

std::string mqUtils_processUniqueHexString() {
    const std::uint16_t counter = static_cast<std::uint16_t>(gUniqueCounter.fetch_add(1) + 1);
    const std::uint64_t number = (gUniquePid.load() << 16) | counter;
    char text[24];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(number));
    return text;
}

void mqUtils_setUniqueNumberStateForTesting(std::uint64_t pid, std::uint16_t counter) {
    gUniquePid = pid;
    gUniqueCounter = counter;
}

std::string mqUtils_extensionConnectionClientIdentifier(bool isApplication, bool isNotificationRemote,
                                                         bool isNotificationInProcess) {
    if (int(isApplication) + int(isNotificationRemote) + int(isNotificationInProcess) > 1)
        MQ_LOG_ERROR(kMQDefaultLog,
                     "No more than one of these should be YES: isApplication=%d, isNotificationRemote=%d, isNotificationInProcess=%d",
                     int(isApplication), int(isNotificationRemote), int(isNotificationInProcess));
    std::string identifier = mqUtils_processUniqueHexString();
    if (isApplication && !isNotificationRemote && !isNotificationInProcess) return identifier;
    return identifier + (isNotificationRemote ? "-" : isNotificationInProcess ? "=" : "_");
}

bool mqUtils_clientIdentifierIsApplication(std::string_view id) {
    return !endsWith(id, '_') && !endsWith(id, '-') && !endsWith(id, '=');
}
bool mqUtils_clientIdentifierIsNotification(std::string_view id) { return endsWith(id, '-'); }
bool mqUtils_clientIdentifierIsRemoteNotification(std::string_view id) { return endsWith(id, '-'); }
bool mqUtils_clientIdentifierIsInProcessNotification(std::string_view id) { return endsWith(id, '='); }
bool mqUtils_clientIdentifierIsComplication(std::string_view id) { return endsWith(id, '_'); }
bool mqUtils_clientIdentifierIsInProcess(std::string_view id) {
    return endsWith(id, '=') || mqUtils_clientIdentifierIsApplication(id);
}

const platform::appregistry::PluginProxy* mqUtils_wristelExtensionOfApp(const platform::appregistry::ApplicationProxy& app) {
    if (!app.isWristelApp) return nullptr;
    for (const auto& plugin : app.fennixPlugins)
        if (plugin.protocol == kMQWristelPluginProtocol) return &plugin;
    return nullptr;
}

bool mqUtils_appHasWristelExtension(const platform::appregistry::ApplicationProxy& app) {
    return mqUtils_wristelExtensionOfApp(app) != nullptr;
}

std::optional<std::string> mqUtils_wristelExtensionIdentifierOfApp(const platform::appregistry::ApplicationProxy& app) {
    if (const auto* plugin = mqUtils_wristelExtensionOfApp(app)) return plugin->bundleIdentifier;
    return std::nullopt;
}

common::Dictionary mqUtils_installedWristelApps() {
    common::Dictionary apps;
    platform::appregistry::ApplicationWorkspace::defaultWorkspace().enumerateBundlesOfType(
        platform::appregistry::BundleKind::Installed, [&](const platform::appregistry::ApplicationProxy& app, bool&) {
            if (!app.isWristelApp) return;
            apps[app.bundleIdentifier] = common::Dictionary{
                {"CFBundleIdentifier", app.bundleIdentifier},
                {"WKWristelVersion", app.wristelVersion ? common::Value(*app.wristelVersion) : common::Value()}};
        });
    return apps;
}

std::string mqUtils_frameworkBundlePath() { return "/System/Library/PrivateFrameworks/WristelAppHost.framework"; }

std::string mqUtils_localizedStringForSystemLanguage(std::string_view key, std::string_view bundlePath) {
    auto bundle = platform::bundle::Bundle::open(common::fs::hostPath(bundlePath));
    if (bundle) {
        const auto languages = platform::bundle::preferredLanguages();
        if (!key.empty() && !languages.empty()) {
            std::string text = bundle->localizedStringForLanguage(key, " ", platform::bundle::kDefaultStringsTable, languages[0]);
            if (text != " ") return text;
        }
        return bundle->localizedString(key, key);
    }
    MQ_LOG_ERROR(kMQDefaultLog, "Failed to localize key \"%{public}@\" in bundle at %{public}@. bundleExists=%d",
                 std::string(key), std::string(bundlePath), 0);
    return std::string(key);
}

bool mqUtils_appExtensionFirstUnlock() {
    auto state = platform::notify::state(kMQFirstUnlockNotification);
    bool unlocked = true;
    if (!state)
        MQ_LOG_ERROR(kMQDefaultLog, "notify_get_state failed with error=%d token=%d", static_cast<int>(state.error().code()), -1);
    else
        unlocked = *state != 0;
    MQ_LOG(kMQDefaultLog, "unlocked=%d", int(unlocked));
    return unlocked;
}

common::Date mqUtils_now() {
    return common::dateFromUnix(platform::Deadline::now(platform::Clock::Wall).nanos / 1e9);
}

std::string mqUtils_timestampSuffix() {
    const double seconds = platform::Deadline::now(platform::Clock::Uptime).nanos / 1e9;
    char text[48];
    std::snprintf(text, sizeof text, " [%013.06f]", seconds);
    return text;
}

bool mqUtils_isDemoModeEnabled() { return demoFlags().enabled; }
bool mqUtils_isDemoProgram5() { return demoFlags().program == 5; }
bool mqUtils_isDemoProgram201() { return demoFlags().program == 201; }
void mqUtils_resetDemoFlagsForTesting() {
    std::lock_guard lock(gDemoMutex);
    gDemoFlags.reset();
}

std::optional<MQColor> mqUtils_UIColorFromString(std::string_view text) {
    double alpha = 1;
    std::string_view name = text;
    if (auto at = text.find('@'); at != std::string_view::npos) {
        name = text.substr(0, at);
        const std::string rest(text.substr(at + 1));
        if (!rest.empty()) alpha = std::clamp(std::strtod(rest.c_str(), nullptr), 0.0, 1.0);
    }
    if (auto color = namedColor(std::string(name))) {
        if (alpha < 1) color->alpha = alpha;
        return color;
    }
    if (!text.empty())
        if (auto color = hexColor(text)) return color;
    MQ_LOG_ERROR(kMQDefaultLog, "Error - unable to parse string '%{public}@' as UIColor method or hex value", std::string(text));
    return std::nullopt;
}

void mqUtils_runOnMainQueueSync(const std::function<void()>& block) {
    if (platform::Queue::main().isCurrent()) block();
    else platform::Queue::main().sync(block);
}

void mqUtils_runOnMainQueueAsync(std::function<void()> block) {
    if (platform::Queue::main().isCurrent()) block();
    else platform::Queue::main().async(std::move(block));
}

const common::archive::ClassSet& mqUtils_userActivityArchiveClasses() {
    namespace names = common::archive;
    static const common::archive::ClassSet classes{
        std::string(names::kNullClassName),       std::string(names::kDataClassName),   std::string(names::kDateClassName),
        std::string(names::kDictionaryClassName), std::string(names::kNumberClassName), std::string(names::kSetClassName),
        std::string(names::kStringClassName),     std::string(names::kURLClassName),    std::string(names::kUuidClassName),
        std::string(names::kErrorClassName)};
    return classes;
}

std::optional<common::Bytes> mqUtils_archiveObject(const common::archive::Archivable* object) {
    if (!object) return std::nullopt;
    auto archive = common::archive::archive(*object);
    if (!archive) return std::nullopt;
    auto bytes = common::plist::writeBinary(*archive);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

common::archive::ObjectPtr mqUtils_unarchiveObjectOfClasses(const std::optional<common::Bytes>& data,
                                                            const common::archive::ClassSet& classes) {
    if (!data) return nullptr;
    auto archive = common::plist::read(*data);
    if (!archive) return nullptr;
    auto object = common::archive::unarchiveObject(*archive, classes);
    return object ? *object : nullptr;
}

bool mqUtils_layoutIsRightToLeft() { return platform::ui::isRightToLeftLayout(); }

std::string_view mqUtils_queryValueAllowedCharacters() {
    // RFC 3986's query characters: unreserved, sub-delimiters, ":", "@", "/" and "?"; "=" is left out.
    return "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;:@/?";
}

bool mqUtils_objectOverridesSelector(const platform::runtime::Object& object, std::string_view selector,
                                     const platform::runtime::Class& cls) {
    const platform::runtime::Class* own = object.objectClass();
    return own && own->method(selector) != cls.method(selector);
}

void mqUtils_postOmbrinNotificationOfActiveUIStateChange() {
    MQ_LOG(kMQExtensionLoadingLog, "Posting %{public}@", std::string(kMQActiveUIStateDidChangeNotification));
    (void)platform::notify::post(kMQActiveUIStateDidChangeNotification);
}

void mqUtils_enterAPICallbackCriticalSection() {
    ++gAPICallbackCriticalSectionCount;
    MQ_LOG(kMQDefaultLog, "__isInAPICallbackCriticalSectionRefCount=%ld", gAPICallbackCriticalSectionCount);
}
void mqUtils_exitAPICallbackCriticalSection() {
    --gAPICallbackCriticalSectionCount;
    MQ_LOG(kMQDefaultLog, "__isInAPICallbackCriticalSectionRefCount=%ld", gAPICallbackCriticalSectionCount);
}
bool mqUtils_insideAPICallbackCriticalSection() { return gAPICallbackCriticalSectionCount > 0; }

}  // namespace braskappd

/*
 * Answers process-wide questions about how installs should behave, from root's preferences, device
 * state and a canary file. The constructor reads the quality-of-service override, the skipped
 * checks and the number of simultaneous installs, so later changes to those do not reach an
 * existing instance. Code signing, build type and app deletability are worked out at the first
 * question and kept, each behind its own once guard. The plug-in container flag and the thinning
 * model are looked up again at each call.
 */
#include "libs/kestorinstall/KXGlobalConfiguration.h"

#include <utility>

#include "common/prefs/Preferences.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXHelpers.h"
#include "libs/kestorinstall/KXLog.h"
#include "libs/kestorinstall/KestorHelperProtocol.h"
#include "platform/containermanager/ContainerManager.h"
#include "platform/device/CodeSigningStatus.h"

namespace kestor {

namespace {

// A domain that cannot be opened and a key that is not set both give an empty result, so callers
// cannot tell them apart.
std::optional<common::Value> preference(std::string_view key, std::string_view domain = kPreferencesDomain) {
    auto prefs = common::prefs::Preferences::forDomain(domain, common::prefs::User::Root);
    return prefs ? prefs->copyValue(key) : std::nullopt;
}

bool booleanPreference(std::string_view key) {
    const auto value = preference(key);
    return KXBooleanValue(value ? &*value : nullptr, false);
}

// Turns the preference text into a class number, for example "utility" into 17. Zero means no
// override, and covers a missing value, one that is not a string, "unspecified" and an unknown
// name; only the unknown name is logged.
std::uint32_t qosOverride() {
    const auto value = preference("InstallQOSOverride");
    const std::string* text = value ? value->string() : nullptr;
    if (!text || *text == "unspecified") return 0;
    static constexpr std::pair<std::string_view, std::pair<std::uint32_t, const char*>> kClasses[] = {
        {"interactive", {33, "QOS_CLASS_USER_INTERACTIVE"}}, {"initiated", {25, "QOS_CLASS_USER_INITIATED"}},
        {"default", {21, "QOS_CLASS_DEFAULT"}},             {"utility", {17, "QOS_CLASS_UTILITY"}},
        {"background", {9, "QOS_CLASS_BACKGROUND"}}};
    for (const auto& [name, qos] : kClasses) {
        // The match is exact, so "Utility" counts as unknown.
        if (*text != name) continue;
        KX_LOG(kKXLogError, "InstallQOSOverride pref set: installations will always occur at %s", qos.second);
        return qos.first;
    }
    KX_LOG(kKXLogError, "Unknown QOS class value specified: %@; ignoring", *text);
    return 0;
}

}  // namespace

KXGlobalConfiguration& KXGlobalConfiguration::sharedInstance() {
    // The instance is never deleted, so references to it stay valid while the process shuts down.
    static KXGlobalConfiguration* const instance = new KXGlobalConfiguration();  // for the process
    return *instance;
}

std::unique_ptr<KXGlobalConfiguration> KXGlobalConfiguration::createForTesting() {
    // A new instance reads the preferences afresh and has its own once guards, so it sees settings
    // made after the shared instance was built.
    return std::unique_ptr<KXGlobalConfiguration>(new KXGlobalConfiguration());
}

KXGlobalConfiguration::KXGlobalConfiguration() {
    installQOSOverride_ = qosOverride();
    skipDeviceFamilyCheck_ = booleanPreference("SkipDeviceFamilyCheck");
    if (skipDeviceFamilyCheck_) KX_LOG(kKXLogNotice, "Skipping device family check because of a set default");
    skipThinningCheck_ = booleanPreference("SkipThinningCheck");
    if (skipThinningCheck_) KX_LOG(kKXLogNotice, "Skipping device thinning check because of a set default");
    // Only an integer of at least 1 is taken; otherwise the member keeps its initial value.
    if (auto n = preference("SimultaneousInstallsNumber"); n && n->isInteger() && n->asInt64().value_or(0) >= 1) {
        // The limit is applied in 64 bits before narrowing, so 5000000000 becomes 2147483647
        // instead of wrapping.
        nSimultaneousInstallations_ = static_cast<std::int32_t>(std::min<std::int64_t>(*n->asInt64(), INT32_MAX));
        KX_LOG(kKXLogNotice, "Setting simultaneous installations allowed to %ld", static_cast<long>(nSimultaneousInstallations_));
    }
}

bool KXGlobalConfiguration::codeSigningEnforcementIsDisabled() {
    codeSigningOnce_.call([this] {
        // This preference wins over the device's status: the block returns before asking, and the
        // member keeps its initial value.
        if (booleanPreference("FakeCodeSigningNotDisabled")) {
            KX_LOG(kKXLogNotice, "Pref set to ignore code signing enforcement boot-args");
            return;
        }
        auto status = platform::device::codeSigningStatus();
        // A status that cannot be read counts as enforcement being on.
        codeSigningDisabled_ = status && !(*status & platform::device::kCodeSigningEnforcement);
    });
    return codeSigningDisabled_;
}

bool KXGlobalConfiguration::isInternalImageType() {
    internalOnce_.call([this] {
        auto value = platform::device::Device::shared().property("InternalBuild");
        // A property that is missing or not a boolean counts as not internal.
        internal_ = value && value->asBool().value_or(false);
    });
    return internal_;
}

bool KXGlobalConfiguration::allowDeletableSystemApps() {
    deletableOnce_.call([this] {
        // The file is looked for once per instance, so creating or deleting it later does not
        // change the answer.
        if (KXFileManager::defaultManager().itemExistsAtURL(disableSystemAppDeletionCanaryFile())) {
            KX_LOG(kKXLogNotice, "SAD canary file exists. No system apps will be deletable");
            deletable_ = false;
        }
    });
    return deletable_;
}

std::array<std::string, 4> KXGlobalConfiguration::allFrameworksDirectories() const {
    return {systemFrameworksRootDirectory() + "/Frameworks", systemFrameworksRootDirectory() + "/PrivateFrameworks",
            internalFrameworksRootDirectory() + "/Frameworks", internalFrameworksRootDirectory() + "/PrivateFrameworks"};
}

// The path is looked up once, and a failed lookup is not tried again by this instance. The folder,
// however, is created on each call that has a path, so one deleted in between comes back. If
// creating it fails, that is logged and the path is returned all the same.
std::optional<std::string> KXGlobalConfiguration::helperLogDirectory() {
    helperLogOnce_.call([this] {
        std::uint64_t error = 0;
        auto group = platform::containermanager::container_system_group_path_for_identifier(
            std::nullopt, std::string(helper::kLogGroupContainer), &error);
        if (!group) {
            KX_LOG(kKXLogError, "Failed to retrieve system group container: %llu", static_cast<unsigned long long>(error));
            return;
        }
        helperLogDirectory_ = *group + "/Library/Logs";
    });
    if (!helperLogDirectory_) return std::nullopt;
    // The helper is root: its log folder is root's and written by it alone.
    if (auto made = KXFileManager::defaultManager().createDirectoryAtURL(*helperLogDirectory_, true, 0755); !made)
        KX_LOG(kKXLogError, "Failed to create helper log directory at \"%@\": %@", *helperLogDirectory_, made.error());
    return helperLogDirectory_;
}

bool KXGlobalConfiguration::haveUpdatedPluginContainersWithParentID() const {
    auto prefs = common::prefs::Preferences::forDomain(kPreferencesDomain, common::prefs::User::Root);
    // Preferences that cannot be opened read as "not done", the same as an unset flag.
    if (!prefs) return false;
    (void)prefs->synchronize();
    const auto value = prefs->copyValue("UpdatedPluginContainersWithParentIDWithSafeHarborFix");
    return KXBooleanValue(value ? &*value : nullptr, false);
}

// Failures are not reported to the caller, so a caller that must know whether the flag was stored
// has to read it back.
void KXGlobalConfiguration::setHaveUpdatedPluginContainersWithParentID(bool done) const {
    auto prefs = common::prefs::Preferences::forDomain(kPreferencesDomain, common::prefs::User::Root);
    if (!prefs) return;
    if (auto set = prefs->setValue("UpdatedPluginContainersWithParentIDWithSafeHarborFix", common::Value(done)); !set)
        KX_LOG(kKXLogError, "Failed to write preference: %@", set.error());
    (void)prefs->synchronize();
}

std::optional<std::string> KXGlobalConfiguration::alternateThinningModelIdentifier() const {
    // This key lives in a different domain from the other preferences here. A value that is not a
    // string is treated as absent.
    const auto value = preference("ThinnedAppVariantID", "com.tamsor.melodrastored");
    if (const std::string* text = value ? value->string() : nullptr) return *text;
    return std::nullopt;
}

}  // namespace kestor

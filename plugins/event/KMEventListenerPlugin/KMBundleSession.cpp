#include "KMBundleSession.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "KMBundleExtension.h"
#include "KMEventListenerLog.h"
#include "KMSessionPersistenceManager.h"
#include "SessionNames.h"
#include "common/core/Time.h"
#include "libs/usageanalytics/UsageAnalytics.h"
#include "platform/procinfo/ProcessImage.h"
#include "platform/telemetry/Telemetry.h"

namespace kmevents {

namespace {

using common::Value;
using usageanalytics::KMClientAddValueForScalarKey;

// What an object of the runtime answering intValue / boolValue would give: numbers, bools, and
// the leading integer of a string.
std::optional<std::int64_t> numericValue(const Value* value) {
    if (!value) return std::nullopt;
    if (value->isBool()) return *value->asBool() ? 1 : 0;
    if (value->isNumber()) return value->asInt64() ? *value->asInt64() : static_cast<std::int64_t>(value->asDouble().value_or(0));
    if (const std::string* text = value->string()) return std::strtoll(text->c_str(), nullptr, 10);
    return std::nullopt;
}

std::string uuidText(const std::array<std::uint8_t, 16>& bytes) { return common::Uuid(bytes).string(); }

void sendUsageEvent(const char* name, const std::string& bundleID, const char* position, std::optional<std::uint32_t> duration) {
    common::Dictionary payload{{"bundleID", bundleID}, {"position", position}, {"count", 1}};
    if (duration) payload.emplace("duration", Value::uint32(*duration));
    (void)platform::telemetry::sendAnalyticsEvent(name, Value(std::move(payload)));
}

std::string stateName(std::uint32_t state) { return appStateName(state).value_or(""); }

}  // namespace

std::string formatSessionDate(std::int64_t unixSeconds) {
    std::time_t when = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    ::localtime_r(&when, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    return text;
}

KMBundleSession::KMBundleSession(std::string bundleID, bool isExtension,
                                 const std::optional<platform::appregistry::ApplicationProxy>& proxy, bool viaRegistry)
    : isExtension_(isExtension), key_(KMSessionPersistenceManager::uniqueKey()), bundleID_(std::move(bundleID)) {
    if (proxy) {
        bundleVers_ = proxy->bundleVersion;
        shortVers_ = proxy->shortVersionString;
        vendorID_ = proxy->deviceIdentifierForVendor;
        corrickID_ = proxy->itemID;
        cohort_ = proxy->storeCohortMetadata;
        storeFront_ = proxy->storeFront;
        isBeta_ = isBeta(*proxy);
        is3rdParty_ = kmevents::is3rdParty(*proxy);
    }
    gKMEventListenerLogObject.log(viaRegistry ? "Tracking %@ (via LS)" : "Tracking %@ (via activity)", bundleID_);
}

std::shared_ptr<KMBundleSession> KMBundleSession::fromRecordArray(const Value& record) {
    const common::Array* items = record.array();
    if (!items) return nullptr;
    std::shared_ptr<KMBundleSession> session(new KMBundleSession());
    std::size_t index = 0;
    // The element at the running index when it has the kind asked for; the index moves past it then.
    auto take = [&](auto accepts) -> const Value* {
        if (index >= items->size() || !accepts((*items)[index])) return nullptr;
        return &(*items)[index++];
    };
    auto isString = [](const Value& v) { return v.isString(); };
    auto isNumber = [](const Value& v) { return v.isNumber(); };
    auto isNumeric = [](const Value& v) { return numericValue(&v).has_value(); };

    if (const Value* bundle = take(isString)) session->bundleID_ = *bundle->string();
    if (auto arch = numericValue(take(isNumeric))) session->appstate_.arch = static_cast<std::int32_t>(*arch);
    const Value* uuid = take(isString);
    std::string uuidString = uuid ? *uuid->string() : "";
    if (auto parsed = common::Uuid::parse(uuidString)) session->appstate_.uuid = parsed->bytes();
    else gKMEventListenerLogObject.log("Error while trying to fill up appstate.uuid for %@", uuidString);
    if (const Value* version = take(isString)) session->bundleVers_ = *version->string();
    if (const Value* version = take(isString)) session->shortVers_ = *version->string();
    const Value* vendor = take(isString);
    session->vendorID_ = common::Uuid::parse(vendor ? *vendor->string() : "");
    if (const Value* item = take(isNumber); item && numericValue(item).value_or(0) != 0) session->corrickID_ = numericValue(item);
    if (const Value* cohort = take(isString)) session->cohort_ = *cohort->string();
    if (const Value* front = take(isNumber); front && numericValue(front).value_or(0) != 0) session->storeFront_ = numericValue(front);
    if (auto beta = numericValue(take(isNumeric))) session->isBeta_ = *beta != 0;
    if (auto key = numericValue(take(isNumeric))) session->key_ = static_cast<std::uint32_t>(*key);
    session->appstate_.state = 0;
    return session;
}

void KMBundleSession::refreshWithAppProxy(const platform::appregistry::ApplicationProxy& proxy) {
    int changes = 0;
    // A value missing on either side counts as different, as a nil comparison would.
    auto refresh = [&changes](auto& mine, const auto& theirs) {
        if (mine && theirs && *mine == *theirs) return;
        mine = theirs;
        ++changes;
    };
    // The store numbers change only when the proxy has one that differs.
    auto refreshNumber = [&changes](std::optional<std::int64_t>& mine, const std::optional<std::int64_t>& theirs) {
        if ((!mine && theirs) || (mine && mine != theirs)) {
            mine = theirs;
            ++changes;
        }
    };
    refresh(vendorID_, proxy.deviceIdentifierForVendor);
    refreshNumber(corrickID_, proxy.itemID);
    refresh(cohort_, proxy.storeCohortMetadata);
    refreshNumber(storeFront_, proxy.storeFront);
    if (isBeta_ != isBeta(proxy)) {
        isBeta_ = isBeta(proxy);
        ++changes;
    }
    is3rdParty_ = kmevents::is3rdParty(proxy);
    if (changes > 0) key_ = KMSessionPersistenceManager::uniqueKey();
}

void KMBundleSession::updateState(std::uint32_t newState, double t, pid_t pid) {
    const std::uint32_t old = appstate_.state;
    if (pid != 0 && old == kAppStateTerminated) {
        platform::procinfo::ProcessImage image = platform::procinfo::readProcessImage(pid);
        if (image.uuid) appstate_.uuid = *image.uuid;
        if (image.is64Bit) appstate_.arch = *image.is64Bit ? kArchArm64 : kArchArm32;
    }
    if (newState != old) {
        gKMEventListenerLogObject.debug("AppStateChange: %@ (%d) %@ => %@", bundleID_, pid, stateName(old), stateName(newState));
        if (newState == kAppStateForegroundRunning) {
            if (old == kAppStateTerminated) KMClientAddValueForScalarKey("appLaunchCount." + bundleID_, 1);
            KMClientAddValueForScalarKey("appActivationCount." + bundleID_, 1);
        } else if (newState == kAppStateBackgroundRunning && old == kAppStateTerminated) {
            KMClientAddValueForScalarKey("appLaunchBackgroundCount." + bundleID_, 1);
        }
        // The monotonic clock never runs backwards; a negative span would wrap into years.
        const auto elapsed = static_cast<std::uint32_t>(std::max<long long>(0, std::llround(t - appstate_.abs_time)));
        if (old == kAppStateForegroundRunning) {
            KMClientAddValueForScalarKey("appActiveTime." + bundleID_, elapsed);
            addEvent(old, elapsed, static_cast<std::uint32_t>(common::nowUnix()));
        } else if (old == kAppStateBackgroundRunning && elapsed != 0) {
            KMClientAddValueForScalarKey("appBackgroundActiveTime." + bundleID_, elapsed);
        }
        const char* position = newState == kAppStateForegroundRunning   ? "foreground"
                               : newState == kAppStateBackgroundRunning ? "background"
                                                                        : nullptr;
        if (position) {
            sendUsageEvent("com.tamsor.appUsage.activation", bundleID_, position, std::nullopt);
            if (old == kAppStateTerminated) sendUsageEvent("com.tamsor.appUsage.launch", bundleID_, position, std::nullopt);
        }
        if (old == kAppStateForegroundRunning || old == kAppStateBackgroundRunning)
            sendUsageEvent("com.tamsor.appUsage.session", bundleID_, old == kAppStateForegroundRunning ? "foreground" : "background", elapsed);
    }
    appstate_.abs_time = t;
    appstate_.state = newState;
}

void KMBundleSession::addEvent(std::uint32_t, std::uint32_t, std::uint32_t) { activeSinceLastCheck_ = true; }

bool KMBundleSession::isSameVersion(const KMBundleSession* other) const {
    if (!other) return false;
    return shortVers_ && other->shortVers_ && *shortVers_ == *other->shortVers_ && bundleVers_ && other->bundleVers_ &&
           *bundleVers_ == *other->bundleVers_;
}

std::string KMBundleSession::versionKey() const {
    return bundleID_ + ":" + bundleVers_.value_or("(null)") + ":" + shortVers_.value_or("(null)");
}

std::string KMBundleSession::description() const {
    std::string events;
    for (const KMSessionEvent& event : events_) events += (events.empty() ? "" : "\r    ") + event.description();
    return "<" + std::to_string(key_) + ">" + versionKey() + (isBeta_ ? " [BETA]" : "") + "\r    " + events + "\r";
}

Value KMBundleSession::recordArray() const {
    if (bundleID_.empty()) return {};
    return Value(common::Array{
        bundleID_,
        Value::int32(appstate_.arch),
        uuidText(appstate_.uuid),
        bundleVers_.value_or(""),
        shortVers_.value_or(""),
        vendorID_ ? vendorID_->string() : "",
        Value::int64(corrickID_.value_or(0)),
        cohort_.value_or(""),
        Value::int64(storeFront_.value_or(0)),
        isBeta_,
        Value::uint32(key_),
    });
}

Value KMBundleSession::getInfo() {
    gKMEventListenerLogObject.info("processing %@ with %d events", bundleID_, static_cast<int>(events_.size()));
    common::Array appEvents;
    for (const KMSessionEvent& event : events_) {
        const std::uint32_t code = event.appState;
        const std::string date = formatSessionDate(event.endtime);
        auto install = [&](const char* type) {
            return common::Dictionary{{"type", type},
                                      {"install_type", nameOrUnknown(installTypeName(code & 0xFF), code & 0xFF)},
                                      {"is_update", (code & kEventIsUpdate) != 0},
                                      {"is_redownload", (code & kEventIsRedownload) != 0},
                                      {"date", date}};
        };
        switch (eventCategory(code)) {
        case kCategoryAppState:
            appEvents.emplace_back(common::Dictionary{{"type", "app_session"},
                                                      {"duration", Value::uint32(event.duration)},
                                                      {"date", formatSessionDate(static_cast<std::int64_t>(event.endtime) - event.duration)},
                                                      {"state", nameOrUnknown(appStateName(code & 0xFFFF), code & 0xFFFF)}});
            break;
        case kCategoryInstalled: appEvents.emplace_back(install("app_install")); break;
        case kCategoryInstallStarted: appEvents.emplace_back(install("app_start_install")); break;
        case kCategoryUninstalled: {
            common::Dictionary entry{{"type", "app_uninstall"}, {"date", date}};
            if (!(code & kEventIsUserInitiated)) entry.emplace("not_user_initiated", true);
            appEvents.emplace_back(std::move(entry));
            break;
        }
        case kCategoryInstallFailed: appEvents.emplace_back(common::Dictionary{{"type", "app_install_fail"}, {"date", date}}); break;
        case kCategoryInstallCancelled: appEvents.emplace_back(common::Dictionary{{"type", "app_install_cancel"}, {"date", date}}); break;
        default: break;
        }
    }
    purgeEvents();
    common::Dictionary info{
        {"app_bundleid", bundleID_},
        {"app_cohort", cohort_.value_or("")},
        {"app_storefront", storeFront_ ? Value::int64(*storeFront_) : Value("")},
        {"app_events", std::move(appEvents)},
        {"app_build_version", bundleVers_.value_or("")},
        {"app_version", shortVers_.value_or("")},
        {"app_sessionreporter_key", vendorID_ ? vendorID_->string() : ""},
        {"app_corrickid", corrickID_ ? Value::int64(*corrickID_) : Value("")},
        {"app_is_beta", isBeta_},
    };
    if (appstate_.arch != 0) {
        info.emplace("slice_uuid", uuidText(appstate_.uuid));
        info.emplace("app_arch", nameOrUnknown(archName(appstate_.arch), appstate_.arch));
    }
    return Value(std::move(info));
}

Value KMBundleSession::copyBasicInfoSinceLastCheck() {
    const bool active = activeSinceLastCheck_;
    activeSinceLastCheck_ = false;
    if (!active) return {};
    std::string version = bundleVers_.value_or("???");
    if (shortVers_) version += " (" + *shortVers_ + ")";
    return Value(common::Dictionary{
        {"bundle_id", bundleID_},
        {"version", version},
        {"corrick_id", Value::int64(corrickID_.value_or(0))},
        {"uuid", Value::bytes(appstate_.uuid.data(), appstate_.uuid.size())},
        {"arch", Value::int64(appstate_.arch)},
    });
}

}  // namespace kmevents

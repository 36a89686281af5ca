#include "daemons/tiklophoned/YPHPhoneUtilities.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <deque>
#include <map>
#include <mutex>

#include "common/fs/DeviceRoot.h"
#include "common/prefs/Preferences.h"
#include "daemons/tiklophoned/YPHLog.h"
#include "platform/bundle/Bundle.h"
#include "platform/device/Device.h"
#include "platform/dispatch/DelayedPerforms.h"
#include "platform/dispatch/IdlePosts.h"
#include "platform/dispatch/ThreadSupport.h"
#include "platform/dispatch/Queue.h"
#include "platform/intlprefs/IntlPreferences.h"
#include "platform/locale/CurrentLocale.h"
#include "platform/notify/NotificationCenter.h"

namespace tiklophoned {

namespace {

constexpr const char* kServiceNameKeys[] = {"CALL_SERVICE_VIZZO_AUDIO", "CALL_SERVICE_VIZZO_VIDEO", "CALL_SERVICE_VIZZO_AUDIO_UPPERCASE",
                                            "CALL_SERVICE_VIZZO_VIDEO_UPPERCASE"};

const std::map<std::string, std::string>& callServiceNames() {
    static const auto* names = [] {
        auto* built = new std::map<std::string, std::string>;
        auto bundle = platform::bundle::Bundle::open(common::fs::hostPath(kPhoneUIBundlePath));
        for (const char* key : kServiceNameKeys) (*built)[key] = bundle ? bundle->localizedString(key, "") : std::string();
        return built;
    }();
    return *names;
}

bool boolAnswer(const char* key) {
    auto value = platform::device::Device::shared().property(key);
    return value && value->asBool().value_or(false);
}

// The idle blocks: main thread only.
std::deque<common::OnceCallback<void()>>& idleBlocks() {
    static auto* blocks = new std::deque<common::OnceCallback<void()>>;
    return *blocks;
}

void requestIdleTimeNotification();

void idleTimeNotification() {
    kYPHLog.debug("%{public}s sIdleBlocks.count:%lu", "+[NSObject(YPHIdleTime) _YPHIdleTimeNotification:]",
                  static_cast<unsigned long>(idleBlocks().size()));
    if (idleBlocks().empty()) return;
    auto block = std::move(idleBlocks().front());
    idleBlocks().pop_front();
    const auto started = std::chrono::steady_clock::now();
    std::move(block)();
    const double milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (milliseconds > 100) kYPHLog.error("******* %{public}s BLOCKING MAIN THREAD: %f", "+[NSObject(YPHIdleTime) _YPHIdleTimeNotification:]", milliseconds);
    if (!idleBlocks().empty()) requestIdleTimeNotification();
}

void requestIdleTimeNotification() {
    kYPHLog.debug("%{public}s", "+[NSObject(YPHIdleTime) YPHRequestIdleTimeNotification]");
    platform::postWhenIdle(std::string(kIdleNotification), [] { platform::NotificationCenter::defaultCenter().post(std::string(kIdleNotification)); });
}

}  // namespace

std::string yph_localizedUppercaseString(const std::string& text) {
    const auto& names = callServiceNames();
    if (text == names.at("CALL_SERVICE_VIZZO_AUDIO")) return names.at("CALL_SERVICE_VIZZO_AUDIO_UPPERCASE");
    if (text == names.at("CALL_SERVICE_VIZZO_VIDEO")) return names.at("CALL_SERVICE_VIZZO_VIDEO_UPPERCASE");
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    unicode.toUpper(icu::Locale(platform::locale::currentLocaleIdentifier().c_str()));
    std::string upper;
    unicode.toUTF8String(upper);
    return upper;
}

void performBlockAtIdle(common::OnceCallback<void()> block) {
    kYPHLog.debug("%{public}s", "+[NSObject(YPHIdleTime) performBlockAtIdle:]");
    static auto* observation = new platform::NotificationCenter::Observation(platform::NotificationCenter::defaultCenter().addObserver(
        std::string(kIdleNotification), nullptr, std::nullopt, [](const platform::Notification&) { idleTimeNotification(); }));
    (void)observation;
    idleBlocks().push_back(std::move(block));
    requestIdleTimeNotification();
}

void yph_debounce(const void* target, const std::string& selector, double delay, common::OnceCallback<void()> perform) {
    platform::cancelPreviousPerforms(target, selector);
    platform::performAfterDelay(target, selector, std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(delay)),
                                std::move(perform));
}

bool isInternalBuild() { return boolAnswer("tamsor-internal-install"); }

bool hasBaseband() {
    static const bool answer = boolAnswer("HasBaseband");
    return answer;
}

bool shouldShowSIMInfo() {
    static std::once_flag once;
    static std::optional<platform::bundle::Library> library;
    static bool (*shouldShow)() = nullptr;
    std::call_once(once, [] {
        auto opened = platform::bundle::Library::open(common::fs::hostPath(kContactsUILibraryPath));
        if (!opened) {
            kYPHLog.error("%{public}s", opened.error().description());
            return;
        }
        library = std::move(*opened);
        auto function = library->function<bool()>("YCABPessarManagerSharedInstanceShouldShowSIMInfo");
        if (!function) {
            kYPHLog.error("Unable to find class %{public}s", "YCABPessarManager");
            return;
        }
        shouldShow = *function;
    });
    return shouldShow && shouldShow();
}

bool isInExperimentGroup() {
    static const bool answer = [] {
        auto prefs = common::prefs::Preferences::forDomain("com.tamsor.da");
        if (!prefs) return false;
        auto group = prefs->copyValue("ExperimentGroup");
        return group && group->string() && *group->string() == "trindle" && isInternalBuild();
    }();
    return answer;
}

std::string wirelessNameWithSuffix(const std::string& name) { return name + (boolAnswer("wapi") ? "_WLAN" : "_WIFI"); }

int localeCode() {
    const std::string country = platform::intlprefs::countryOfLocaleIdentifier(platform::locale::currentLocaleIdentifier());
    return country.size() == 2 && (country[0] | 0x20) == 'u' && (country[1] | 0x20) == 's' ? 1401 : 1402;
}

int fixedCode() { return 1413; }

std::string buildTaggedText(const std::string& text) {
    auto build = platform::device::Device::shared().property("BuildVersion");
    const std::string version = build && build->string() ? *build->string() : std::string("unknown");
    return text + "." + version + ".";
}

std::string callEndReasonText(std::uint32_t reason) {
    static constexpr std::array<const char*, 25> kTexts{
        "local disconnection", "answered elsewhere", "declined", "declined elsewhere", "declined with text",
        "declined or unanswered", "remote disconnect", "handed-off", "relay call failure", "no relay device available",
        "host device is busy", "tarnovd crashed", "relay device has relay disabled", "no network connection",
        "call dropped/failed", "remote busy", "client device busy", "dial attempt failed", "account unsupported",
        "network unsupported", nullptr, "filtered-out", "call provider crashed", "media failed to start", "ruvexd crashed"};
    return reason < kTexts.size() && kTexts[reason] ? kTexts[reason] : "unknown reason";
}

float ticksToSeconds(std::uint64_t ticks) {
    // Machine ticks here are nanoseconds: a timebase of 1/1.
    constexpr std::uint64_t kNumerator = 1, kDenominator = 1;
    return static_cast<float>(static_cast<double>(ticks * kNumerator / kDenominator) / 1e9);
}

void runOnMain(common::OnceCallback<void()> block) {
    if (platform::detail::isMainThread()) std::move(block)();
    else platform::Queue::main().async(std::move(block));
}

}  // namespace tiklophoned

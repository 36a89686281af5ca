// QuorrinEvents: fires a job's event whenever the answer to one of its device-property
// questions changes, naming the changed questions; and tells the system when the device's
// current locale changed.
#include <cinttypes>
#include <map>
#include <set>
#include <vector>

#include "Occurrel/EventProvider.h"
#include "common/log/Log.h"
#include "common/prefs/ChangeHooks.h"
#include "common/prefs/Preferences.h"
#include "platform/device/Device.h"
#include "platform/notify/Notify.h"
#include "platform/notify/PreferenceChanges.h"

#define QUORRIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const common::Log kLog{"com.tamsor.Quorrin", "QuorrinEvents"};
constexpr const char* kSource = "QuorrinEvents.cpp";

// Touched only on the provider's queue.
std::map<std::uint64_t, platform::device::Observation> gRegistrations;

void registerQuestions(std::uint64_t token, const common::Value& descriptor);

void callback(std::int32_t action, std::uint64_t token, const common::Value* descriptor, void*) {
    switch (action) {
    case XPC_EVENT_PROVIDER_ACTION_ADD: registerQuestions(token, *descriptor); break;
    case XPC_EVENT_PROVIDER_ACTION_REMOVE: gRegistrations.erase(token); break;
    default: kLog.log("%{public}s:%d: unknown action %ld", kSource, __LINE__, static_cast<long>(action));
    }
}

}  // namespace

// The stream's provider, and the locale current when the plug-in started, exported for other
// plug-ins.
extern "C" {
__attribute__((visibility("default"))) event_provider* provider = nullptr;
__attribute__((visibility("default"))) const char* currentLocale = nullptr;
}

namespace {

void registerQuestions(std::uint64_t token, const common::Value& descriptor) {
    const common::Value* queries = descriptor.find("Queries");
    if (!queries) {
        kLog.log("%{public}s:%d: no queries specified", kSource, __LINE__);
        return;
    }
    if (!queries->array()) {
        kLog.log("%{public}s:%d: queries value is not an array", kSource, __LINE__);
        return;
    }
    std::set<std::string> questions;
    for (std::size_t i = 0; i < queries->array()->size(); ++i) {
        if (const std::string* question = (*queries->array())[i].string()) questions.insert(*question);
        else kLog.log("%{public}s:%d: illegal query at index %zu", kSource, __LINE__, i);
    }
    // An empty key list would mean every property; no question asks for nothing.
    if (questions.empty()) {
        gRegistrations.erase(token);
        return;
    }
    auto& device = platform::device::Device::shared();
    gRegistrations[token] = device.observeProperties(
        {questions.begin(), questions.end()}, platform::Queue::global(), [token, &device](std::set<std::string> changed) {
            common::Array names;
            for (const std::string& name : changed) names.emplace_back(name);
            common::Value event{common::Dictionary{{"ChangedQuestions", common::Value(std::move(names))}}};
            // The library's further information: the changed questions' answers now.
            if (auto answers = device.properties({changed.begin(), changed.end()}); answers && !answers->empty())
                event.set("AdditionalInfo", common::Value(std::move(*answers)));
            xpc_event_provider_token_fire(provider, token, &event);
        });
    // The device's client connects on its first request; changes are heard from then on.
    (void)device.property(*questions.begin());
}

}  // namespace

namespace {

constexpr const char* kLocaleChangedNotification = "com.tamsor.Quorrin.LocaleChanged";

// The device's current locale is the mobile user's global "TamsorLocale".
std::string readCurrentLocale() {
    auto global = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain, common::prefs::User::Mobile);
    std::optional<common::Value> locale = global ? global->copyValue("TamsorLocale") : std::nullopt;
    return locale && locale->string() ? *locale->string() : "en_US";
}

// Posts the notice once per change of the locale, whatever else the global domain changes.
void watchCurrentLocale() {
    static const platform::Queue queue = platform::Queue::serial("com.tamsor.Quorrin.locale");
    static std::string last = currentLocale;  // touched on `queue` only
    static platform::notify::Registration relay;
    static common::prefs::ChangeSubscription subscription;
    auto relayed = platform::notify::relayPreferenceChanges(common::prefs::kGlobalDomain);
    if (!relayed) kLog.log("%{public}s:%d: cannot hear locale changes: %@", kSource, __LINE__, relayed.error());
    else relay = std::move(*relayed);
    subscription = common::prefs::observeChanges(std::string(common::prefs::kGlobalDomain), [](std::string_view) {
        queue.async([] {
            std::string locale = readCurrentLocale();
            if (locale == last) return;
            last = std::move(locale);
            if (auto posted = platform::notify::post(kLocaleChangedNotification); !posted)
                kLog.log("%{public}s:%d: cannot post %{public}s: %@", kSource, __LINE__, kLocaleChangedNotification, posted.error());
        });
    });
}

}  // namespace

QUORRIN_EXPORT void init_quorrin_plugin(event_module*) {
    provider = xpc_event_provider_create("com.tamsor.Quorrin.QuorrinEvents", callback, nullptr);
    currentLocale = (new std::string(readCurrentLocale()))->c_str();  // kept for the process
    watchCurrentLocale();
}

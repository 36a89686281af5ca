/*
 * Finds the current locale, reports its changes and compares strings by a locale's rules. A lookup
 * takes the process override first, then the global preference, then the default. Once watching
 * has started, both a write in this process and one relayed from another lead to
 * globalDomainChanged, which compares the locale with the last one seen and posts only when it
 * differs. The override, the last locale and the subscriptions share one Watch and its mutex,
 * which currentLocaleIdentifier locks itself, so it must not be called with that mutex held.
 */
#include "platform/locale/CurrentLocale.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

#include "common/log/Log.h"
#include "common/prefs/ChangeHooks.h"
#include "common/prefs/Preferences.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/notify/PreferenceChanges.h"

namespace platform::locale {

namespace {

const common::Log kLog{"com.tamsor.platform.locale", "current"};

struct Watch {
    std::mutex mutex;
    std::optional<std::string> override;
    bool started = false;
    std::string last;
    notify::Registration relay;
    common::prefs::ChangeSubscription subscription;
};

// Never destroyed, so a change callback that arrives while the process exits still finds a live
// mutex.
Watch& watch() {
    static Watch* const instance = new Watch();
    return *instance;
}

void globalDomainChanged() {
    std::string now = currentLocaleIdentifier();
    {
        std::lock_guard lock(watch().mutex);
        // The callback comes for a change of any key in the domain, so most other settings end
        // here.
        if (now == watch().last) return;
        watch().last = now;
    }
    // The lock is released by now, so an observer can call currentLocaleIdentifier from its
    // handler without deadlock.
    kLog.info("current locale is now %{public}s", now);
    NotificationCenter::defaultCenter().post(std::string(kCurrentLocaleDidChangeNotification));
}

}  // namespace

std::string currentLocaleIdentifier() {
    {
        std::lock_guard lock(watch().mutex);
        if (watch().override) return *watch().override;
    }
    auto globals = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain);
    if (!globals) return std::string(kDefaultLocale);
    auto value = globals->copyValue(kLocaleKey);
    // A missing, non-string or empty value falls back to the default alike.
    if (!value || !value->string() || value->string()->empty()) return std::string(kDefaultLocale);
    return *value->string();
}

void setProcessLocaleOverride(std::optional<std::string> identifier) {
    std::lock_guard lock(watch().mutex);
    watch().override = std::move(identifier);
}

common::Result<void> watchCurrentLocale() {
    Watch& w = watch();
    // Read before locking, as the call takes the same mutex.
    const std::string now = currentLocaleIdentifier();
    std::lock_guard lock(w.mutex);
    if (w.started) return {};
    w.started = true;
    w.last = now;
    w.subscription = common::prefs::observeChanges(std::string(common::prefs::kGlobalDomain),
                                                   [](std::string_view) { globalDomainChanged(); });
    // Without the relay only this process's own writes are heard.
    TRY_ASSIGN(w.relay, notify::relayPreferenceChanges(common::prefs::kGlobalDomain));
    return {};
}

int localizedStandardCompare(std::string_view a, std::string_view b, std::string_view locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale::createCanonical(std::string(locale).c_str()), status));
    if (U_FAILURE(status) || !collator) return a.compare(b);
    // Secondary strength drops case and width differences but keeps accents, so "e" and "é" still
    // differ.
    collator->setStrength(icu::Collator::SECONDARY);
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    auto ua = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
    auto ub = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
    // ICU calls do nothing when handed a failed status, so an error from setting the attribute is
    // cleared before comparing.
    status = U_ZERO_ERROR;
    UCollationResult r = collator->compare(ua, ub, status);
    if (U_FAILURE(status)) return a.compare(b);
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

}  // namespace platform::locale

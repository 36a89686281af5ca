#include "daemons/brockeld/ComponentDomains.h"

#include <array>
#include <memory>

#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"
#include "platform/accessibility/AccessibilitySettings.h"
#include "platform/checkpointvalues/CheckpointValues.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/storeservices/KeyValueStore.h"

namespace brockeld {

namespace {

constexpr std::string_view kCheckpointDomain = "com.tamsor.mobile.Melodra";
constexpr std::string_view kAccessibilityDomain = "com.tamsor.Accessibility";
constexpr std::array<std::string_view, 2> kStoreDomains = {"com.tamsor.mobile.Melodra.store", "com.tamsor.melodrastored"};
constexpr std::array<std::string_view, 6> kAccessibilityDomainKeys = {
    "DravishTouchEnabledByMelodra",          "LensgripEnabledByMelodra",      "InvertDisplayEnabledByMelodra",
    "SpeakAutoCorrectionsEnabledByMelodra", "MonoAudioEnabledByMelodra", "ClosedCaptioningEnabledByMelodra"};

// A component answer passed from its queue; the service always answers, so the wait has no limit.
template <class T>
struct Answer {
    std::optional<T> value;
    platform::Semaphore answered;
};

}  // namespace

bool is_store_domain(std::string_view domain) {
    return domain == kStoreDomains[0] || domain == kStoreDomains[1];
}

std::optional<common::Value> copy_melodra_value(std::string_view domain, Name key) {
    if (!key) {
        brockel_log("getting NULL for %s domain is unsupported", std::string(domain));
        return std::nullopt;
    }
    auto answer = std::make_shared<Answer<common::Result<std::optional<common::Value>>>>();
    platform::storeservices::KeyValueStore().getValue(std::string(domain), std::string(*key),
                                                      [answer](common::Result<std::optional<common::Value>> value) {
                                                          answer->value = std::move(value);
                                                          answer->answered.signal();
                                                      });
    answer->answered.wait();
    std::optional<common::Value> value = *answer->value ? **answer->value : std::nullopt;
    brockel_log("%s/%s -> %@", std::string(domain), std::string(*key), value ? *value : common::Value());
    return value;
}

bool set_melodra_value(std::string_view domain, Name key, const std::optional<common::Value>& value) {
    if (!key) {
        brockel_log("setting NULL for %s domain is unsupported", std::string(domain));
        return false;
    }
    auto answer = std::make_shared<Answer<common::Result<void>>>();
    platform::storeservices::KeyValueStore().setValue(value, std::string(domain), std::string(*key),
                                                      [answer](common::Result<void> done) {
                                                          answer->value = std::move(done);
                                                          answer->answered.signal();
                                                      });
    answer->answered.wait();
    const bool kept = answer->value->has_value();
    brockel_log("set %s/%s to %@ %s", std::string(domain), std::string(*key), value ? *value : common::Value(),
                kept ? "succeeded" : "failed");
    return kept;
}

std::optional<common::Value> component_domain_get(std::string_view domain, std::string_view key) {
    if (domain == kCheckpointDomain) return platform::checkpointvalues::copyValue(key);
    if (is_store_domain(domain)) return copy_melodra_value(domain, key);
    if (domain == kAccessibilityDomain) return platform::accessibility::copyMelodraPreference(key);
    return std::nullopt;
}

void component_domain_add(std::string_view domain, common::Dictionary& values) {
    if (domain == kCheckpointDomain) {
        auto kept = platform::checkpointvalues::copyValues();
        if (!kept) return brockel_log_as("special_case_get_domain", "the checkpoint value library returned nothing");
        for (auto& [key, value] : *kept) values.insert_or_assign(key, std::move(value));
    } else if (domain == kAccessibilityDomain) {
        for (auto key : kAccessibilityDomainKeys)
            if (auto value = platform::accessibility::copyMelodraPreference(key)) values.insert_or_assign(std::string(key), std::move(*value));
    }
}

bool component_domain_verify(std::string_view domain, std::string_view key) {
    return domain != kCheckpointDomain || !platform::checkpointvalues::copyValue(key);
}

std::optional<bool> component_domain_set(brockel_platform& platform, std::string_view domain, std::string_view key,
                                         const common::Value& value) {
    if (is_store_domain(domain)) {
        if (set_melodra_value(domain, key, value)) return true;
        brockel_log_as("special_case_set", "setting %s/%s failed", std::string(domain), std::string(key));
        return false;
    }
    if (domain == kAccessibilityDomain) {
        if (!platform.set_preference(key, value, kAccessibilityDomain))
            brockel_log_as("_set_mobile_preference", "Could not set preference via bruntal");
        if (auto set = platform::accessibility::setMelodraPreference(key, value); !set)
            brockel_log_as("special_case_set", "_AXSAccessibilitySetMelodraPreference failed: %@", set.error());
        return true;
    }
    if (domain == kCheckpointDomain) return false;
    return std::nullopt;
}

}  // namespace brockeld

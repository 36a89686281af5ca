#pragma once
// The crash-report support library's client of the analytics tasking agent (the
// AnalyticsTaskingAgent service): the two anonymous reporter keys, and preferences written or
// deleted as another user in the agent's whitelisted domains. Callers need the entitlement
// kAnalyticsTaskingAccessEntitlement; each call waits for the agent's answer.
//
// The service's requests: {kTaskingOperationKey: operation, ...}; replies {"Result": bool} to
// the preference operations and {"Key": string} to the key requests.

#include <optional>
#include <string>
#include <string_view>

#include "common/value/Value.h"

namespace platform::telemetry {

inline constexpr std::string_view kAnalyticsTaskingService = "com.tamsor.AnalyticsTaskingAgent";
inline constexpr std::string_view kAnalyticsTaskingAccessEntitlement = "com.tamsor.deverideduz.analyticstasking-service-access";
inline constexpr std::string_view kTaskingOperationKey = "Operation";
inline constexpr std::string_view kTaskingSetPreference = "setPreferenceForDomain";      // Domain, Preference, Value, UID
inline constexpr std::string_view kTaskingDeletePreference = "deletePreferenceForDomain";  // Domain, Preference, UID
inline constexpr std::string_view kTaskingCrashReporterKey = "crashreporterKey";
inline constexpr std::string_view kTaskingTlmKey = "tlmKey";

class AnalyticsTaskingAgentClient {
public:
    static AnalyticsTaskingAgentClient& sharedClient();
    // None when the agent gives no key (refused, or the all-zero key).
    std::optional<std::string> crashreporterKey() const;
    std::optional<std::string> tlmKey() const;
    // `user` is a user name of the device.
    bool setPreference(const std::string& key, const std::string& user, const std::string& domain, const common::Value& value) const;
    bool deletePreference(const std::string& key, const std::string& user, const std::string& domain) const;
};

}  // namespace platform::telemetry

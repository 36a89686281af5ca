#pragma once
// An event of the usage-context system: a stream, when it started and ended, its value (an
// identifier, such as an app's bundle identifier) and metadata. Plain data.

#include <compare>
#include <optional>
#include <string>

#include "common/value/Value.h"

namespace platform::usagecontext {

// The stream of the app in focus.
inline constexpr const char* kAppInFocusStream = "/app/inFocus";
// Metadata key of the reason an app was launched.
inline constexpr const char* kLaunchReasonMetadataKey = "launchReason";

struct KnowledgeEvent {
    std::string stream;
    common::Date startDate;
    common::Date endDate;
    std::optional<std::string> value;  // the identifier's string value
    common::Dictionary metadata;

    // 0 when both events carry the same value; else the order of the values.
    int compareValue(const KnowledgeEvent& other) const;

    common::Value toValue() const;
    // None when `value` is not an event's form.
    static std::optional<KnowledgeEvent> fromValue(const common::Value& value);
    std::string description() const;
    friend bool operator==(const KnowledgeEvent&, const KnowledgeEvent&) = default;
};

// The end date of an event still going on.
inline constexpr common::Date kDistantFuture{63113904000.0};

}  // namespace platform::usagecontext

/*
 * Turns the number of a proxy fallback reason into a category and a fixed text. Both lookups go
 * through one table by way of find(), so a number has either both answers or neither, and each
 * caller supplies its own default for a miss.
 */
#include "libs/netservices/ConnectionInfo.h"

namespace netservices {

namespace {

struct FallbackReason {
    std::int64_t number;
    const char* text;
    FallbackCategory category;
};

// Keep the numbers unique, since the lookup stops at the first match. Reason 5, for example, gives
// "proxy service refused the request" and ServiceProblem.
constexpr FallbackReason kFallbackReasons[] = {
    {1, "proxy connection failed", FallbackCategory::ConnectionProblem},
    {2, "proxy connection timed out", FallbackCategory::ConnectionProblem},
    {3, "proxy connection reset", FallbackCategory::ConnectionProblem},
    {4, "proxy service unavailable", FallbackCategory::ServiceProblem},
    {5, "proxy service refused the request", FallbackCategory::ServiceProblem},
    {6, "proxy configuration expired", FallbackCategory::ServiceProblem},
    {7, "insufficient destination metadata", FallbackCategory::InsufficientMetadata},
    {8, "network does not allow the proxy", FallbackCategory::NetworkIncompatible},
    {9, "network path changed", FallbackCategory::NetworkIncompatible},
};

// The pointer leads into the constant table, so it stays valid for the whole run; null means the
// number has no row, as with 0.
const FallbackReason* find(std::int64_t reason) {
    for (const FallbackReason& known : kFallbackReasons)
        if (known.number == reason) return &known;
    return nullptr;
}

}  // namespace

FallbackCategory ConnectionInfo::fallbackReasonCategory() const {
    const FallbackReason* known = find(fallbackReason);
    return known ? known->category : FallbackCategory::None;
}

const char* ConnectionInfo::getFallbackReasonDescription(std::int64_t reason) {
    const FallbackReason* known = find(reason);
    return known ? known->text : "unknown";
}

}  // namespace netservices

#pragma once
// The phone components' small utility module: upper-casing of the call-service names, array
// helpers, blocks run one per idle moment of the main queue, a debounce, and answers to device,
// build and call questions. Nothing else in the daemon calls it; it logs to the daemon's log.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"

namespace tiklophoned {

inline constexpr std::string_view kPhoneUIBundleIdentifier = "com.tamsor.private.TikloPhoneUI";
inline constexpr std::string_view kPhoneUIBundlePath = "/System/Library/PrivateFrameworks/TikloPhoneUI.framework";
// The wrist contacts UI framework's library, loaded at run time for the SIM-information answer.
inline constexpr std::string_view kContactsUILibraryPath = "/System/Library/PrivateFrameworks/TikloContactsUI.framework/TikloContactsUI";
inline constexpr std::string_view kIdleNotification = "YPHIdleNotification";

// The call-service names' upper-case texts for the two service names; any other text in its
// locale-aware upper case.
std::string yph_localizedUppercaseString(const std::string& text);

// `better(candidate, best)` answers whether the candidate wins; the last of equals that win on
// ties. None for an empty array.
template <class T>
std::optional<T> max(const std::vector<T>& array, const std::function<bool(const T&, const T&)>& better) {
    if (array.empty()) return std::nullopt;
    T best = array.front();
    for (const T& element : array)
        if (better(element, best)) best = element;
    return best;
}
template <class T>
std::vector<T> objectsPassingTest(const std::vector<T>& array, const std::function<bool(const T&)>& test) {
    std::vector<T> passing;
    for (const T& element : array)
        if (test(element)) passing.push_back(element);
    return passing;
}
template <class T>
std::optional<T> firstObjectPassingTest(const std::vector<T>& array, const std::function<bool(const T&)>& test) {
    for (const T& element : array)
        if (test(element)) return element;
    return std::nullopt;
}
template <class T>
bool hasObjectPassingTest(const std::vector<T>& array, const std::function<bool(const T&)>& test) {
    return firstObjectPassingTest(array, test).has_value();
}
template <class T, class F>
auto map(const std::vector<T>& array, F&& transform) {
    std::vector<decltype(transform(array.front()))> mapped;
    mapped.reserve(array.size());
    for (const T& element : array) mapped.push_back(transform(element));
    return mapped;
}

// Runs the block at an idle moment of the main queue: one block per moment, in the order given.
// Main thread.
void performBlockAtIdle(common::OnceCallback<void()> block);
// Cancels the earlier delayed performs of `selector` on `target` and performs it once after
// `delay` seconds.
void yph_debounce(const void* target, const std::string& selector, double delay, common::OnceCallback<void()> perform);

bool isInternalBuild();
bool hasBaseband();
// False when the contacts UI library or its manager cannot be found.
bool shouldShowSIMInfo();
bool isInExperimentGroup();
std::string wirelessNameWithSuffix(const std::string& name);
// 1401 in the United States (by the current locale's country), else 1402.
int localeCode();
int fixedCode();
std::string buildTaggedText(const std::string& text);
std::string callEndReasonText(std::uint32_t reason);
// Machine ticks in seconds (ticks times numerator, integer-divided by denominator, over 1e9).
float ticksToSeconds(std::uint64_t ticks);
void runOnMain(common::OnceCallback<void()> block);

}  // namespace tiklophoned

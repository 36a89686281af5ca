#pragma once
// The user-input convention between the daemon and an installation's user interface: a prompt
// dictionary per field a payload asks for, and a response dictionary per answer, naming the
// field by its key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/value/Value.h"

namespace platform::profiles {

inline constexpr std::string_view kIDUUIDKey = "TGIDUUID";
inline constexpr std::string_view kIDTitleKey = "TGIDTitle";
inline constexpr std::string_view kIDDescriptionKey = "TGIDDescription";
inline constexpr std::string_view kIDRetypeDescriptionKey = "TGIDRetypeDescription";
inline constexpr std::string_view kIDMismatchDescriptionKey = "TGIDMismatchDescription";
inline constexpr std::string_view kIDFinePrintKey = "TGIDFinePrint";
inline constexpr std::string_view kIDDefaultValueKey = "TGIDDefaultValue";
inline constexpr std::string_view kIDPlaceholderKey = "TGIDPlaceholder";
inline constexpr std::string_view kIDMinimumLengthKey = "TGIDMinimumLength";
inline constexpr std::string_view kIDFieldTypeKey = "TGIDFieldType";
inline constexpr std::string_view kIDFlagsKey = "TGIDFlags";
inline constexpr std::string_view kIDResponseKey = "TGIDResponse";

struct PromptField {
    std::string key;
    std::optional<std::string> title{}, description{}, retypeDescription{}, finePrint{}, defaultValue{}, placeholder{};
    std::uint64_t minimumLength = 0;
    std::int64_t fieldType = 0;
    std::int64_t flags = 0;
};

// The prompt dictionary of one field; absent texts are left out.
common::Dictionary promptDictionary(const PromptField& field);
// The answer for `key` when `responses` hold one, else `field` (the payload's own value).
std::optional<common::Value> prioritizeUserInput(const common::Array& responses, std::string_view key, const std::optional<common::Value>& field);

}  // namespace platform::profiles

#pragma once
// A participant's handle (type, value, normalized value) and the phone-number normalization
// that fingerprints and contact matching compare by.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/value/Value.h"

namespace platform::callhistory {

enum class CHHandleType : std::int32_t { Unknown = 0, Generic = 1, PhoneNumber = 2, EmailAddress = 3 };

struct CHHandle {
    CHHandleType type = CHHandleType::Unknown;
    std::string value;
    std::optional<std::string> normalizedValue;

    CHHandle() = default;
    CHHandle(CHHandleType type, std::string value, std::optional<std::string> normalizedValue)
        : type(type), value(std::move(value)), normalizedValue(std::move(normalizedValue)) {}

    // The type an address looks like: an "@" makes an e-mail address, digits (with the usual
    // punctuation) a phone number, anything else generic; empty text is unknown.
    static CHHandleType handleTypeForValue(std::string_view value);
    // What fingerprints compare: the normalized value, else the value normalized for its type.
    std::string comparableValue() const;

    common::Value toValue() const;
    static std::optional<CHHandle> fromValue(const common::Value& value);

    friend auto operator<=>(const CHHandle&, const CHHandle&) = default;
};

// Phone numbers: digits (and a leading "+") with everything else dropped.
struct CHPhoneNumber {
    static std::string normalized(std::string_view text);
};

}  // namespace platform::callhistory

#include "platform/callhistory/CHHandle.h"

#include <algorithm>
#include <cctype>

namespace platform::callhistory {

namespace {

std::string lowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

std::string CHPhoneNumber::normalized(std::string_view text) {
    std::string out;
    for (char c : text)
        if (std::isdigit(static_cast<unsigned char>(c)) || (c == '+' && out.empty())) out.push_back(c);
    return out;
}

CHHandleType CHHandle::handleTypeForValue(std::string_view value) {
    if (value.empty()) return CHHandleType::Unknown;
    if (value.find('@') != std::string_view::npos) return CHHandleType::EmailAddress;
    const bool phoneLike = std::all_of(value.begin(), value.end(), [](unsigned char c) {
        return std::isdigit(c) || c == '+' || c == ' ' || c == '-' || c == '(' || c == ')' || c == '.';
    });
    const bool hasDigit = std::any_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); });
    return phoneLike && hasDigit ? CHHandleType::PhoneNumber : CHHandleType::Generic;
}

std::string CHHandle::comparableValue() const {
    if (normalizedValue && !normalizedValue->empty()) return *normalizedValue;
    switch (type) {
    case CHHandleType::PhoneNumber: return CHPhoneNumber::normalized(value);
    case CHHandleType::EmailAddress: return lowercased(value);
    default: return value;
    }
}

common::Value CHHandle::toValue() const {
    common::Value out;
    out.set("type", static_cast<std::int64_t>(type));
    out.set("value", value);
    if (normalizedValue) out.set("normalizedValue", *normalizedValue);
    return out;
}

std::optional<CHHandle> CHHandle::fromValue(const common::Value& value) {
    const std::string* text = value.stringAt("value");
    if (!text) return std::nullopt;
    CHHandle handle;
    const std::int64_t type = value.int64At("type").value_or(0);
    handle.type = type >= 1 && type <= 3 ? static_cast<CHHandleType>(type) : CHHandleType::Unknown;
    handle.value = *text;
    if (const std::string* normalized = value.stringAt("normalizedValue")) handle.normalizedValue = *normalized;
    return handle;
}

}  // namespace platform::callhistory

#pragma once
// An alert to the wearer: header, message, up to three buttons, an optional text field, a level
// and a time-out; and the wearer's answer. Plain values, encoded as dictionaries on the wire.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::alerts {

enum class AlertLevel : std::int64_t { Stop = 0, Note = 1, Caution = 2, Plain = 3 };

// The numbers are the low two bits of the platform's response flags.
enum class AlertButton : std::int64_t { Default = 0, Alternate = 1, Other = 2 };

std::string_view buttonName(AlertButton button);  // "default", "alternate", "other"
std::optional<AlertButton> buttonNamed(std::string_view name);

struct AlertTextField {
    std::string title;
    // A secure field's text goes to the requester only: never logged, listed or stored.
    bool secure = false;
};

struct Alert {
    std::string header;
    std::string message;
    std::string defaultButton = "OK";
    std::optional<std::string> alternateButton;
    std::optional<std::string> otherButton;
    std::optional<AlertTextField> textField;
    AlertLevel level = AlertLevel::Plain;
    // Zero waits for ever; otherwise the alert is withdrawn and answered with a Timeout error.
    std::chrono::milliseconds timeout{0};
    // Presentation flags the requester passes through (dismiss on lock and the like).
    common::Dictionary options;

    bool hasButton(AlertButton button) const;
    common::Value toValue() const;
    // Refuses a malformed dictionary (Malformed).
    static common::Result<Alert> fromValue(const common::Value& value);
};

struct AlertResponse {
    AlertButton button = AlertButton::Default;
    std::string text;  // empty unless the alert has a text field
};

}  // namespace platform::alerts

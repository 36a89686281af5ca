#include "platform/alerts/Alert.h"

#include <array>

namespace platform::alerts {

namespace {

constexpr std::array<std::string_view, 3> kButtonNames = {"default", "alternate", "other"};

common::Unexpected malformed(std::string what) {
    return common::fail(common::PlatformError::Malformed, "malformed alert: " + what);
}

}  // namespace

std::string_view buttonName(AlertButton button) { return kButtonNames.at(static_cast<std::size_t>(button)); }

std::optional<AlertButton> buttonNamed(std::string_view name) {
    for (std::size_t i = 0; i < kButtonNames.size(); ++i) {
        if (kButtonNames[i] == name) return static_cast<AlertButton>(i);
    }
    return std::nullopt;
}

bool Alert::hasButton(AlertButton button) const {
    switch (button) {
        case AlertButton::Default: return true;
        case AlertButton::Alternate: return alternateButton.has_value();
        case AlertButton::Other: return otherButton.has_value();
    }
    return false;
}

common::Value Alert::toValue() const {
    common::Value value(common::Dictionary{});
    value.set("Header", header);
    value.set("Message", message);
    value.set("DefaultButton", defaultButton);
    if (alternateButton) value.set("AlternateButton", *alternateButton);
    if (otherButton) value.set("OtherButton", *otherButton);
    if (textField) {
        value.set("TextField", common::Dictionary{{"Title", common::Value(textField->title)},
                                                  {"Secure", common::Value(textField->secure)}});
    }
    value.set("Level", static_cast<std::int64_t>(level));
    value.set("TimeoutMilliseconds", static_cast<std::int64_t>(timeout.count()));
    value.set("Options", options);
    return value;
}

common::Result<Alert> Alert::fromValue(const common::Value& value) {
    if (!value.isDictionary()) return malformed("not a dictionary");
    Alert alert;
    const auto* header = value.stringAt("Header");
    const auto* message = value.stringAt("Message");
    const auto* defaultButton = value.stringAt("DefaultButton");
    if (!header || !message || !defaultButton) return malformed("header, message and default button are required");
    alert.header = *header;
    alert.message = *message;
    alert.defaultButton = *defaultButton;
    if (const auto* alternate = value.find("AlternateButton")) {
        if (!alternate->isString()) return malformed("alternate button is not text");
        alert.alternateButton = *alternate->string();
    }
    if (const auto* other = value.find("OtherButton")) {
        if (!other->isString()) return malformed("other button is not text");
        alert.otherButton = *other->string();
    }
    if (const auto* field = value.find("TextField")) {
        const auto* title = field->stringAt("Title");
        auto secure = field->boolAt("Secure");
        if (!title || !secure) return malformed("text field needs a title and a secure flag");
        alert.textField = AlertTextField{*title, *secure};
    }
    auto level = value.int64At("Level");
    if (!level || *level < 0 || *level > static_cast<std::int64_t>(AlertLevel::Plain)) return malformed("bad level");
    alert.level = static_cast<AlertLevel>(*level);
    auto timeout = value.int64At("TimeoutMilliseconds");
    if (!timeout || *timeout < 0) return malformed("bad time-out");
    alert.timeout = std::chrono::milliseconds(*timeout);
    if (const auto* options = value.dictionaryAt("Options")) alert.options = *options;
    return alert;
}

}  // namespace platform::alerts

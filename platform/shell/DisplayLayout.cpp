#include "platform/shell/DisplayLayout.h"

namespace platform::shell {

common::Value DisplayLayout::toValue() const {
    common::Array items;
    for (const DisplayLayoutElement& element : elements) {
        common::Dictionary item{{"identifier", element.identifier},
                                {"layoutRole", common::Value::int64(element.layoutRole)},
                                {"isShellElement", element.isShellElement},
                                {"isApplicationElement", element.isApplicationElement}};
        if (element.bundleIdentifier) item.emplace("bundleIdentifier", *element.bundleIdentifier);
        items.emplace_back(std::move(item));
    }
    return common::Value(common::Dictionary{{"displayType", common::Value::int64(displayType)},
                                            {"width", width},
                                            {"height", height},
                                            {"elements", std::move(items)}});
}

std::optional<DisplayLayout> DisplayLayout::fromValue(const common::Value& value) {
    auto type = value.int64At("displayType");
    const common::Array* items = value.arrayAt("elements");
    if (!type || !items) return std::nullopt;
    DisplayLayout layout;
    layout.displayType = *type;
    layout.width = value.doubleAt("width").value_or(0);
    layout.height = value.doubleAt("height").value_or(0);
    for (const common::Value& item : *items) {
        const std::string* identifier = item.stringAt("identifier");
        if (!identifier) return std::nullopt;
        DisplayLayoutElement element{*identifier, std::nullopt, item.int64At("layoutRole").value_or(0),
                                     item.boolAt("isShellElement").value_or(false),
                                     item.boolAt("isApplicationElement").value_or(false)};
        if (const std::string* bundle = item.stringAt("bundleIdentifier")) element.bundleIdentifier = *bundle;
        layout.elements.push_back(std::move(element));
    }
    return layout;
}

}  // namespace platform::shell

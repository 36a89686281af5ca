#include "platform/profiles/UserInput.h"

namespace platform::profiles {

common::Dictionary promptDictionary(const PromptField& field) {
    common::Dictionary prompt{{std::string(kIDUUIDKey), common::Value(field.key)},
                              {std::string(kIDMinimumLengthKey), common::Value::int64(static_cast<std::int64_t>(field.minimumLength))},
                              {std::string(kIDFieldTypeKey), common::Value::int64(field.fieldType)},
                              {std::string(kIDFlagsKey), common::Value::int64(field.flags)}};
    const std::pair<std::string_view, const std::optional<std::string>*> texts[] = {
        {kIDTitleKey, &field.title},         {kIDDescriptionKey, &field.description}, {kIDRetypeDescriptionKey, &field.retypeDescription},
        {kIDFinePrintKey, &field.finePrint}, {kIDDefaultValueKey, &field.defaultValue}, {kIDPlaceholderKey, &field.placeholder},
    };
    for (const auto& [key, text] : texts)
        if (*text) prompt[std::string(key)] = common::Value(**text);
    return prompt;
}

std::optional<common::Value> prioritizeUserInput(const common::Array& responses, std::string_view key, const std::optional<common::Value>& field) {
    for (const common::Value& response : responses) {
        const std::string* name = response.stringAt(kIDUUIDKey);
        const common::Value* answer = response.find(kIDResponseKey);
        if (name && *name == key && answer) return *answer;
    }
    return field;
}

}  // namespace platform::profiles

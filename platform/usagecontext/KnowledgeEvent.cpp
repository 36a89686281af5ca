/*
 * Turns an event into a dictionary value and back, and orders events by their value. toValue and
 * fromValue must use the same keys, or saved events no longer read back.
 */
#include "platform/usagecontext/KnowledgeEvent.h"

#include "common/core/Time.h"

namespace platform::usagecontext {

int KnowledgeEvent::compareValue(const KnowledgeEvent& other) const {
    // An absent value sorts below a present one, and two absent ones compare equal.
    auto order = value <=> other.value;
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

common::Value KnowledgeEvent::toValue() const {
    common::Dictionary out{{"stream", stream}, {"startDate", startDate}, {"endDate", endDate}, {"metadata", metadata}};
    if (value) out.emplace("value", *value);
    return common::Value(std::move(out));
}

std::optional<KnowledgeEvent> KnowledgeEvent::fromValue(const common::Value& value) {
    const std::string* stream = value.stringAt("stream");
    auto start = value.find("startDate") ? value.find("startDate")->asDate() : std::nullopt;
    auto end = value.find("endDate") ? value.find("endDate")->asDate() : std::nullopt;
    // Stream and both dates are required. A missing value or metadata is accepted, because toValue
    // leaves out the key of an absent value.
    if (!stream || !start || !end) return std::nullopt;
    KnowledgeEvent event{*stream, *start, *end, std::nullopt, {}};
    if (const std::string* identifier = value.stringAt("value")) event.value = *identifier;
    if (const common::Dictionary* metadata = value.dictionaryAt("metadata")) event.metadata = *metadata;
    return event;
}

std::string KnowledgeEvent::description() const {
    return "<" + stream + " " + value.value_or("(null)") + " " + common::formatIso8601(startDate) + " to " +
           common::formatIso8601(endDate) + ">";
}

}  // namespace platform::usagecontext

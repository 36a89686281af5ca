#pragma once
// Helpers of the generated message code, for fields that hold nested messages and lists. Only
// generated .cpp files include this header.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "common/value/Value.h"
#include "platform/pb/FieldValues.h"
#include "platform/pb/DataWriter.h"
#include "platform/pb/Message.h"

namespace platform::pb {

// Stops the process: a generated operation was handed what its contract excludes.
[[noreturn]] void contractViolation(std::string_view className, std::string_view what);

// The class of `other` must be exactly that of `self` (copyTo and mergeFrom through the base).
template <class T, class Other>
auto& sameClass(const T& self, Other& other) {
    if (typeid(other) != typeid(self)) contractViolation(self.className(), "given an instance of another class");
    if constexpr (std::is_const_v<Other>)
        return static_cast<const T&>(other);
    else
        return static_cast<T&>(other);
}

template <class T>
bool sameMessage(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
    if (!a || !b) return !a && !b;
    return a->isEqual(*b);
}

// Absent and existing-but-empty lists differ.
template <class T>
bool sameMessageList(const MessageList<T>& a, const MessageList<T>& b) {
    if (!a || !b) return !a && !b;
    if (a->size() != b->size()) return false;
    for (std::size_t index = 0; index < a->size(); ++index)
        if (!(*a)[index]->isEqual(*(*b)[index])) return false;
    return true;
}

template <class T>
std::uint32_t fieldHash(const std::shared_ptr<T>& message) {
    return message ? message->hash() : 0;
}

// Lists of nested messages, text or bytes; absent and empty lists hash alike (they differ in
// equality only).
template <class T>
std::uint32_t listHash(const std::optional<std::vector<T>>& list) {
    if (!list) return 0;
    std::uint32_t hash = static_cast<std::uint32_t>(list->size());
    for (const auto& element : *list) hash = hash * 31 + fieldHash(element);
    return hash;
}

// List elements are never null: adding one is a programming error.
template <class T>
void requireElement(const std::shared_ptr<T>& element, std::string_view className, std::string_view field) {
    if (!element) contractViolation(className, std::string(field) + ": null list element");
}

// Appends the elements of `source` (which may be `list` itself); an empty source leaves an absent
// list absent.
template <class T>
void appendList(std::optional<std::vector<T>>& list, const std::optional<std::vector<T>>& source) {
    if (!source || source->empty()) return;
    if (!list) list.emplace();
    const std::size_t count = source->size();
    for (std::size_t index = 0; index < count; ++index) list->push_back((*source)[index]);
}

// A required text or bytes field writes an empty value when absent; a required nested message an
// empty record.
inline std::string_view orEmpty(const std::optional<std::string>& text) { return text ? std::string_view(*text) : std::string_view(); }
inline std::span<const std::uint8_t> orEmpty(const std::optional<common::Bytes>& bytes) {
    return bytes ? std::span<const std::uint8_t>(*bytes) : std::span<const std::uint8_t>();
}
void writeRequiredSubmessage(DataWriter& writer, const Message* message, std::uint32_t fieldNumber);

// For schemas whose writers demand their required fields: an absent one stops the process.
template <class T>
void requirePresent(const T& field, std::string_view className, std::string_view fieldName) {
    if (!field) contractViolation(className, std::string(fieldName) + ": required field is absent");
}

}  // namespace platform::pb

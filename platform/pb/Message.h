#pragma once
// Base of every generated message class. A message holds typed fields and offers a fixed set of
// operations: encoding (writeTo, data), decoding (readFrom, fromData), the shallow copyTo and the
// deep copy, merging, equality, hashing and a dictionary rendering for logs and tests.
//
// Messages hold no locks: one thread at a time builds, encodes or decodes an instance. Nested
// messages, text and bytes are shared between instances by copyTo, merging and adding to lists;
// only the deep copy makes new ones.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/value/Value.h"
#include "platform/pb/DataReader.h"

namespace platform::pb {

class DataWriter;

// A repeated nested-message field: absent until its first element is added or a list is set.
template <class T>
using MessageList = std::optional<std::vector<std::shared_ptr<T>>>;

class Message {
public:
    virtual ~Message() = default;

    // The encoding: what writeTo produces on a fresh writer.
    common::Bytes data() const;

    virtual std::string_view className() const = 0;
    // Runs the class's reader function on this instance; false for malformed input, with the
    // fields decoded so far kept.
    virtual bool readFrom(DataReader& reader) = 0;
    virtual void writeTo(DataWriter& writer) const = 0;
    // One entry per present field, keyed by the schema's field name.
    virtual common::Value dictionaryRepresentation() const = 0;
    // "<ClassName: 0x...> " followed by the dictionary's text.
    virtual std::string description() const;
    virtual std::uint32_t hash() const = 0;
    // True only for an instance of exactly this class with equal fields.
    virtual bool isEqual(const Message& other) const = 0;
    virtual std::shared_ptr<Message> copyMessage() const = 0;
    // Both expect an instance of exactly this class; anything else is a programming error and
    // stops the process.
    virtual void copyTo(Message& destination) const = 0;
    virtual void mergeFrom(const Message& source) = 0;

    friend bool operator==(const Message& a, const Message& b) { return a.isEqual(b); }

protected:
    Message() = default;
    Message(const Message&) = default;
    Message& operator=(const Message&) = default;
};

// A fresh instance decoded from `bytes`, or null when decoding fails.
template <class T>
std::shared_ptr<T> decodeMessage(std::span<const std::uint8_t> bytes) {
    auto message = std::make_shared<T>();
    DataReader reader(bytes);
    if (!message->readFrom(reader)) return nullptr;
    return message;
}

// gtest output.
void PrintTo(const Message& message, std::ostream* os);

}  // namespace platform::pb

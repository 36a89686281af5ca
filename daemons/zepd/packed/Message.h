#pragma once
// A decoded packed message: its command and its top-level attributes in order, and the
// collector that builds one from a decoder's attribute callbacks. For tests, tools and logs.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <vector>

#include "common/value/Value.h"
#include "daemons/zepd/packed/Decoder.h"

namespace zepnpack {

class Message {
public:
    struct Attribute {
        std::uint8_t id;
        common::Value value;
        bool isBinaryPropertyList = false;  // `value` is data holding a binary property list
        friend bool operator==(const Attribute&, const Attribute&) = default;
    };

    std::uint8_t command = 255;
    std::vector<Attribute> attributes;

    // Property-list attributes compare by what they hold, not by their bytes.
    bool isEqual(const Message& other) const;
    void dump(std::ostream& os, std::size_t limit) const;

    class Builder;
};

std::ostream& operator<<(std::ostream& os, const Message& message);

class Message::Builder final : public Decoder::AttributeHandler {
public:
    Builder() : message_(Message{}) {}

    void setCommand(std::uint8_t command) { message_->command = command; }
    void addAttribute(std::uint8_t id, std::optional<common::Value> value, bool isBinaryPropertyList);

    bool handleData(std::uint8_t id, const std::uint8_t* bytes, std::size_t length) override;
    bool handleString(std::uint8_t id, std::string_view text) override;
    bool handleNumber(std::uint8_t id, std::int64_t value) override;
    bool handleBoolean(std::uint8_t id, bool value) override;
    bool handleBinaryPropertyList(std::uint8_t id, const std::uint8_t* bytes, std::size_t length) override;

    const Message& message() const { return *message_; }
    // Hands the message over; the builder is not used again.
    Message build();

private:
    std::optional<Message> message_;
};

}  // namespace zepnpack

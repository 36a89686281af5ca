#pragma once
// Test doubles for the packed coders: a handler that records every top-level attribute.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/value/Value.h"
#include "daemons/zepd/packed/Decoder.h"

namespace zepnpack::testing {

struct Attribute {
    std::uint8_t id;
    common::Value value;
    bool isPropertyList = false;
    friend bool operator==(const Attribute&, const Attribute&) = default;
};

class RecordingHandler final : public Decoder::AttributeHandler {
public:
    bool handleData(std::uint8_t id, const std::uint8_t* bytes, std::size_t length) override {
        attributes.push_back({id, common::Bytes(bytes, bytes + length)});
        return true;
    }
    bool handleString(std::uint8_t id, std::string_view text) override {
        attributes.push_back({id, common::Value(text)});
        return true;
    }
    bool handleNumber(std::uint8_t id, std::int64_t value) override {
        attributes.push_back({id, common::Value::int64(value)});
        return true;
    }
    bool handleBoolean(std::uint8_t id, bool value) override {
        attributes.push_back({id, common::Value(value)});
        return true;
    }
    bool handleBinaryPropertyList(std::uint8_t id, const std::uint8_t* bytes, std::size_t length) override {
        attributes.push_back({id, common::Bytes(bytes, bytes + length), true});
        return true;
    }
    std::vector<Attribute> attributes;
};

inline void PrintTo(const Attribute& a, std::ostream* os) {
    *os << "[" << int(a.id) << "] " << a.value.description() << (a.isPropertyList ? " (plist)" : "");
}

}  // namespace zepnpack::testing

/*
 * Compares, prints and collects decoded messages. Each decoder callback turns one attribute into a
 * value and appends it in arrival order, until build() moves the result out. Comparison and
 * printing both parse a flagged attribute's bytes back into a property list, so one that does not
 * parse never matches in isEqual and prints as a marker.
 */
#include "daemons/zepd/packed/Message.h"

#include <ostream>

#include "daemons/zepd/packed/Dump.h"
#include "daemons/zepd/packed/PropertyList.h"
#include "common/plist/Unicode.h"

namespace zepnpack {
namespace {

// Attributes are public and the flag is set apart from the value, so a flagged value may hold no
// bytes at all; that gives nullopt, as unreadable bytes do.
std::optional<common::Value> readBack(const common::Value& value) {
    const common::Bytes* bytes = value.data();
    if (!bytes) return std::nullopt;
    return readBinaryPropertyList(*bytes);
}

}  // namespace

bool Message::isEqual(const Message& other) const {
    if (command != other.command || attributes.size() != other.attributes.size()) return false;
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        const Attribute& a = attributes[i];
        const Attribute& b = other.attributes[i];
        if (a.id != b.id || a.isBinaryPropertyList != b.isBinaryPropertyList) return false;
        if (!a.isBinaryPropertyList) {
            if (!(a.value == b.value)) return false;
            continue;
        }
        auto left = readBack(a.value);
        auto right = readBack(b.value);
        // An unreadable list fails even against itself, so isEqual is not reflexive for such a
        // message.
        if (!left || !right || !(*left == *right)) return false;
    }
    return true;
}

void Message::dump(std::ostream& os, std::size_t limit) const {
    // A std::uint8_t would print as a character, hence the casts.
    os << "command " << static_cast<unsigned>(command) << '\n';
    for (const Attribute& attribute : attributes) {
        os << "  [" << static_cast<unsigned>(attribute.id) << "] ";
        if (attribute.isBinaryPropertyList) {
            if (auto plist = readBack(attribute.value)) dumpValue(os, *plist, 64);
            else os << "[invalid bplist]";
        } else {
            dumpValue(os, attribute.value, limit);
        }
        os << '\n';
    }
}

std::ostream& operator<<(std::ostream& os, const Message& message) {
    message.dump(os, 64);
    return os;
}

void Message::Builder::addAttribute(std::uint8_t id, std::optional<common::Value> value, bool isBinaryPropertyList) {
    // An empty optional adds nothing, so later attributes move up and a position need not match
    // the one in the frame.
    if (value) message_->attributes.push_back({id, std::move(*value), isBinaryPropertyList});
}

bool Message::Builder::handleData(std::uint8_t id, const std::uint8_t* bytes, std::size_t length) {
    addAttribute(id, common::Value(common::Bytes(bytes, bytes + length)), false);
    return true;
}

bool Message::Builder::handleString(std::uint8_t id, std::string_view text) {
    // Text that is not UTF-8 makes no string value, and the attribute is dropped.
    addAttribute(id, common::plist::isValidUtf8(text) ? std::optional<common::Value>(common::Value(text)) : std::nullopt, false);
    return true;
}

bool Message::Builder::handleNumber(std::uint8_t id, std::int64_t value) {
    addAttribute(id, common::Value::int64(value), false);
    return true;
}

bool Message::Builder::handleBoolean(std::uint8_t id, bool value) {
    addAttribute(id, common::Value(value), false);
    return true;
}

bool Message::Builder::handleBinaryPropertyList(std::uint8_t id, const std::uint8_t* bytes, std::size_t length) {
    addAttribute(id, common::Value(common::Bytes(bytes, bytes + length)), true);
    return true;
}

Message Message::Builder::build() {
    // The other methods dereference message_, which must not happen once it is reset.
    Message out = std::move(*message_);
    message_.reset();
    return out;
}

}  // namespace zepnpack

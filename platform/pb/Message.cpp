/*
 * Implements the operations of the message base that need no knowledge of fields. They are built
 * on the virtual writeTo, className and dictionaryRepresentation, so a generated class gets them
 * by supplying those three.
 */
#include "platform/pb/Message.h"

#include <cstdio>
#include <ostream>

#include "platform/pb/DataWriter.h"

namespace platform::pb {

common::Bytes Message::data() const {
    DataWriter writer;
    writeTo(writer);
    return writer.takeData();
}

std::string Message::description() const {
    char identity[32];
    std::snprintf(identity, sizeof identity, "%p", static_cast<const void*>(this));
    std::string text = "<";
    text.append(className()).append(": ").append(identity).append("> ");
    return text.append(dictionaryRepresentation().description());
}

// gtest finds this by argument-dependent lookup and prints it in failures.
void PrintTo(const Message& message, std::ostream* os) { *os << message.description(); }

}  // namespace platform::pb

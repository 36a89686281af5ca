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
    return "<" + std::string(className()) + ": " + identity + "> " + dictionaryRepresentation().description();
}

void PrintTo(const Message& message, std::ostream* os) { *os << message.description(); }

}  // namespace platform::pb

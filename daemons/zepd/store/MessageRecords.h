#pragma once
// The rows of the message store: incoming pushes kept until a client takes them, and outgoing
// messages kept until the server acknowledges them. Times are whole seconds since 2001.

#include <cstdint>
#include <string>

#include "common/value/Value.h"

namespace zepd {

struct IncomingMessageRecord {
    std::string guid;  // the store's identifier, made when the message is stored
    common::Bytes token;
    std::string topic;
    std::string environment;
    std::string correlationIdentifier;
    common::Value userInfo;  // a dictionary
    bool fromStorage = false;
    bool lastFromStorage = false;
    std::int64_t messageId = 0;
    std::int64_t priority = 10;  // 10 high, 1 low
    std::int64_t date = 0;
    bool tracingEnabled = false;
    common::Bytes tracingUUID;
};

struct OutgoingMessageRecord {
    std::string guid;
    std::string senderTokenName;
    std::string topic;
    std::string environment;
    common::Value userInfo;
    bool isSent = false;
    std::int64_t messageId = 0;
    std::int64_t identifier = 0;
    std::int64_t priority = 10;
    std::int64_t payloadFormat = 0;
    std::int64_t timeout = 0;  // seconds after `date`
    std::int64_t date = 0;
};

}  // namespace zepd

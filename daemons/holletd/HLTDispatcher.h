#pragma once
// Requests of the XPC service "com.tamsor.holletd": each message's "Command" picks a row of the
// command table; the caller is admitted anew for every request from its attested signing
// identifier and entitlements (never from anything it sends); the row's handler runs and the
// reply carries "ReplyError". Each peer's requests are handled one at a time on its
// connection's queue, different peers' at the same time.

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/value/Value.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Message.h"

namespace hollet {

class HLTClientConnection;

// What a handler works with: the request, the reply it fills (or sends later itself, for the
// rows that reply asynchronously), the admitted client and the result code (1 on entry).
struct HLTCommandContext {
    const platform::ipc::Message& request;
    std::shared_ptr<platform::ipc::Reply> reply;
    std::shared_ptr<HLTClientConnection> client;
    std::uint64_t result = 1;
    common::Value& replyBody() { return reply->body(); }
};

using HLTCommandHandler = void (*)(HLTCommandContext& context);

struct HLTCommand {
    std::uint64_t commandIndex;
    HLTCommandHandler handler;
    std::string_view entitlement;
    bool sendsReply;
    bool openToAnyClient;
    bool readsLookupEntitlement;
};

// The 32 rows, by index.
const HLTCommand* HLTCommandTableRow(std::uint64_t index);

// Admits the peer for `row`; none (after logging why) when it may not send the command.
std::shared_ptr<HLTClientConnection> checkEntitlementsAndInitClientObject(const platform::ipc::Message& request, const HLTCommand& row);

// The peer connection's event handler.
void HLTProcessXPCEvent(const platform::ipc::Connection& connection, common::Result<platform::ipc::Message> event);

}  // namespace hollet

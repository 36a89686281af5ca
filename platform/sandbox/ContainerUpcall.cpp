#include "platform/sandbox/ContainerUpcall.h"

#include <cstring>
#include <memory>

#include "platform/ipc/MachPort.h"
#include "platform/ipc/SharedMemory.h"
#include "platform/sandbox/PackBuffer.h"
#include "common/plist/PropertyList.h"

namespace platform::sandbox {

using common::Result;

namespace {

void packString(sb_packbuff* b, std::uint16_t key, const std::string& value) {
    (void)sb_packbuff_pack_string(b, key, value.c_str(), static_cast<std::uint32_t>(value.size()));
}

std::uint32_t read32(const common::Bytes& bytes, std::size_t at) {
    std::uint32_t v = 0;
    if (bytes.size() >= at + 4) std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

common::Bytes ndrAnd(std::uint32_t word) {
    common::Bytes body(std::begin(kNdrRecord), std::end(kNdrRecord));
    body.resize(12);
    std::memcpy(body.data() + 8, &word, 4);
    return body;
}

}  // namespace

common::Bytes packRequest(const ProcessContainerRequest& r) {
    sb_packbuff* b = sb_packbuff_new(4096);
    if (!b) return {};
    if (r.codeSignatureId) packString(b, kRequestCodeSignatureId, *r.codeSignatureId);
    if (r.containerId) packString(b, kRequestContainerId, *r.containerId);
    if (r.applicationId) packString(b, kRequestApplicationId, *r.applicationId);
    if (r.persona) (void)sb_packbuff_pack_uint32(b, kRequestPersonaId, *r.persona);
    for (const std::string& group : r.appGroups) packString(b, kRequestAppGroupId, group);
    if (r.containerType) (void)sb_packbuff_pack_uint32(b, kRequestContainerType, *r.containerType);
    if (r.systemContainerId) packString(b, kRequestSystemContainerId, *r.systemContainerId);
    for (const std::string& group : r.systemGroups) packString(b, kRequestSystemGroupContainerId, group);
    const auto* bytes = static_cast<const std::uint8_t*>(sb_packbuff_get_bytes(b));
    common::Bytes out(bytes, bytes + sb_packbuff_get_size(b));
    sb_packbuff_free(b);
    return out;
}

Result<ipc::MachMessage> upcallMessage(const common::Bytes& packed) {
    TRY_ASSIGN(auto memory, ipc::SharedMemory::create(std::max<std::size_t>(packed.size(), 1), "upcall"));
    {
        TRY_ASSIGN(auto mapping, memory->map(ipc::SharedMemory::Access::ReadWrite));
        std::memcpy(mapping.data(), packed.data(), packed.size());
    }
    ipc::MachMessage m;
    m.id = kGetProcessContainers;
    // The reply port travels as a send-once right (disposition 21 in the low bits).
    m.header = ipc::MachHeader{ipc::kMachMsgComplex | 21, kRequestMessageSize, 1, 0, kMinimumTrailerSize};
    m.body = ndrAnd(static_cast<std::uint32_t>(packed.size()));
    m.items = {ipc::SharedMemory::value(memory)};
    return m;
}

Result<ProcessContainerReply> readReply(const ipc::MachMessage& reply) {
    if (reply.id != kGetProcessContainers + kReplyIdOffset)
        return common::fail(common::PlatformError::Malformed, "not an answer to the container upcall");
    ProcessContainerReply out;
    const ipc::SharedMemory* memory = reply.items.empty() ? nullptr : ipc::sharedMemoryIn(reply.items[0]);
    if (!(reply.header.bits & ipc::kMachMsgComplex) || !memory) {
        out.returnCode = static_cast<std::int32_t>(read32(reply.body, 8));
        return out;
    }
    const std::uint32_t length = read32(reply.body, 8);
    if (length > memory->size()) return common::fail(common::PlatformError::Malformed, "a reply longer than its memory");
    TRY_ASSIGN(auto mapping, memory->map(ipc::SharedMemory::Access::ReadOnly));
    common::Bytes bytes(mapping.data(), mapping.data() + length);
    sb_packbuff* b = sb_packbuff_init_with_buffer(bytes.data(), length, true, kPackBuffDeallocNone);
    if (!b) return common::fail(common::PlatformError::Malformed, "an empty reply");
    std::uint16_t key;
    std::optional<std::string> pendingGroup;
    while (sb_packbuff_get_item_value_type(b, &key)) {
        int error = 0;
        if (key == kReplyStatus) {
            out.status = sb_packbuff_unpack_uint32(b, &error);
        } else if (key == kReplyAppGroupId || key == kReplySystemGroupId) {
            const char* id = nullptr;
            const char* path = nullptr;
            error = sb_packbuff_unpack_key_with_string_value(b, &id, nullptr, &path, nullptr);
            if (!error) (key == kReplyAppGroupId ? out.appGroups : out.systemGroups)[id] = path;
        } else {
            const char* text = sb_packbuff_unpack_string(b, nullptr, &error);
            if (!error) {
                if (key == kReplyHomeDirectory) out.home = text;
                else if (key == kReplyDataContainer) out.dataContainer = text;
                else if (key == kReplyTemporaryDirectory) out.temporaryDirectory = text;
                else if (key == kReplySystemContainer) out.systemContainer = text;
            }
        }
        if (error) {
            sb_packbuff_free(b);
            return common::fail(common::PlatformError::Malformed, "an unreadable reply item");
        }
    }
    sb_packbuff_free(b);
    return out;
}

Result<ipc::MachMessage> craftedUpcall(const common::Value& d) {
    sb_packbuff* b = sb_packbuff_new(4096);
    if (!b) return common::fail(common::PlatformError::Invalid, "no memory for the request");
    if (const common::Array* items = d.arrayAt("Items")) {
        for (const common::Value& item : *items) {
            const auto key = static_cast<std::uint16_t>(item.uint64At("Key").value_or(0));
            if (const std::string* text = item.stringAt("String")) packString(b, key, *text);
            else (void)sb_packbuff_pack_uint32(b, key, static_cast<std::uint32_t>(item.uint64At("UInt32").value_or(0)));
        }
    }
    const auto* bytes = static_cast<const std::uint8_t*>(sb_packbuff_get_bytes(b));
    common::Bytes packed(bytes, bytes + sb_packbuff_get_size(b));
    sb_packbuff_free(b);
    TRY_ASSIGN(ipc::MachMessage m, upcallMessage(packed));
    auto field = [&](std::string_view key, std::uint32_t fallback) {
        return static_cast<std::uint32_t>(d.uint64At(key).value_or(fallback));
    };
    m.id = field("Id", m.id);
    m.header = ipc::MachHeader{field("Bits", m.header.bits), field("Size", m.header.size),
                               field("Descriptors", m.header.descriptorCount), field("TrailerType", m.header.trailerType),
                               field("TrailerSize", m.header.trailerSize)};
    m.body = ndrAnd(field("Length", static_cast<std::uint32_t>(packed.size())));
    if (d.boolAt("Memory") == false) m.items = {common::Value(common::Bytes(packed))};
    return m;
}

std::string describeAnswer(const Result<ipc::MachMessage>& answer) {
    common::Value out{common::Dictionary{}};
    if (!answer) {
        out.set("Answered", false);
        out.set("Reason", answer.error().description());
    } else if (auto reply = readReply(*answer); !reply) {
        out.set("Answered", true);
        out.set("Reason", reply.error().description());
    } else {
        out.set("Answered", true);
        out.set("ReturnCode", common::Value::int64(reply->returnCode));
        if (reply->status) out.set("Status", common::Value::uint32(*reply->status));
        auto put = [&](const char* key, const std::optional<std::string>& v) {
            if (v) out.set(key, common::Value(*v));
        };
        put("Home", reply->home);
        put("DataContainer", reply->dataContainer);
        put("TemporaryDirectory", reply->temporaryDirectory);
        put("SystemContainer", reply->systemContainer);
        auto groups = [](const std::map<std::string, std::string>& g) {
            common::Dictionary d;
            for (const auto& [k, v] : g) d[k] = common::Value(v);
            return common::Value(std::move(d));
        };
        out.set("AppGroups", groups(reply->appGroups));
        out.set("SystemGroups", groups(reply->systemGroups));
    }
    auto text = common::plist::writeJson(out);
    return (text ? *text : std::string("{}")) + "\n";
}

void sendUpcall(ipc::MachMessage message, Queue queue, std::chrono::milliseconds timeout,
                common::Completion<ipc::MachMessage> done) {
    struct Pending {
        common::Completion<ipc::MachMessage> done;
        ipc::ReceivePort port;
        void finish(Result<ipc::MachMessage> result) {
            if (!done) return;
            port.cancel();
            port = ipc::ReceivePort();
            std::move(done)(std::move(result));
        }
    };
    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    auto fail = [&](common::Error error) { queue.async([pending, error] { pending->finish(common::fail(error)); }); };
    auto port = ipc::ReceivePort::create("upcall.reply");
    if (!port) return fail(port.error());
    pending->port = *port;
    auto right = port->makeSendRight();
    if (!right) return fail(right.error());
    auto once = (*right)->makeSendOnce();
    if (!once) return fail(once.error());
    auto server = ipc::SendRight::lookUp(kContainerUpcallService);
    if (!server) return fail(server.error());
    message.replyPort = *once;
    port->setHandler(queue, [pending](ipc::MachMessage reply) { pending->finish(std::move(reply)); });
    // Once the message holds the only reply right, its loss means no answer will come.
    port->setNoSendersHandler([pending, queue] {
        queue.async([pending] {
            pending->finish(common::fail(common::PlatformError::Cancelled, "the upcall was dropped without an answer"));
        });
    });
    right->reset();
    port->activate();
    if (std::int32_t sent = (*server)->send(message); sent != ipc::kMachSuccess)
        return fail(common::Error(common::PlatformError::Invalid, "the container upcall could not be sent: " + std::to_string(sent)));
    queue.after(timeout, [pending] {
        pending->finish(common::fail(common::PlatformError::Timeout, "the container manager did not answer the upcall"));
    });
}

}  // namespace platform::sandbox

#pragma once
// The firehose messages as port messages of the platform: what a client sends and what the
// daemon answers. The body holds the wire bytes after the 24-byte header; items hold the
// rights and memory objects the descriptors name (descriptor name n is item n - 1, 0 none).

#include <cstdint>
#include <memory>

#include "common/core/Fd.h"
#include "platform/firehose/FirehoseProtocol.h"
#include "platform/ipc/SendRight.h"
#include "platform/ipc/SharedMemory.h"

namespace platform::firehose {

struct RegisterRequest {
    std::shared_ptr<const ipc::SharedMemory> buffer;
    common::UniqueFd memoryReceive, ioReceive;
    std::shared_ptr<const ipc::SendRight> notification;
    std::shared_ptr<const ipc::SharedMemory> extra;  // may be null
    std::uint64_t bufferSize = kBufferSize;
    std::uint64_t extraSize = 0;
    // What the header claims; a client sends exactly these.
    ipc::MachHeader header{ipc::kMachMsgComplex, kRegisterSize, kRegisterDescriptors, 0, kAuditTrailerSize};
    std::uint8_t dispositions[5] = {kMoveSend, kMoveReceive, kMoveReceive, kMoveSend, kMoveSend};
};
ipc::MachMessage encodeRegister(RegisterRequest request);

// The disposition of register descriptor i (0 to 4) as the body states it.
std::uint8_t registerDisposition(const ipc::MachMessage& message, int descriptor);
// The item descriptor i names, or null.
const common::Value* registerItem(const ipc::MachMessage& message, int descriptor);

// A simple request of `id` claiming `size` bytes (push carries its ignored u32).
ipc::MachMessage encodeSimple(std::uint32_t id, std::uint32_t size);

struct PushPositions {
    std::uint64_t memory = 0, io = 0;
    std::uint32_t quarantined = 0;
};
ipc::MachMessage encodePushReply(const PushPositions& positions);
ipc::MachMessage encodePushNotification(const PushPositions& positions);
// Reads either answer; none for another message.
std::optional<PushPositions> decodePositions(const ipc::MachMessage& message);

}  // namespace platform::firehose

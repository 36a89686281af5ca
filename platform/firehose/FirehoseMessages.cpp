/*
 * Builds the firehose port messages and reads them back, as pure functions that keep no state.
 * Each encoder zero-fills the body to its full size and then stores fields at fixed places, so
 * whatever it does not store stays zero. A body offset is the wire offset minus 24, because the
 * header travels apart from the body. Registration also pairs descriptors in the body with rights
 * in the item list, and the two register readers follow that pairing back.
 */
#include "platform/firehose/FirehoseMessages.h"

#include "platform/ipc/FileDescriptor.h"

namespace platform::firehose {

namespace {

// The simple messages' own fields start after these 8 bytes, which the encoders leave zero.
constexpr std::size_t kNdr = 8;

// Fills 12 bytes: name, a zero word, then the disposition in bits 16 to 23 of the last word.
// Disposition 17 is stored as 0x00110000, and registerDisposition shifts it back down.
void putDescriptor(common::Bytes& body, std::size_t at, std::uint32_t name, std::uint8_t disposition) {
    store<std::uint32_t>(body.data() + at, name);
    store<std::uint32_t>(body.data() + at + 4, 0);
    store<std::uint32_t>(body.data() + at + 8, static_cast<std::uint32_t>(disposition) << 16);
}

}  // namespace

ipc::MachMessage encodeRegister(RegisterRequest r) {
    ipc::MachMessage m;
    m.id = kRegister;
    m.header = r.header;
    m.body.assign(kRegisterBodySize, 0);
    store<std::uint32_t>(m.body.data(), kRegisterDescriptors);
    // An absent right still pushes a null item. That keeps item i under descriptor i, so the name
    // i + 1 stays right for those that follow.
    m.items.push_back(r.buffer ? ipc::SharedMemory::value(r.buffer) : common::Value());
    m.items.push_back(r.memoryReceive.valid() ? ipc::FileDescriptor::value(std::move(r.memoryReceive)) : common::Value());
    m.items.push_back(r.ioReceive.valid() ? ipc::FileDescriptor::value(std::move(r.ioReceive)) : common::Value());
    m.items.push_back(r.notification ? ipc::SendRight::value(r.notification) : common::Value());
    m.items.push_back(r.extra ? ipc::SharedMemory::value(r.extra) : common::Value());
    for (int i = 0; i < 5; ++i) {
        const bool present = !m.items[static_cast<std::size_t>(i)].isNull();
        putDescriptor(m.body, 4 + 12 * static_cast<std::size_t>(i), present ? static_cast<std::uint32_t>(i + 1) : 0,
                      r.dispositions[i]);
    }
    store<std::uint64_t>(m.body.data() + kRegisterBufferSizeAt, r.bufferSize);
    store<std::uint64_t>(m.body.data() + kRegisterExtraSizeAt, r.extraSize);
    return m;
}

std::uint8_t registerDisposition(const ipc::MachMessage& m, int descriptor) {
    const std::size_t at = 4 + 12 * static_cast<std::size_t>(descriptor) + 8;
    // Descriptor 4 has its word at 4 + 48 + 8 = 60, so the body needs 64 bytes; a shorter one
    // reads as disposition 0.
    if (m.body.size() < at + 4) return 0;
    return static_cast<std::uint8_t>(load<std::uint32_t>(m.body.data() + at) >> 16);
}

const common::Value* registerItem(const ipc::MachMessage& m, int descriptor) {
    const std::size_t at = 4 + 12 * static_cast<std::size_t>(descriptor);
    if (m.body.size() < at + 4) return nullptr;
    const std::uint32_t name = load<std::uint32_t>(m.body.data() + at);
    // Zero is tested first, since name - 1 would wrap. The result points into the message's items
    // and lives no longer than they do.
    if (name == 0 || name > m.items.size() || m.items[name - 1].isNull()) return nullptr;
    return &m.items[name - 1];
}

ipc::MachMessage encodeSimple(std::uint32_t id, std::uint32_t size) {
    ipc::MachMessage m;
    m.id = id;
    m.header.size = size;
    // A size of 24 or less leaves the body empty; a push of 36 gets 12 zero bytes.
    if (size > 24) m.body.assign(size - 24, 0);
    return m;
}

ipc::MachMessage encodePushReply(const PushPositions& p) {
    ipc::MachMessage m = encodeSimple(kPushReply, kPushReplySize);
    m.header.bits = kMoveSendOnce;
    // A 32-bit zero comes before the positions here, so they sit 4 bytes further on than in the
    // notification.
    store<std::int32_t>(m.body.data() + kNdr, 0);
    store<std::uint64_t>(m.body.data() + kNdr + 4, p.memory);
    store<std::uint64_t>(m.body.data() + kNdr + 12, p.io);
    store<std::uint32_t>(m.body.data() + kNdr + 20, p.quarantined);
    return m;
}

ipc::MachMessage encodePushNotification(const PushPositions& p) {
    ipc::MachMessage m = encodeSimple(kPushNotification, kPushNotificationSize);
    m.header.bits = kCopySend;
    store<std::uint64_t>(m.body.data() + kNdr, p.memory);
    store<std::uint64_t>(m.body.data() + kNdr + 8, p.io);
    store<std::uint32_t>(m.body.data() + kNdr + 16, p.quarantined);
    return m;
}

std::optional<PushPositions> decodePositions(const ipc::MachMessage& m) {
    PushPositions p;
    // The exact size is required along with the id, so every load below stays inside the body: the
    // reply's last field ends at 8 + 20 + 4 = 32, which is 56 - 24.
    if (m.id == kPushReply && m.body.size() == kPushReplySize - 24) {
        p.memory = load<std::uint64_t>(m.body.data() + kNdr + 4);
        p.io = load<std::uint64_t>(m.body.data() + kNdr + 12);
        p.quarantined = load<std::uint32_t>(m.body.data() + kNdr + 20);
        return p;
    }
    if (m.id == kPushNotification && m.body.size() == kPushNotificationSize - 24) {
        p.memory = load<std::uint64_t>(m.body.data() + kNdr);
        p.io = load<std::uint64_t>(m.body.data() + kNdr + 8);
        p.quarantined = load<std::uint32_t>(m.body.data() + kNdr + 16);
        return p;
    }
    return std::nullopt;
}

}  // namespace platform::firehose

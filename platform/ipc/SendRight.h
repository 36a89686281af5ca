#pragma once
// Mach-style messages and the right to send them: numbered messages with inline bytes,
// descriptors, out-of-line memory (SharedMemory values) and port rights. A send right is a
// descriptor of a port's shared socket end (or, for a named port, a connection to its
// listening socket); rights travel inside messages as values. Receiving ports are in
// MachPort.h.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/ipc/MessageSocket.h"
#include "platform/ipc/Peer.h"

namespace platform::ipc {

// Return codes of the platform's message layer that peers see.
inline constexpr std::int32_t kMachSuccess = 0;
inline constexpr std::int32_t kMachSendTimedOut = 0x10000004;
inline constexpr std::int32_t kMachSendInvalidDestination = 0x10000003;
inline constexpr std::int32_t kMigTypeError = -300;
inline constexpr std::int32_t kMigReplyMismatch = -301;
inline constexpr std::int32_t kMigBadId = -303;
inline constexpr std::int32_t kMigBadArguments = -304;

class SendRight;

// The header fields of a kernel-built message besides its id, as the sender set them: a
// receiver that checks a message's shape (a routine server) reads them; nothing else does.
inline constexpr std::uint32_t kMachMsgComplex = 0x80000000;
struct MachHeader {
    std::uint32_t bits = 0;  // kMachMsgComplex, and the reply port's disposition in the low five bits
    std::uint32_t size = 0;  // the message size the sender claims
    std::uint32_t descriptorCount = 0;
    std::uint32_t trailerType = 0;  // the receive trailer the sender asked for
    std::uint32_t trailerSize = 0;
    friend bool operator==(const MachHeader&, const MachHeader&) = default;
};

struct MachMessage {
    std::uint32_t id = 0;
    common::Bytes body;
    // Descriptors, shared memory and send rights, in order.
    common::Array items;
    // Where the answer goes; a send-once right.
    std::shared_ptr<const SendRight> replyPort;
    MachHeader header;
    // Filled on receipt from the kernel's record of the sender. Its pid is 0 only for the
    // kernel's stand-in (KernelStandIn.h); a sender the kernel recorded nothing for reads as pid
    // 0xFFFFFFFF.
    AuditToken audit;
};

// The right to send to a port; copies travel in messages as values. A send-once right
// carries one message only.
class SendRight final : public common::Opaque {
public:
    enum class Kind { Send, SendOnce };
    SendRight(common::UniqueFd fd, Kind kind) : fd_(std::move(fd)), kind_(kind) {}
    static common::Value value(std::shared_ptr<const SendRight> right);

    // A send right to the port checked in under `name`.
    static common::Result<std::shared_ptr<const SendRight>> lookUp(std::string_view name);

    // Fails with the platform's codes: kMachSendTimedOut when the port's queue stays full past
    // `timeout` (zero: never wait), kMachSendInvalidDestination when the port is gone or a
    // send-once right was used already.
    std::int32_t send(const MachMessage& message,
                      std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;
    // Another right to the same port; a send-once one to pass as a reply port.
    common::Result<std::shared_ptr<const SendRight>> copy(Kind kind) const;
    common::Result<std::shared_ptr<const SendRight>> makeSendOnce() const;

    Kind kind() const { return kind_; }
    common::BorrowedFd borrow() const { return fd_.borrow(); }

    std::string_view typeName() const override { return "port"; }
    bool equals(const common::Opaque& other) const override;
    std::size_t hash() const override;
    std::string describe() const override;

private:
    common::UniqueFd fd_;
    Kind kind_;
    mutable std::atomic<bool> used_ = false;
};

const SendRight* sendRightIn(const common::Value& value);

// A received packet as a port message, its audit record from the kernel's stamp.
common::Result<MachMessage> decodeMachMessage(Packet& packet);

}  // namespace platform::ipc

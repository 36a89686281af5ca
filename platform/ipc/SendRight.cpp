/*
 * Sends port messages over local sockets and decodes them on arrival. A SendRight owns a socket
 * descriptor, obtained by name through lookUp or duplicated from another right. send packs the
 * message into one keyed value and writes it with its descriptors; decodeMachMessage reverses this
 * and fills the audit words from the sender identity attached to the packet, not from the
 * message's contents. The two must agree on the keys and on which fields are optional.
 */
#include "platform/ipc/SendRight.h"

#include <fcntl.h>

#include "platform/ipc/FileDescriptor.h"
#include "platform/ipc/KernelStandIn.h"
#include "platform/ipc/MessageSocket.h"
#include "platform/ipc/ServiceDirectory.h"
#include "platform/ipc/WireCodec.h"

namespace platform::ipc {

using common::Error;
using common::PlatformError;
using common::Result;
using common::UniqueFd;
using common::Value;

namespace {

constexpr std::string_view kIdKey = "i", kBodyKey = "b", kItemsKey = "t", kReplyKey = "r", kHeaderKey = "h";
// Stands in the audit word that otherwise holds the process id, marking a packet that came without
// sender credentials.
constexpr std::uint32_t kNoSender = 0xFFFFFFFF;

// The copy refers to the same open socket but is closed independently, and it is not inherited
// across exec.
Result<UniqueFd> duplicate(common::BorrowedFd fd) {
    int copy = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return common::fail(Error::posix(errno, "duplicating a port right"));
    return UniqueFd(copy);
}

}  // namespace

Value SendRight::value(std::shared_ptr<const SendRight> right) {
    return Value(std::shared_ptr<const common::Opaque>(std::move(right)));
}

Result<std::shared_ptr<const SendRight>> SendRight::lookUp(std::string_view name) {
    TRY_ASSIGN(auto path, serviceSocketPath(name));
    auto socket = MessageSocket::connect(path.string());
    if (!socket) return common::fail(PlatformError::NotFound, "no port named " + std::string(name));
    // The kernel stamps every message, even one sent before the port's owner took it in.
    TRY(socket->passSenderIdentity());
    return std::make_shared<const SendRight>(socket->release(), Kind::Send);
}

std::int32_t SendRight::send(const MachMessage& message, std::optional<std::chrono::milliseconds> timeout) const {
    // The atomic exchange lets one of several racing threads through. The right is spent before
    // encoding starts, so a send that fails later also uses it up.
    if (kind_ == Kind::SendOnce && used_.exchange(true)) return kMachSendInvalidDestination;
    Value v;
    v.set(std::string(kIdKey), Value::uint32(message.id));
    v.set(std::string(kBodyKey), message.body);
    v.set(std::string(kItemsKey), message.items);
    if (message.replyPort) v.set(std::string(kReplyKey), SendRight::value(message.replyPort));
    // A default header is left out, and the decoder then keeps its own default, so both ends see
    // the same value.
    if (message.header != MachHeader{}) {
        const MachHeader& h = message.header;
        v.set(std::string(kHeaderKey), Value(common::Array{Value::uint32(h.bits), Value::uint32(h.size),
                                                           Value::uint32(h.descriptorCount), Value::uint32(h.trailerType),
                                                           Value::uint32(h.trailerSize)}));
    }
    WireWriter writer;
    if (!writer.value(v)) return kMigTypeError;
    auto sent = MessageSocket::sendOn(fd_.borrow(), writer.written(), writer.descriptors(), timeout);
    if (sent) return kMachSuccess;
    // Timeouts are told apart so that a caller can retry; other socket errors are reported as an
    // invalid destination.
    return sent.error().is(PlatformError::Timeout) ? kMachSendTimedOut : kMachSendInvalidDestination;
}

Result<std::shared_ptr<const SendRight>> SendRight::copy(Kind kind) const {
    TRY_ASSIGN(UniqueFd copy, duplicate(fd_.borrow()));
    return std::make_shared<const SendRight>(std::move(copy), kind);
}

Result<std::shared_ptr<const SendRight>> SendRight::makeSendOnce() const { return copy(Kind::SendOnce); }

// Compares the inodes behind the descriptors, so a duplicated right equals its source even though
// the descriptor numbers differ. The kind is not compared. hash uses the same inode, which keeps
// equal rights in the same bucket.
bool SendRight::equals(const common::Opaque& other) const {
    auto* o = dynamic_cast<const SendRight*>(&other);
    return o && inodeOf(borrow()) == inodeOf(o->borrow());
}

std::size_t SendRight::hash() const { return static_cast<std::size_t>(inodeOf(borrow())); }

std::string SendRight::describe() const { return kind_ == Kind::SendOnce ? "<send-once right>" : "<send right>"; }

const SendRight* sendRightIn(const Value& value) { return value.opaqueAs<SendRight>(); }

Result<MachMessage> decodeMachMessage(Packet& packet) {
    TRY_ASSIGN(Value v, decodeValue(packet.bytes, packet.descriptors));
    auto id = v.uint64At(kIdKey);
    const common::Bytes* body = v.dataAt(kBodyKey);
    const common::Array* items = v.arrayAt(kItemsKey);
    // The range test must precede the narrowing below: an id of 4294967296 would otherwise become
    // 0.
    if (!id || *id > UINT32_MAX || !body || !items) return common::fail(PlatformError::Malformed, "not a port message");
    MachMessage m;
    m.id = static_cast<std::uint32_t>(*id);
    m.body = *body;
    m.items = *items;
    if (const Value* reply = v.find(kReplyKey)) {
        const SendRight* right = sendRightIn(*reply);
        if (!right || right->kind() != SendRight::Kind::SendOnce)
            return common::fail(PlatformError::Malformed, "the reply port is not a send-once right");
        // The static cast relies on sendRightIn having found a SendRight in this same value. The
        // shared reference keeps the right alive after the decoded value is gone.
        m.replyPort = std::static_pointer_cast<const SendRight>(reply->opaqueRef());
    }
    // A header that is absent or does not have five fields leaves the default in place, and a
    // field that is not an unsigned number reads as 0.
    if (const common::Array* h = v.arrayAt(kHeaderKey); h && h->size() == 5) {
        auto field = [&](std::size_t i) { return static_cast<std::uint32_t>((*h)[i].asUInt64().value_or(0)); };
        m.header = MachHeader{field(0), field(1), field(2), field(3), field(4)};
    }
    m.audit.words[5] = kNoSender;
    if (packet.sender) {
        const ucred& c = *packet.sender;
        // Without a valid pidfd the unique id is 0.
        std::uint64_t unique = packet.senderPidfd.valid() ? uniqueProcessIdOf(packet.senderPidfd.borrow()) : 0;
        const bool kernel = isKernelStandIn(c.pid, unique);
        m.audit.words = {c.uid, c.uid, c.gid, c.uid, c.gid, kernel ? 0u : static_cast<std::uint32_t>(c.pid), 0,
                         static_cast<std::uint32_t>(unique)};
    }
    return m;
}

}  // namespace platform::ipc

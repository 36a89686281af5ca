#pragma once
// One stream between the wrist and the paired phone carrying records (QFYRecordReader.h) both
// ways: dictionaries, bulk data, pings and an orderly shutdown notice. Records arriving are
// read as the stream becomes readable, on the socket's own serial queue, and handed one at a
// time to the event handler with the error that ended the stream last; the next record is
// read only once the handler says so. Writes run on the caller's queue and block, each within
// the send deadline. The socket does no locking of its own beyond that.

#include <atomic>
#include <memory>
#include <span>

#include "common/core/Callback.h"
#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "daemons/quarrishd/Shared/QFYRecordReader.h"
#include "platform/companion/DeviceConnection.h"
#include "platform/companion/LinkTypes.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"

namespace quarrishd {

// A phone that stops reading holds a write no longer than this (then code 2).
inline constexpr platform::Duration kQFYSendDeadline = std::chrono::seconds(60);

class QFYSocket : public std::enable_shared_from_this<QFYSocket> {
public:
    using Next = common::OnceCallback<void()>;
    // A record (data, or the parsed property list) or the error that ended the stream; the
    // socket reads on once `next` has run (from any queue).
    using EventHandler = common::RepeatingCallback<void(common::Result<common::Value> record, Next next)>;

    static std::shared_ptr<QFYSocket> initWithWYNDeviceConnection(
        std::shared_ptr<platform::companion::DeviceConnection> deviceConnection,
        platform::companion::MessageContext boostingMessageContext, EventHandler readEventHandler,
        platform::Duration sendDeadline = kQFYSendDeadline);
    static std::shared_ptr<QFYSocket> initWithSocket(common::UniqueFd socket, EventHandler readEventHandler,
                                                     platform::Duration sendDeadline = kQFYSendDeadline);
    ~QFYSocket();
    QFYSocket(const QFYSocket&) = delete;
    QFYSocket& operator=(const QFYSocket&) = delete;

    // Start and pause the delivery of records; each only in the other's state (else the
    // process stops: a programming error).
    void resumeReadSource();
    void suspendReadSource();
    // Shuts the stream down and closes it, once; nothing read afterwards is delivered.
    void invalidate();

    // Data records of at most 524,288 bytes each; nothing for no bytes.
    common::Result<void> writeBytes(std::span<const std::uint8_t> bytes);
    common::Result<void> writeData(const common::Bytes& data);
    // One record: the binary property list of the dictionary (code 16 when longer than a record).
    common::Result<void> writeDictionary(const common::Value& dictionary);
    common::Result<void> writePingWithError();
    common::Result<void> writeShutdownMessageWithError();

    // Reads the next record on the caller's thread, blocking (not while the read source runs).
    common::Result<common::Value> readDataOrDictionaryWithError();
    common::Result<common::Bytes> readDataWithError();
    common::Result<common::Dictionary> readDictionaryWithError();

    // -1 once closed.
    int socketFD() const { return socketFD_.load(); }
    bool invalidated() const { return invalidated_.load(); }
    const std::shared_ptr<platform::companion::DeviceConnection>& deviceConnection() const { return deviceConnection_; }
    const platform::companion::MessageContext& boostingMessageContext() const { return boostingMessageContext_; }

private:
    QFYSocket(std::shared_ptr<platform::companion::DeviceConnection> connection, common::UniqueFd socket,
              platform::companion::MessageContext context, EventHandler handler);
    void setUp(platform::Duration sendDeadline);
    void onReadable();
    // Whether reading may go on at once (the handler took the record in before it returned).
    bool deliver(common::Result<common::Value> record);
    common::Result<void> sendAll(std::span<const std::uint8_t> bytes);
    common::Result<void> sendRecord(std::uint8_t type, std::span<const std::uint8_t> payload);
    // An error for a receive that failed (code 3) or met the end (code 4).
    common::Error receiveError(const common::Result<std::size_t>& received, std::size_t missing) const;
    common::BorrowedFd fd() const { return common::BorrowedFd(descriptor_); }

    std::shared_ptr<platform::companion::DeviceConnection> deviceConnection_;
    // Without a device connection, the socket's own descriptor. Either is closed by the read
    // source's cancel handler, once the source no longer watches it.
    std::shared_ptr<common::UniqueFd> ownedSocket_;
    const int descriptor_;
    platform::companion::MessageContext boostingMessageContext_;  // held, unread, for the socket's life
    EventHandler eventHandler_;
    std::atomic<int> socketFD_{-1};
    std::atomic<bool> invalidated_{false};
    platform::Queue socketQueue_ = platform::Queue::serial("com.tamsor.Quarrish.SocketReadQ");
    platform::Source socketReadSource_;
    // On socketQueue_ only.
    bool readSourceIsRunning_ = false;
    bool activated_ = false;
    bool delivering_ = false;  // a record is with the handler: the source is held
    bool inHandler_ = false;
    bool takenInHandler_ = false;
    bool ended_ = false;       // the stream failed or ended: nothing more is read
    QFYRecordReader reader_;
};

}  // namespace quarrishd

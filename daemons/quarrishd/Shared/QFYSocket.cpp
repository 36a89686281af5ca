#include "daemons/quarrishd/Shared/QFYSocket.h"

#include <algorithm>

#include "common/core/Errno.h"
#include "common/plist/PropertyList.h"
#include "daemons/quarrishd/Shared/QFYErrors.h"
#include "daemons/quarrishd/Shared/QFYLog.h"
#include "platform/sockets/StreamSocket.h"

namespace quarrishd {

namespace sockets = platform::sockets;

QFYSocket::QFYSocket(std::shared_ptr<platform::companion::DeviceConnection> connection, common::UniqueFd socket,
                     platform::companion::MessageContext context, EventHandler handler)
    : deviceConnection_(std::move(connection)),
      ownedSocket_(std::make_shared<common::UniqueFd>(std::move(socket))),
      descriptor_(deviceConnection_ ? deviceConnection_->socket().get() : ownedSocket_->get()),
      boostingMessageContext_(std::move(context)),
      eventHandler_(std::move(handler)) {}

std::shared_ptr<QFYSocket> QFYSocket::initWithWYNDeviceConnection(
    std::shared_ptr<platform::companion::DeviceConnection> deviceConnection,
    platform::companion::MessageContext boostingMessageContext, EventHandler readEventHandler,
    platform::Duration sendDeadline) {
    std::shared_ptr<QFYSocket> socket(new QFYSocket(std::move(deviceConnection), common::UniqueFd(),
                                                    std::move(boostingMessageContext), std::move(readEventHandler)));
    socket->setUp(sendDeadline);
    return socket;
}

std::shared_ptr<QFYSocket> QFYSocket::initWithSocket(common::UniqueFd socket, EventHandler readEventHandler,
                                                     platform::Duration sendDeadline) {
    std::shared_ptr<QFYSocket> made(new QFYSocket(nullptr, std::move(socket), {}, std::move(readEventHandler)));
    made->setUp(sendDeadline);
    return made;
}

void QFYSocket::setUp(platform::Duration sendDeadline) {
    socketFD_ = descriptor_;
    if (auto deadline = sockets::setSendTimeout(fd(), sendDeadline); !deadline)
        QFY_LOG_ERROR("Failed to set a send deadline on socket %d: %@", descriptor_, deadline.error());
    socketReadSource_ = platform::Source::read(fd(), socketQueue_);
    socketReadSource_.setEventHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->onReadable();
    });
    // The descriptor's owners go with the handler, so it is closed only after the source let go.
    socketReadSource_.setCancelHandler(
        [weak = weak_from_this(), connection = deviceConnection_, owned = ownedSocket_]() mutable {
            if (connection) connection->close();
            else owned->reset();
            if (auto self = weak.lock()) self->socketFD_ = -1;
        });
}

QFYSocket::~QFYSocket() { socketReadSource_.cancel(); }

void QFYSocket::resumeReadSource() {
    socketQueue_.async([self = shared_from_this()] {
        if (self->readSourceIsRunning_) QFYProgrammingError("resumeReadSource on a running read source");
        self->readSourceIsRunning_ = true;
        if (!self->activated_) {
            self->activated_ = true;
            self->socketReadSource_.activate();
        } else {
            self->socketReadSource_.resume();
        }
    });
}

void QFYSocket::suspendReadSource() {
    socketQueue_.async([self = shared_from_this()] {
        if (!self->readSourceIsRunning_) QFYProgrammingError("suspendReadSource on a suspended read source");
        self->readSourceIsRunning_ = false;
        self->socketReadSource_.suspend();
    });
}

void QFYSocket::invalidate() {
    if (invalidated_.exchange(true)) return;
    // Wakes a write blocked on the stream at once; reads see the end.
    if (auto shut = sockets::shutdownBoth(fd()); !shut)
        QFY_LOG_ERROR("shutdown on socket %d returned %s", descriptor_,
                      common::deviceErrnoString(static_cast<int>(shut.error().code())));
    // Cancelling needs no resume first: the platform's sources cancel in any state.
    socketReadSource_.cancel();
}

common::Error QFYSocket::receiveError(const common::Result<std::size_t>& received, std::size_t missing) const {
    if (!received)
        return QFY_QUIET_ERROR(received.error(), kQFYErrorReceiveFailed, "recv returned an error when reading %zu bytes: %s",
                               missing, common::deviceErrnoString(static_cast<int>(received.error().code())));
    return QFY_QUIET_ERROR(std::nullopt, kQFYErrorSocketClosed, "Socket closed with %zu bytes remaining to read", missing);
}

void QFYSocket::onReadable() {
    if (delivering_ || ended_ || invalidated_) return;
    for (;;) {
        const std::size_t missing = reader_.remaining();
        auto received = sockets::receive(fd(), reader_.nextBuffer(), sockets::Wait::DontWait);
        if (!received && received.error().is(common::kPosixErrorDomain, common::device_errno::kAgain)) return;
        if (!received || *received == 0) {
            deliver(common::Unexpected(receiveError(received, missing)));
            return;
        }
        if (auto record = reader_.advance(*received))
            if (!deliver(std::move(*record))) return;
    }
}

bool QFYSocket::deliver(common::Result<common::Value> record) {
    if (invalidated_) return false;  // read after invalidate: dropped
    if (!record) ended_ = true;
    delivering_ = true;
    takenInHandler_ = false;
    socketReadSource_.suspend();
    inHandler_ = true;
    eventHandler_(std::move(record), [weak = weak_from_this(), queue = socketQueue_] {
        auto self = weak.lock();
        if (!self) return;
        // Taken in before the handler returned: reading goes on in the same run, without a hop.
        if (queue.isCurrent() && self->inHandler_) {
            self->takenInHandler_ = true;
            return;
        }
        queue.async([weak] {
            auto self = weak.lock();
            if (!self || !self->delivering_) return;
            self->delivering_ = false;
            self->socketReadSource_.resume();
            self->onReadable();  // bytes already waiting are not announced again
        });
    });
    inHandler_ = false;
    if (!takenInHandler_) return false;
    delivering_ = false;
    socketReadSource_.resume();
    return !ended_ && !invalidated_;
}

common::Result<void> QFYSocket::sendAll(std::span<const std::uint8_t> bytes) {
    bool retried = false;
    while (!bytes.empty()) {
        auto sent = sockets::send(fd(), bytes);
        if (!sent)
            return common::Unexpected(QFY_QUIET_ERROR(sent.error(), kQFYErrorSendFailed, "Failed to send %zu bytes: %s",
                                                      bytes.size(),
                                                      common::deviceErrnoString(static_cast<int>(sent.error().code()))));
        if (*sent == 0) {
            // A blocking stream never sends nothing; once more, then it counts as failed.
            QFY_LOG_ERROR("send sent 0 bytes!?");
            if (retried)
                return common::Unexpected(QFY_QUIET_ERROR(std::nullopt, kQFYErrorSendFailed, "Failed to send %zu bytes: %s",
                                                          bytes.size(), common::deviceErrnoString(common::device_errno::kIo)));
            retried = true;
            continue;
        }
        bytes = bytes.subspan(*sent);
    }
    return {};
}

common::Result<void> QFYSocket::sendRecord(std::uint8_t type, std::span<const std::uint8_t> payload) {
    const auto header = QFYRecordHeader(type, static_cast<std::uint32_t>(payload.size()));
    TRY(sendAll(header));
    return sendAll(payload);
}

common::Result<void> QFYSocket::writeBytes(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const std::size_t chunk = std::min<std::size_t>(bytes.size(), kQFYMaxRecordPayload);
        TRY(sendRecord(kQFYRecordData, bytes.first(chunk)));
        bytes = bytes.subspan(chunk);
    }
    return {};
}

common::Result<void> QFYSocket::writeData(const common::Bytes& data) { return writeBytes(data); }

common::Result<void> QFYSocket::writeDictionary(const common::Value& dictionary) {
    TRY_ASSIGN(common::Bytes payload, common::plist::writeBinary(dictionary));
    if (payload.size() > kQFYMaxRecordPayload)
        return common::Unexpected(QFY_QUIET_ERROR(std::nullopt, kQFYErrorDictionaryTooBig,
                                                  "Dictionary was too big to send (was %lu bytes)",
                                                  static_cast<unsigned long>(payload.size())));
    return sendRecord(kQFYRecordDictionary, payload);
}

common::Result<void> QFYSocket::writePingWithError() { return sendRecord(kQFYRecordPing, {}); }

common::Result<void> QFYSocket::writeShutdownMessageWithError() { return sendRecord(kQFYRecordShutdown, {}); }

common::Result<common::Value> QFYSocket::readDataOrDictionaryWithError() {
    QFYRecordReader reader;
    for (;;) {
        const std::size_t missing = reader.remaining();
        auto received = sockets::receive(fd(), reader.nextBuffer(), sockets::Wait::Block);
        if (!received || *received == 0) return common::Unexpected(receiveError(received, missing));
        if (auto record = reader.advance(*received)) return std::move(*record);
    }
}

common::Result<common::Bytes> QFYSocket::readDataWithError() {
    TRY_ASSIGN(common::Value record, readDataOrDictionaryWithError());
    if (!record.isData())
        return common::Unexpected(
            QFY_QUIET_ERROR(std::nullopt, kQFYErrorUnexpected, "Expected to read data but got dictionary."));
    return std::move(*record.data());
}

common::Result<common::Dictionary> QFYSocket::readDictionaryWithError() {
    TRY_ASSIGN(common::Value record, readDataOrDictionaryWithError());
    if (!record.isDictionary())
        return common::Unexpected(
            QFY_QUIET_ERROR(std::nullopt, kQFYErrorUnexpected, "Expected to read dictionary but got data."));
    return std::move(*record.dictionary());
}

}  // namespace quarrishd

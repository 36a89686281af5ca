#include "daemons/quarrishd/Shared/QFYWYNSocketManager.h"

#include "common/plist/PropertyList.h"
#include "daemons/quarrishd/Shared/QFYDispatch.h"
#include "daemons/quarrishd/Shared/QFYErrors.h"
#include "daemons/quarrishd/Shared/QFYLog.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/sockets/StreamSocket.h"

namespace quarrishd {

namespace companion = platform::companion;

namespace {

common::Dictionary streamOptions(const std::string& uuid) {
    return {{std::string(companion::kOpenSocketOptionTransportKey), common::Value::int64(1)},
            {std::string(companion::kOpenSocketOptionPriorityKey), common::Value::int64(300)},
            {std::string(companion::kOpenSocketOptionStreamNameKey), uuid},
            {std::string(companion::kOpenSocketOptionClientTimeoutKey), common::Value::uint64(60)}};
}

// Reads block on the record socket's own terms; the link may hand the stream non-blocking.
common::Result<void> clearNonBlocking(common::BorrowedFd socket) {
    auto flags = platform::sockets::statusFlags(socket);
    if (!flags) return common::Unexpected(QFY_QUIET_ERROR(flags.error(), kQFYErrorResource, "Failed to get socket flags"));
    if (auto set = platform::sockets::setStatusFlags(socket, platform::sockets::withoutNonBlocking(*flags)); !set)
        return common::Unexpected(QFY_QUIET_ERROR(set.error(), kQFYErrorResource, "Failed to remove nonblock from flags"));
    return {};
}

}  // namespace

QFYWYNSocketManager::QFYWYNSocketManager(std::weak_ptr<QFYWYNSocketManagerDelegateProtocol> delegate,
                                         std::optional<platform::Queue> queue)
    : delegate_(std::move(delegate)), queue_(std::move(queue)) {}

std::shared_ptr<QFYWYNSocketManager> QFYWYNSocketManager::initWithDelegate(
    std::weak_ptr<QFYWYNSocketManagerDelegateProtocol> delegate, std::optional<platform::Queue> queue) {
    std::shared_ptr<QFYWYNSocketManager> manager(new QFYWYNSocketManager(std::move(delegate), std::move(queue)));
    manager->service_ = companion::Service::create(kQFYInstallChannel);
    if (!manager->service_ || !manager->service_->addDelegate(manager, manager->internalQueue_)) {
        QFY_LOG_ERROR("Failed to create WYNService for %@", std::string(kQFYInstallChannel));
        return nullptr;
    }
    return manager;
}

QFYWYNSocketManager::~QFYWYNSocketManager() {
    if (socket_) socket_->invalidate();
}

void QFYWYNSocketManager::incomingData(companion::Service&, const common::Bytes& data,
                                       const companion::MessageContext& context) {
    auto parsed = common::plist::read(data);
    const common::Value message = parsed ? *parsed : common::Value();
    QFY_LOG_DEBUG("Got WYN message from identifier %@: %@", context.fromId, message);
    const auto type = message.isDictionary() ? message.uint64At("type") : std::nullopt;
    const std::string* uuid = message.stringAt("UUID");
    // The type is read as an unsigned 16-bit value, as the phone writes it.
    const auto kind = type ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*type)) : std::nullopt;
    if (kind == 1 && uuid) return handleWYNRelayConnection(context.fromId, *uuid, context);
    if (kind == 2) return;
    QFY_LOG_ERROR("Error: unknown message!");
}

void QFYWYNSocketManager::handleWYNRelayConnection(const std::string& fromID, const std::string& uuid,
                                                   const companion::MessageContext& context) {
    QFY_LOG_NOTICE("Got connection request with WYN ID %@", context.outgoingResponseIdentifier);
    auto device = service_->deviceForFromID(fromID);
    if (!device) {
        QFY_LOG_ERROR("Failed to look up WYNDevice for from ID %@", fromID);
        return;
    }
    companion::DeviceConnection::open(
        *service_, *device, streamOptions(uuid), internalQueue_,
        [weak = weak_from_this(), context](common::Result<std::shared_ptr<companion::DeviceConnection>> opened) {
            if (auto self = weak.lock()) self->connectionOpened(std::move(opened), context);
        });
}

void QFYWYNSocketManager::connectionOpened(common::Result<std::shared_ptr<companion::DeviceConnection>> opened,
                                           companion::MessageContext context) {
    if (!opened) {
        QFY_LOG_ERROR("Error creating WYNDeviceConnection (error: %@)!", opened.error());
        return;
    }
    QFY_LOG_NOTICE("Connection complete");
    if (auto blocking = clearNonBlocking((*opened)->socket()); !blocking) {
        (*opened)->close();
        return;
    }
    resetWithError(QFY_QUIET_ERROR(std::nullopt, kQFYErrorSocketClosed, "Force-closing socket"));
    // Filled before the socket reads, so each delivery knows its socket.
    auto origin = std::make_shared<std::weak_ptr<QFYSocket>>();
    socket_ = QFYSocket::initWithWYNDeviceConnection(
        std::move(*opened), std::move(context),
        [weak = weak_from_this(), origin](common::Result<common::Value> record, QFYSocket::Next next) {
            if (auto self = weak.lock()) self->deliver(origin->lock(), std::move(record), std::move(next));
        });
    *origin = socket_;
    socket_->resumeReadSource();
}

void QFYWYNSocketManager::deliver(const std::shared_ptr<QFYSocket>& from, common::Result<common::Value> record,
                                  QFYSocket::Next next) {
    if (!record) {
        // The end of a socket that was replaced meanwhile is no news: its replacement said so.
        internalQueue_.async([weak = weak_from_this(), from, error = std::move(record).error()]() mutable {
            if (auto self = weak.lock(); self && self->socket_ && self->socket_ == from) self->resetWithError(std::move(error));
        });
        std::move(next)();
        return;
    }
    auto delegate = delegate_.lock();
    if (!delegate || !queue_) {
        QFY_LOG_ERROR("No delegate/queue set; dropping received message: %@", *record);
        std::move(next)();
        return;
    }
    QFYDispatchAsyncWithTransaction(*queue_, [delegate, object = std::move(*record), next = std::move(next)]() mutable {
        delegate->receivedDictionaryOrData(object);
        std::move(next)();
    });
}

void QFYWYNSocketManager::resetWithError(std::optional<common::Error> error) {
    if (socket_) {
        socket_->invalidate();
        socket_.reset();
    }
    auto delegate = delegate_.lock();
    if (!error || !delegate || !queue_) return;
    QFYDispatchAsyncWithTransaction(*queue_, [delegate, error = std::move(*error)] { delegate->socketDidCloseWithError(error); });
}

void QFYWYNSocketManager::resetSocket() {
    internalQueue_.sync([&] {
        if (!socket_) return;
        if (auto written = socket_->writeShutdownMessageWithError(); !written)
            QFY_LOG_ERROR("Failed to write orderly shutdown message to socket: %@", written.error());
        resetWithError(std::nullopt);
    });
}

QFYWriteResult QFYWYNSocketManager::write(const std::function<common::Result<void>(QFYSocket&)>& operation) {
    QFYWriteResult outcome;
    internalQueue_.sync([&] {
        if (!socket_) {
            outcome = tl::unexpected(std::optional<common::Error>());
            return;
        }
        if (auto written = operation(*socket_); !written) {
            resetWithError(written.error());
            outcome = tl::unexpected(std::optional<common::Error>(written.error()));
        }
    });
    return outcome;
}

QFYWriteResult QFYWYNSocketManager::writeDictionary(const common::Value& dictionary) {
    return write([&](QFYSocket& socket) { return socket.writeDictionary(dictionary); });
}

QFYWriteResult QFYWYNSocketManager::writeData(const common::Bytes& data) {
    return write([&](QFYSocket& socket) { return socket.writeData(data); });
}

QFYWriteResult QFYWYNSocketManager::writeBytes(std::span<const std::uint8_t> bytes) {
    return write([&](QFYSocket& socket) { return socket.writeBytes(bytes); });
}

int QFYWYNSocketManager::currentSocketFDForTesting() {
    return internalQueue_.syncValue([&] { return socket_ ? socket_->socketFD() : -1; });
}

}  // namespace quarrishd

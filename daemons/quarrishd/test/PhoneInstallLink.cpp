#include "daemons/quarrishd/test/PhoneInstallLink.h"

#include <poll.h>
#include <unistd.h>

#include "common/plist/PropertyList.h"
#include "daemons/quarrishd/QuarrishReceiver/QFYReceiverMessages.h"

namespace quarrishd::testing {

common::Bytes connectionRequest(std::uint16_t type, const std::string& uuid) {
    return common::plist::writeBinary(common::Value(common::Dictionary{{"type", common::Value::uint16(type)}, {"UUID", uuid}}))
        .value();
}

common::Result<PhoneInstallLink> PhoneInstallLink::open(peers::phone::PhonePeer& phone, std::string uuid) {
    if (uuid.empty()) uuid = common::Uuid::random().string();
    TRY(phone.sendData(connectionRequest(1, uuid)));
    TRY_ASSIGN(common::UniqueFd stream, phone.openSocket(uuid));
    // The phone's end is read on the test's own terms (next()), never through the read source.
    return PhoneInstallLink(QFYSocket::initWithSocket(std::move(stream), [](common::Result<common::Value>, QFYSocket::Next) {}));
}

common::Result<void> PhoneInstallLink::send(common::Dictionary message) {
    return socket_->writeDictionary(common::Value(std::move(message)));
}

common::Result<void> PhoneInstallLink::sendData(const common::Bytes& bytes) { return socket_->writeData(bytes); }

common::Result<void> PhoneInstallLink::sendRaw(const common::Bytes& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(socket_->socketFD(), bytes.data() + at, bytes.size() - at);
        if (n <= 0) return common::fail(common::Error::posix(errno, "write"));
        at += static_cast<std::size_t>(n);
    }
    return {};
}

common::Result<common::Value> PhoneInstallLink::next(std::chrono::milliseconds wait) {
    pollfd readable{socket_->socketFD(), POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(wait.count())) <= 0)
        return common::fail(common::PlatformError::Timeout, "the daemon sent nothing in time");
    return socket_->readDataOrDictionaryWithError();
}

common::Result<common::Value> PhoneInstallLink::expect(std::uint8_t type, std::chrono::milliseconds wait) {
    TRY_ASSIGN(common::Value message, next(wait));
    if (messageType(message) != type)
        return common::fail(common::PlatformError::Malformed,
                            "expected message " + std::to_string(type) + ", got " + message.description());
    return message;
}

void PhoneInstallLink::close() { socket_->invalidate(); }

int messageType(const common::Value& message) {
    auto type = message.int64At(kQFYMessageTypeKey);
    return type ? static_cast<int>(*type) : -1;
}

std::int64_t resultCodeOf(const common::Value& message) { return message.int64At(kQFYResultCodeKey).value_or(-1); }

}  // namespace quarrishd::testing

#pragma once
// The phone's end of the install link, for tests: the connection request on the install
// channel, the stream it names, and records both ways (the record format is the daemon's own).
// Reads wait for what the daemon sends, up to a limit.

#include <chrono>
#include <memory>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "daemons/quarrishd/Shared/QFYSocket.h"
#include "tests/peers/phone/PhonePeer.h"

namespace quarrishd::testing {

inline constexpr std::chrono::milliseconds kLinkWait{20000};

// {"type": type, "UUID": uuid} as the phone writes it.
common::Bytes connectionRequest(std::uint16_t type, const std::string& uuid);

class PhoneInstallLink {
public:
    // Sends the request and opens the stream it names (a fresh UUID when none is given).
    static common::Result<PhoneInstallLink> open(peers::phone::PhonePeer& phone, std::string uuid = {});

    common::Result<void> send(common::Dictionary message);
    // The bytes as data records of at most 512 KiB.
    common::Result<void> sendData(const common::Bytes& bytes);
    // Bytes as they are (a hand-made header, say).
    common::Result<void> sendRaw(const common::Bytes& bytes);
    // The next record, or the error that ended the stream; Timeout when nothing came in time.
    common::Result<common::Value> next(std::chrono::milliseconds wait = kLinkWait);
    // The next record must be the message of type `type`: it, or why not.
    common::Result<common::Value> expect(std::uint8_t type, std::chrono::milliseconds wait = kLinkWait);
    // Closes the phone's end.
    void close();
    int fd() const { return socket_->socketFD(); }

private:
    explicit PhoneInstallLink(std::shared_ptr<QFYSocket> socket) : socket_(std::move(socket)) {}
    std::shared_ptr<QFYSocket> socket_;
};

// The message's "T", or -1.
int messageType(const common::Value& message);
// "ER" as a number, or -1.
std::int64_t resultCodeOf(const common::Value& message);

}  // namespace quarrishd::testing

/*
 * Turns each radio operation into one named request over the link and its reply into a Result. A
 * central comes from connect(); scan() feeds find(), whose peripheral identifier goes to pair(),
 * and then a passkey, an abandoned attempt or a pipe follows. The object keeps nothing but the
 * link, so it does not check the order of calls: one made out of turn comes back as the radio's
 * error. A pipe, once opened, is a descriptor of the caller's own, which readPipe() reads without
 * the link.
 */
#include "tests/peers/central/TestCentral.h"

#include <poll.h>
#include <unistd.h>

#include "platform/bluetooth/BluetoothProtocol.h"
#include "platform/companion/CompanionProtocol.h"
#include "platform/ipc/FileDescriptor.h"

namespace peers::central {

namespace bt = platform::bluetooth::protocol;

common::Result<TestCentral> TestCentral::connect(const std::filesystem::path& phoneRoot) {
    TRY_ASSIGN(auto link, platform::companion::LinkConnection::toPhoneSide(phoneRoot));
    // Link events are taken and dropped, because this central works by request and reply alone.
    link.setEventHandler(platform::Queue::serial("tests.central"), [](platform::companion::LinkEvent) {});
    return TestCentral(std::move(link));
}

// The request name is written last, so it replaces any field the caller passed under the same key.
common::Result<common::Value> TestCentral::request(std::string_view name, common::Dictionary fields) const {
    fields[std::string(platform::companion::protocol::kRequestKey)] = std::string(name);
    return link_.request(common::Value(std::move(fields)));
}

// Reads the reply leniently: a missing list gives an empty result, a missing key leaves its field
// empty, and a UUID that is not a string is skipped.
common::Result<std::vector<Advertisement>> TestCentral::scan() const {
    TRY_ASSIGN(auto reply, request(bt::kScan));
    std::vector<Advertisement> found;
    if (const auto* list = reply.arrayAt(bt::kPeripheralsKey))
        for (const auto& entry : *list) {
            Advertisement ad;
            if (const auto* s = entry.stringAt(bt::kPeripheralKey)) ad.peripheral = *s;
            if (const auto* s = entry.stringAt(bt::kLocalNameKey)) ad.localName = *s;
            if (const auto* uuids = entry.arrayAt(bt::kServiceUuidsKey))
                for (const auto& uuid : *uuids)
                    if (const auto* s = uuid.string()) ad.serviceUUIDs.push_back(*s);
            found.push_back(std::move(ad));
        }
    return found;
}

// Finding nothing is a success holding an empty optional, so callers check both the Result and the
// optional.
common::Result<std::optional<Advertisement>> TestCentral::find(const std::string& serviceUUID) const {
    TRY_ASSIGN(auto found, scan());
    for (auto& ad : found)
        for (const auto& uuid : ad.serviceUUIDs)
            if (uuid == serviceUUID) return std::optional<Advertisement>(std::move(ad));
    return std::optional<Advertisement>();
}

// Success means only that the request was made; the wrist's agent has yet to answer it.
common::Result<void> TestCentral::pair(const std::string& peripheral) const {
    TRY(request(bt::kPair, {{std::string(bt::kPeripheralKey), peripheral}}));
    return {};
}

// The passkey travels as text, which keeps its leading zeros.
common::Result<void> TestCentral::enterPasskey(const std::string& passkey) const {
    TRY(request(bt::kEnterPasskey, {{std::string(bt::kPasskeyKey), passkey}}));
    return {};
}

common::Result<void> TestCentral::abandonPairing(std::int64_t code) const {
    TRY(request(bt::kAbandonPairing, {{std::string(bt::kCodeKey), code}}));
    return {};
}

common::Result<common::UniqueFd> TestCentral::openPipe(const std::string& endpoint, std::size_t maxWrite) const {
    TRY_ASSIGN(auto reply, request(bt::kOpenPipe, {{std::string(bt::kEndpointKey), endpoint},
                                                   {std::string(bt::kMaxWriteKey), static_cast<std::int64_t>(maxWrite)}}));
    const auto* socket = reply.find(bt::kSocketKey);
    const auto* descriptor = socket ? socket->opaqueAs<platform::ipc::FileDescriptor>() : nullptr;
    if (!descriptor) return common::fail(common::PlatformError::Malformed, "the radio answered without a pipe");
    // The caller gets a duplicate to own and close, independent of the reply, which ends with this
    // function.
    return descriptor->duplicate();
}

common::Result<void> TestCentral::unpair() const {
    TRY(request(bt::kCentralUnpair));
    return {};
}

common::Result<void> TestCentral::setPowerState(std::int64_t state) const {
    TRY(request(bt::kSetPowerState, {{std::string(bt::kStateKey), state}}));
    return {};
}

// The guard starts afresh with each wait, so it bounds the silence between bytes, not the whole
// read. The result may be longer than expected: with chunks of 4096 and 5000 expected, a second
// full read gives 8192. It may also be shorter, since a closed pipe returns what came as a
// success. The chunk must not be 0, because a read of no bytes looks like a closed pipe.
common::Result<common::Bytes> TestCentral::readPipe(common::BorrowedFd pipe, std::size_t chunk, std::size_t expected,
                                                     std::chrono::milliseconds guard) {
    common::Bytes received;
    std::vector<std::uint8_t> buffer(chunk);
    while (received.size() < expected) {
        pollfd p{pipe.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(guard.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return common::fail(common::Error::posix(errno, "waiting for the pipe"));
        if (ready == 0) return common::fail(common::PlatformError::Timeout, "nothing came down the pipe");
        const ssize_t n = ::read(pipe.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return common::fail(common::Error::posix(errno, "reading the pipe"));
        if (n == 0) return received;
        received.insert(received.end(), buffer.begin(), buffer.begin() + n);
    }
    return received;
}

}  // namespace peers::central

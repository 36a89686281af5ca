// The local clients: admission, their requests to the phone, and the phone's answers to them.

#include <algorithm>

#include "common/core/Time.h"
#include "daemons/tiklofindlocallyd/YZVFindLocallyLog.h"
#include "daemons/tiklofindlocallyd/YZVFindLocallyProtocol.h"
#include "daemons/tiklofindlocallyd/YZVRemoteFindLocally.h"
#include "platform/ipc/Entitlements.h"
#include "platform/separation/FindLocallyMessages.msg.h"
#include "platform/separation/PlinkettFramework.h"

namespace tiklofindlocallyd {

namespace companion = platform::companion;
namespace ipc = platform::ipc;
namespace separation = platform::separation;

namespace {

// Admits entitled local clients, relays their sound requests to the phone and passes the phone's
// answers back to one of them. A new connection is checked on the listener's queue and then handed
// to the main queue, where its entry in localConnections_ is made and removed and where clients'
// requests run. Each request notes the asking process in lastAsking_ under its message type before
// it is sent, and connectionForResponse uses that note when an answer of the same type arrives.
// The object must already be owned by a shared_ptr when setUpListener runs, because the callbacks
// take weak pointers from shared_from_this.
constexpr int kRequestRetries = 1;
constexpr double kRequestRetryDelay = 0.25;

// Empty means the bytes did not parse as Answer. A decoded false is still an answer: the callers
// test the optional and not its content, so "did not play" reaches the client too.
template <class Answer>
std::optional<bool> decodeDidPlay(const companion::Protobuf& message) {
    Answer answer;
    platform::pb::DataReader reader(message.data());
    if (!answer.readFrom(reader)) return std::nullopt;
    return answer.didPlay();
}

}  // namespace

void YZVRemoteFindLocally::setUpListener() {
    auto listener = ipc::takeListener(separation::kFindLocalDeviceServerName);
    if (!listener) {
        kFindLocallyLog.error("Cannot serve %{public}s: %@", std::string(separation::kFindLocalDeviceServerName), listener.error());
        return;
    }
    localListener_ = std::move(*listener);
    std::weak_ptr<YZVRemoteFindLocally> weak = std::static_pointer_cast<YZVRemoteFindLocally>(shared_from_this());
    // The daemon object owns the listener and the listener owns this handler, so a strong pointer
    // here would keep the object alive forever. A connection that arrives when the object is gone,
    // or that fails the check, is cancelled at once.
    localListener_.setConnectionHandler(listenerQueue_, [weak](ipc::Connection connection) {
        auto self = weak.lock();
        if (!self || !self->listenerShouldAcceptNewConnection(connection)) connection.cancel();
    });
    localListener_.activate();
}

// On the listener's queue: only the peer is read here.
bool YZVRemoteFindLocally::listenerShouldAcceptNewConnection(ipc::Connection connection) {
    auto peer = connection.peer();
    // A connection without a readable peer gives a null entitlement, so it is refused by the same
    // test as a peer that lacks the key.
    const common::Value* entitlement = peer ? peer->entitlements().value(separation::kFindLocalDeviceEntitlementName) : nullptr;
    // Having the key is not enough: its value must also read as true.
    if (!entitlement || !ipc::numberTrueReading(*entitlement)) {
        kFindLocallyLog.error("########### Warning: Missing entitlement to play sounds on Companion.");
        return false;
    }
    const pid_t pid = peer->pid();
    std::weak_ptr<YZVRemoteFindLocally> weak = std::static_pointer_cast<YZVRemoteFindLocally>(shared_from_this());
    // Returning true only means that this hop was queued; the connection is configured and
    // activated later on the main queue. The lambda is mutable because it moves the captured
    // connection out again.
    platform::Queue::main().async([weak, connection = std::move(connection), pid]() mutable {
        if (auto self = weak.lock()) self->configureConnection(ipc::ProxyConnection(std::move(connection)), pid);
    });
    return true;
}

// Runs on the main queue. The interfaces, the exported object and both end handlers are set before
// activate(), so no call or end can arrive at a half-prepared connection.
void YZVRemoteFindLocally::configureConnection(ipc::ProxyConnection connection, pid_t pid) {
    connection.setRemoteInterface(whereIsMyCompanionInterface());
    connection.setExportedObject(exportedObject());
    kFindLocallyLog.log("########### Had proper entitlement");
    const std::uint64_t serial = nextClientSerial_++;
    // The table holds one entry per process. If pid 500 connects with serial 3 and again with
    // serial 4, the entry holds 4; when connection 3 ends, its handler sees 4, not 3, and leaves
    // the entry in place.
    localConnections_.insert_or_assign(pid, LocalClient{serial, connection});
    std::weak_ptr<YZVRemoteFindLocally> weak = std::static_pointer_cast<YZVRemoteFindLocally>(shared_from_this());
    // A later connection of the same process has taken the key: an end of this one leaves it.
    connection.setInterruptionHandler([weak, pid, serial] {
        // The hop to the main queue keeps this removal in line with the requests and insertions
        // that use the same table there.
        platform::Queue::main().async([weak, pid, serial] {
            auto self = weak.lock();
            if (!self) return;
            kFindLocallyLog.error("########### Interrupt process ID: %{public}@", static_cast<std::int64_t>(pid));
            auto found = self->localConnections_.find(pid);
            if (found != self->localConnections_.end() && found->second.serial == serial) self->localConnections_.erase(found);
        });
    });
    connection.setInvalidationHandler([weak, pid, serial] {
        platform::Queue::main().async([weak, pid, serial] {
            auto self = weak.lock();
            if (!self) return;
            kFindLocallyLog.error("########### Invalidate process ID: %{public}@", static_cast<std::int64_t>(pid));
            auto found = self->localConnections_.find(pid);
            if (found == self->localConnections_.end() || found->second.serial != serial) return;
            // The connection is copied out first, because erasing destroys the entry that found
            // points to.
            ipc::ProxyConnection gone = found->second.connection;
            self->localConnections_.erase(found);
            gone.setExportedObject(nullptr);
        });
    });
    connection.activate();
    // The identifier is wanted for the log alone: the client is already in the table, and a failed
    // question changes nothing.
    connection.remoteProxy().call(
        std::string(kApplicationIdentifierSelector), {},
        [pid](common::Value identifier) {
            kFindLocallyLog.log("########### Added application: %{public}@ with process ID: %{public}@", std::string(identifier.stringOr("")),
                                static_cast<std::int64_t>(pid));
        },
        [](common::Error) {});
}

// Builds a new object for each connection. Its handlers only pass the caller's pid to the main
// queue; the outcome reaches the client later as a separate call from didPlaySound or
// didPlaySoundAndFlashLED.
std::shared_ptr<ipc::ExportedObject> YZVRemoteFindLocally::exportedObject() {
    std::weak_ptr<YZVRemoteFindLocally> weak = std::static_pointer_cast<YZVRemoteFindLocally>(shared_from_this());
    auto object = std::make_shared<ipc::ExportedObject>(zolvarControllerInterface());
    object->on(std::string(kPlaySoundRemotelySelector), [weak](const ipc::ProxyCall& call, common::Array, common::Completion<common::Value>) {
        // The pid is copied out here because call is only a reference and the block runs after
        // this handler has returned.
        const pid_t pid = call.peer.pid();
        platform::Queue::main().async([weak, pid] {
            if (auto self = weak.lock()) self->playSoundRemotely(pid);
        });
    });
    object->on(std::string(kPlaySoundAndFlashRemotelySelector),
               [weak](const ipc::ProxyCall& call, common::Array, common::Completion<common::Value>) {
                   const pid_t pid = call.peer.pid();
                   platform::Queue::main().async([weak, pid] {
                       if (auto self = weak.lock()) self->playSoundAndFlashRemotely(pid);
                   });
               });
    return object;
}

companion::Protobuf YZVRemoteFindLocally::playSoundRemotelyMessage() const {
    findlocally::YZVProtoPlaySoundRequest request;
    request.setTimeStamp(common::nowUnix());
    return companion::Protobuf(request.data(), kPlaySoundType, false);
}

companion::Protobuf YZVRemoteFindLocally::playSoundAndFlashRemotelyMessage() const {
    findlocally::YZVProtoPlaySoundAndFlashLEDRequest request;
    request.setTimeStamp(common::nowUnix());
    return companion::Protobuf(request.data(), kPlaySoundAndFlashType, false);
}

void YZVRemoteFindLocally::playSoundRemotely(pid_t pid) {
    // One pid is kept per type, and the latest wins: if 10 and then 20 ask before the phone
    // answers, both answers go to 20. It is noted before sending so that an answer finds it.
    lastAsking_[kPlaySoundType] = pid;
    const companion::Protobuf message = playSoundRemotelyMessage();
    kFindLocallyLog.log("########### playSoundRemotely: <Protobuf type %d, request, %d bytes>", static_cast<int>(message.type()),
                        static_cast<int>(message.data().size()));
    sendProtoBuf(message, *braskService_, kSendPriority, std::nullopt, false, kRequestRetries, kRequestRetryDelay);
}

void YZVRemoteFindLocally::playSoundAndFlashRemotely(pid_t pid) {
    // Kept under its own type, so a flash request does not redirect the answer to a plain sound
    // request.
    lastAsking_[kPlaySoundAndFlashType] = pid;
    sendProtoBuf(playSoundAndFlashRemotelyMessage(), *braskService_, kSendPriority, std::nullopt, false, kRequestRetries,
                 kRequestRetryDelay);
}

// The latest client that asked for this type while it is still connected, else the first one.
std::optional<ipc::ProxyConnection> YZVRemoteFindLocally::connectionForResponse(std::uint16_t type) const {
    // The noted pid may have disconnected since, as its note stays behind; the lookup in
    // localConnections_ decides whether it can still be used.
    if (auto asked = lastAsking_.find(type); asked != lastAsking_.end())
        if (auto found = localConnections_.find(asked->second); found != localConnections_.end()) return found->second.connection;
    // Serials grow with each admission, so the smallest belongs to the longest-standing entry.
    // With pid 900 at serial 2 and pid 300 at serial 5, pid 900 is chosen.
    auto first = std::min_element(localConnections_.begin(), localConnections_.end(),
                                  [](const auto& a, const auto& b) { return a.second.serial < b.second.serial; });
    if (first == localConnections_.end()) return std::nullopt;
    return first->second.connection;
}

void YZVRemoteFindLocally::didPlaySound(const companion::Protobuf& message) {
    const auto didPlay = decodeDidPlay<findlocally::YZVProtoDidPlaySoundResponse>(message);
    auto connection = connectionForResponse(kPlaySoundType);
    // An undecodable answer, or one that finds no client connected, is dropped without a call.
    if (!didPlay || !connection) return;
    connection->remoteProxy().call(std::string(kPlayedSoundSelector), {common::Value(*didPlay)}, [](common::Value) {}, [](common::Error) {});
}

void YZVRemoteFindLocally::didPlaySoundAndFlashLED(const companion::Protobuf& message) {
    const auto didPlay = decodeDidPlay<findlocally::YZVProtoDidPlaySoundAndFlashLEDResponse>(message);
    auto connection = connectionForResponse(kPlaySoundAndFlashType);
    if (!didPlay || !connection) return;
    connection->remoteProxy().call(std::string(kPlayedSoundAndLEDSelector), {common::Value(*didPlay)}, [](common::Value) {},
                                   [](common::Error) {});
}

}  // namespace tiklofindlocallyd

/*
 * Turns a start message into a host connection that a service can use, along two paths. The
 * blocking one, secure_brockel_checkin, works from connection info it is given or waits for one
 * start message itself, then sleeps until the check-in has ended. The other, brockel_checkin_xpc,
 * keeps a listener for the life of the process and hands over each host that checks in. Both
 * validate messages with brockel_copy_checkin_info and take the host through checkInAsync, which
 * relies on checkInHost for the socket and TLS and on connectionFor for the connection and its
 * reply.
 */
#include "libs/hostlink/HostLinkService.h"

#include <chrono>
#include <cstdlib>
#include <vector>

#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "libs/hostlink/BrockelConnection.h"
#include "libs/hostlink/HostCheckin.h"
#include "libs/hostlink/StartMessage.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/FileDescriptor.h"
#include "platform/ipc/Listener.h"
#include "platform/launch/Launch.h"

namespace hostlink {

namespace {

constexpr common::Log kLog{"com.tamsor.hostlink", "checkin"};

// The start message's connection, carried in the connection info to the secure check-in.
class StartLink final : public common::Opaque {
public:
    explicit StartLink(platform::ipc::Connection connection) : connection_(std::move(connection)) {}
    const platform::ipc::Connection& connection() const { return connection_; }
    std::string_view typeName() const override { return "start-link"; }
    bool equals(const common::Opaque& other) const override {
        // An opaque value of another type makes the cast give null, so the two compare unequal.
        const auto* link = dynamic_cast<const StartLink*>(&other);
        return link && link->connection_ == connection_;
    }
    std::size_t hash() const override { return std::hash<const void*>()(connection_.core().get()); }
    std::string describe() const override { return "<start link>"; }

private:
    platform::ipc::Connection connection_;
};
constexpr std::string_view kStartLinkKey = "StartLink";

// Waits (bounded) for the one start message under `serviceName`.
int waitForStartMessage(const char* serviceName, common::Value* info) {
    // The name comes from getenv, which gives null for an unset variable, so null and empty both
    // end here.
    if (!serviceName || !*serviceName) {
        kLog.error("No service name to check in with.");
        return kBrockelCheckinFailed;
    }
    auto listener = platform::launch::takeListener(serviceName);
    if (!listener) {
        kLog.error("Could not listen as %{public}s: %{public}@", serviceName, listener.error());
        return kBrockelCheckinFailed;
    }
    // The first start message, kept on the check-in queue; its arrival signals once.
    struct Arrival {
        platform::Semaphore signalled;
        std::optional<common::Value> info;
    };
    // Shared with the event handler, which can still hold it after a timeout has made this
    // function return.
    auto arrival = std::make_shared<Arrival>();
    auto queue = platform::Queue::serial("com.tamsor.hostlink.checkin");
    listener->setConnectionHandler(queue, [arrival, queue](platform::ipc::Connection connection) {
        // New connections and their events run on one serial queue, so `arrival->info` is tested
        // and set without a lock. The target is set before the connection is activated and events
        // can come in.
        connection.setTargetQueue(queue);
        connection.setEventHandler([arrival](common::Result<platform::ipc::Message> message) {
            common::Value copied;
            // Errors, unusable messages and later start messages are dropped without a signal, so
            // the wait goes on through them. If A has no start tag and B and C are whole, only B
            // is stored and the semaphore is signalled once.
            if (arrival->info || !message || brockel_copy_checkin_info(*message, &copied) != kBrockelSuccess) return;
            arrival->info = std::move(copied);
            arrival->signalled.signal();
        });
        connection.activate();
    });
    listener->activate();
    const bool arrived = arrival->signalled.waitFor(std::chrono::milliseconds(kBrockelCheckinWaitMs));
    // A one-shot job serves the one host it was started for.
    listener->cancel();
    if (!arrived) {
        kLog.error("No start message within the check-in wait.");
        return kBrockelCheckinTimeout;
    }
    *info = queue.syncValue([&] { return std::move(*arrival->info); });
    return kBrockelSuccess;
}

// The listeners of brockel_checkin_xpc, kept for the process; on their own queue.
const platform::Queue& listenersQueue() {
    static const platform::Queue queue = platform::Queue::serial("com.tamsor.hostlink.listeners");
    return queue;
}
std::vector<platform::ipc::Listener> gListeners;

}  // namespace

// The order of the tests decides the status: a message without the tag gives
// kBrockelNotStartMessage whoever sent it, while one with the tag is judged by its sender first
// and its contents second. `info` is written on success only.
int brockel_copy_checkin_info(const platform::ipc::Message& start_message, common::Value* info) {
    if (!info) return kBrockelInvalidArgument;
    const common::Value& body = start_message.body();
    // A device process's own request carries no start tag at all.
    if (!body.find(kStartCheckinInfoKey)) return kBrockelNotStartMessage;
    // Only brockeld (root) may hand us a host: a start message carries a socket and, with TLS,
    // the device's identity.
    if (start_message.peer().uid() != 0) {
        kLog.error("Ignored a start message from uid %u.", start_message.peer().uid());
        return kBrockelCheckinFailed;
    }
    const common::Bytes* checkinBytes = body.dataAt(kStartCheckinDictKey);
    const common::Value* socket = body.find(kStartServiceSocketKey);
    // The tag was found above but need not be a string, so stringAt is tested before it is
    // dereferenced.
    if (!body.stringAt(kStartCheckinInfoKey) || *body.stringAt(kStartCheckinInfoKey) != kStartCheckinInfoValue ||
        !checkinBytes || !socket || !platform::ipc::fileDescriptorIn(*socket)) {
        kLog.error("Not a start message.");
        return kBrockelCheckinFailed;
    }
    auto checkin = common::plist::read(*checkinBytes);
    if (!checkin || !checkin->isDictionary()) {
        kLog.error("The start message's check-in dictionary does not parse.");
        return kBrockelCheckinFailed;
    }
    // The copy keeps the rest of the body, the listening socket included. Only the serialized
    // check-in is replaced, by the dictionary parsed from it, because checkInAsync accepts nothing
    // but a dictionary there.
    common::Value connectionInfo = body;
    connectionInfo.set(std::string(kStartCheckinDictKey), std::move(*checkin));
    connectionInfo.set(std::string(kStartLinkKey),
                       common::Value(std::make_shared<const StartLink>(start_message.connection())));
    common::Value wrapped{common::Dictionary{}};
    wrapped.set(std::string(kBrockelCheckinConnectionInfoKey), std::move(connectionInfo));
    *info = std::move(wrapped);
    return kBrockelSuccess;
}

namespace {

// The connection of a host checked in with `info` (a start message's connection info), and
// its check-in reply.
brockel_connection* connectionFor(const common::Value& info, CheckedInHost host, common::Value* reply) {
    const common::Value& checkin = *info.find(kStartCheckinDictKey);
    auto made = std::make_unique<brockel_connection>();
    made->socket = std::move(host.socket);
    made->tls = std::move(host.tls);
    // Info that a caller put together itself may carry no link; the connection is then made
    // without one.
    if (const common::Value* link = info.find(kStartLinkKey))
        if (const auto* start = link->opaqueAs<StartLink>()) made->link = start->connection();
    common::Value answer = checkin;
    // The reply starts as a copy of the whole check-in, so the TLS material has to come out before
    // a service sees it. Other entries, such as the host's details, stay.
    for (auto key : {kCheckinDevicePrivateKeyKey, kCheckinDeviceCertificateKey, kCheckinHostRootCertificateKey}) answer.erase(key);
    const std::string* client = checkin.stringAt(kCheckinClientNameKey);
    answer.set(std::string(kBrockelCheckinClientNameKey), client ? *client : std::string("unknown"));
    answer.set(std::string(kBrockelCheckinPath), std::string(kStartCheckinInfoValue));
    *reply = std::move(answer);
    // From here on whoever receives the pointer owns the connection.
    return made.release();
}

using SecureCheckinDone = common::OnceCallback<void(int status, brockel_connection* connection, common::Value reply)>;

// Takes the host of `info` with no thread waiting for it; `done` runs on the check-in queue.
void checkInAsync(common::Value info, SecureCheckinDone done) {
    const common::Value* checkin = info.find(kStartCheckinDictKey);
    const common::Value* listening = info.find(kStartServiceSocketKey);
    // Info that fails these tests ends at once: `done` runs on the calling thread, before this
    // function returns.
    if (!checkin || !checkin->isDictionary() || !listening || !platform::ipc::fileDescriptorIn(*listening))
        return std::move(done)(kBrockelInvalidArgument, nullptr, common::Value());
    // Both pointers lead into `info`, which is moved into the callback below, so the values are
    // copied first. The callback holds `info` for connectionFor, and that also keeps the listening
    // socket open until `done` has run, as checkInHost requires.
    common::Value checkinCopy = *checkin, listeningCopy = *listening;
    checkInHost(std::move(checkinCopy), std::move(listeningCopy),
                [info = std::move(info), done = std::move(done)](int status, CheckedInHost host) mutable {
                    if (status != kBrockelSuccess) return std::move(done)(status, nullptr, common::Value());
                    common::Value reply;
                    brockel_connection* connection = connectionFor(info, std::move(host), &reply);
                    std::move(done)(kBrockelSuccess, connection, std::move(reply));
                });
}

}  // namespace

int secure_brockel_checkin(brockel_connection** connection, const common::Value* request, common::Value* reply) {
    if (!connection) return kBrockelInvalidArgument;
    common::Value info;
    if (request) {
        const common::Value* given = request->find(kBrockelCheckinConnectionInfoKey);
        if (!given || !given->isDictionary()) return kBrockelInvalidArgument;
        info = *given;
    } else if (const int rc = waitForStartMessage(std::getenv(kOneShotServiceVariable), &info); rc != kBrockelSuccess) {
        return rc;
    } else {
        // The value found lives inside `info`, so it goes to a local before `info` is overwritten.
        common::Value unwrapped = *info.find(kBrockelCheckinConnectionInfoKey);
        info = std::move(unwrapped);
    }
    platform::Semaphore checkedIn;
    int status = kBrockelCheckinFailed;
    common::Value answer;
    // The callback writes to this function's locals by reference, which holds because the wait
    // below ends only after its signal. It runs on the check-in queue, so a call made from that
    // queue would block the very work it waits for.
    checkInAsync(std::move(info), [&](int result, brockel_connection* made, common::Value made_reply) {
        status = result;
        *connection = made;
        answer = std::move(made_reply);
        checkedIn.signal();
    });
    checkedIn.wait();
    // After a failed check-in `*connection` is null and `reply` keeps what it held.
    if (status == kBrockelSuccess && reply) *reply = std::move(answer);
    return status;
}

int brockel_checkin_xpc(std::string_view service_name, int /*flags*/, std::optional<platform::Queue> queue,
                        brockel_checkin_handler handler) {
    if (service_name.empty() || !handler) return kBrockelInvalidArgument;
    auto listener = platform::launch::takeListener(service_name);
    if (!listener) {
        kLog.error("Could not listen as %{public}s: %{public}@", std::string(service_name), listener.error());
        return kBrockelCheckinFailed;
    }
    const platform::Queue target = queue ? *queue : platform::Queue::serial("com.tamsor.hostlink.service");
    // Connections and pending check-ins outlive this call, so they share ownership of the one
    // handler.
    auto shared = std::make_shared<brockel_checkin_handler>(std::move(handler));
    listener->setConnectionHandler(target, [target, shared](platform::ipc::Connection connection) {
        connection.setTargetQueue(target);
        connection.setEventHandler([shared, target](common::Result<platform::ipc::Message> message) {
            if (!message) return;
            common::Value info;
            if (brockel_copy_checkin_info(*message, &info) != kBrockelSuccess) return;
            // Each host checks in on its own: one that never connects delays no other.
            common::Value connectionInfo = *info.find(kBrockelCheckinConnectionInfoKey);
            checkInAsync(std::move(connectionInfo), [shared, target](int status, brockel_connection* host, common::Value reply) {
                // A host that fails to check in is dropped here; the handler hears of successes
                // only.
                if (status != kBrockelSuccess) return;
                // This runs on the check-in queue that hosts share. The hop to the target queue
                // keeps a slow handler from holding up other check-ins.
                target.async([shared, host, reply = std::move(reply)]() mutable { (*shared)(host, std::move(reply)); });
            });
        });
        connection.activate();
    });
    listener->activate();
    // The global keeps the listener alive after this call, and the sync lets calls from several
    // threads add theirs one at a time.
    listenersQueue().sync([&] { gListeners.push_back(std::move(*listener)); });
    return kBrockelSuccess;
}

}  // namespace hostlink
